/*
 * Checks how names are made fit for display: invisible and direction-control characters are
 * dropped, line breaks and tabs become blanks, and what is left is cut by visible characters and
 * by UTF-16 units. shown_name does this for one name. shown_user_label joins a name and pronouns
 * under the same limit, and distinguished_label appends a user name or id to a finished label. The
 * rows build long inputs by repetition so that the expected cut can be counted.
 */
#include "core/shown_name.h"
#include "support/test_main.h"

#include <QTest>

using namespace pelch;

namespace {

QString times(const QString& piece, int n) {
    return piece.repeated(n);
}

// One UTF-16 unit and one visible character, and it counts towards both limits: a cut name keeps
// at most 99 characters plus this.
const QString kEllipsis = QStringLiteral("\u2026");

}  // namespace

class TestShownName : public QObject {
    Q_OBJECT

private slots:
    void shown_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");

        QTest::newRow("plain") << "Ann"
                               << "Ann";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("zero-width space") << "Ann\u200b"
                                          << "Ann";
        QTest::newRow("non-joiner, joiner, word joiner, byte order mark") << "A\u200cn\u200dn\u2060\ufeff"
                                                                          << "Ann";
        QTest::newRow("soft hyphen, grapheme joiner, invisible times") << "\u00adA\u034fnn\u2062"
                                                                       << "Ann";
        QTest::newRow("override and pop") << "\u202eAnn\u202c"
                                          << "Ann";
        QTest::newRow("embeddings") << "\u202aA\u202bn\u202dn"
                                    << "Ann";
        QTest::newRow("isolates") << "\u2066A\u2067n\u2068n\u2069"
                                  << "Ann";
        QTest::newRow("marks") << "\u200eA\u200fn\u061cn"
                               << "Ann";
        // A name that was not empty can come out empty, so emptiness has to be tested after
        // cleaning; the user_label rows depend on that.
        QTest::newRow("hidden characters alone") << "\u200b\u2060\u202e"
                                                 << "";
        // Each character gives one blank, with no merging or trimming: the return and the line
        // separator leave two, and the last one leaves a blank at the end.
        QTest::newRow("line breaks and tabs become blanks") << "Ann\nBob\tCat\r\u2028Dan\u0085"
                                                            << "Ann Bob Cat  Dan ";
        // A cost of dropping every joiner: the pair is shown as two separate emoji.
        QTest::newRow("a joined emoji falls apart") << "\U0001F468\u200d\U0001F469"
                                                    << "\U0001F468\U0001F469";
        // Invisible by itself, but it selects how the heart is drawn, so it is not among the
        // dropped characters.
        QTest::newRow("variation selector stays") << "\u2764\ufe0f Ann"
                                                  << "\u2764\ufe0f Ann";
        QTest::newRow("right-to-left letters stay") << "\u05d0\u05d1 Ann"
                                                    << "\u05d0\u05d1 Ann";

        QTest::newRow("100 characters: whole") << times("a", 100) << times("a", 100);
        // 99 letters and the ellipsis make 100 again, so the cut removes two letters here, not
        // one.
        QTest::newRow("101 characters: cut") << times("a", 101) << times("a", 99) + kEllipsis;
        QTest::newRow("a million characters") << times("a", 1'000'000) << times("a", 99) + kEllipsis;
        // Counting goes by what remains after dropping, so 100,100 characters of input are still a
        // whole name.
        QTest::newRow("hidden characters after the 100th cut nothing")
            << times("a", 100) + times("\u200b", 100'000) << times("a", 100);
        QTest::newRow("hidden characters within count for nothing")
            << times("a\u200b", 100) << times("a", 100);
        // The cut is decided by whether anything visible follows the 100th character, however far
        // behind it lies.
        QTest::newRow("a letter behind hidden ones after the 100th")
            << times("a", 100) + times("\u200b", 1000) + "b" << times("a", 99) + kEllipsis;
        // A letter and its combining accent are two code points but one character to the reader.
        // 101 of them are cut to 99 pairs, with no accent lost.
        QTest::newRow("accents stay on their letters")
            << times("e\u0301", 101) << times("e\u0301", 99) + kEllipsis;
        QTest::newRow("pairs stay whole") << times("\U0001F600", 150) << times("\U0001F600", 99) + kEllipsis;
        QTest::newRow("flags stay whole")
            << times("\U0001F1EB\U0001F1F7", 120) << times("\U0001F1EB\U0001F1F7", 99) + kEllipsis;
        // Here units decide, not characters: each grapheme has 10 units, so 39 and the ellipsis
        // make 391, while 40 would make 401. The limit that fits these rows is 400.
        QTest::newRow("units bound long graphemes")
            << times("e" + times("\u0301", 9), 50) << times("e" + times("\u0301", 9), 39) + kEllipsis;
        // A single grapheme over the limit has to be cut inside: 1 + 398 + 1 = 400 units.
        QTest::newRow("one grapheme of a million marks")
            << "e" + times("\u0301", 1'000'000) << "e" + times("\u0301", 398) + kEllipsis;
        // Each mark is a surrogate pair. 2 + 198 * 2 + 1 = 399 units; filling the 400th would
        // leave half a pair.
        QTest::newRow("one grapheme of paired marks: no pair split")
            << "\U0001F600" + times("\U0001D167", 1000)
            << "\U0001F600" + times("\U0001D167", 198) + kEllipsis;
    }
    void shown_name() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // Qualified because inside the class the plain name means this test slot.
        const QString got = pelch::shown_name(name);
        QCOMPARE(got, shown);
        QVERIFY(got.size() <= kShownNameUnits);
        // What is shown once is shown again as it is.
        QCOMPARE(pelch::shown_name(got), got);
    }

    void user_label_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("display_name");
        QTest::addColumn<QString>("pronouns");
        QTest::addColumn<QString>("label");

        QTest::newRow("display name") << "ann"
                                      << "Ann" << QString() << "Ann";
        QTest::newRow("with pronouns") << "ann"
                                       << "Ann"
                                       << "she/her"
                                       << "Ann (she/her)";
        QTest::newRow("user name without a display name") << "ann"
                                                          << ""
                                                          << "she/her"
                                                          << "ann (she/her)";
        // The fallback to the user name is chosen after cleaning, as the display name is not empty
        // before it.
        QTest::newRow("hidden display name: the user name") << "ann"
                                                            << "\u200b\u200d"
                                                            << ""
                                                            << "ann";
        QTest::newRow("hidden characters in both") << "ann\u202e"
                                                   << "An\u200bn"
                                                   << "\u2067she\u2069"
                                                   << "Ann (she)";
        // Pronouns that clean to nothing must not leave an empty pair of brackets.
        QTest::newRow("hidden pronouns are none") << "ann"
                                                  << "Ann"
                                                  << "\u200b"
                                                  << "Ann";
        QTest::newRow("no names") << ""
                                  << "" << QString() << "";
        // The cut name already takes up all 100 characters, so the pronouns are left out whole.
        QTest::newRow("huge display name: the pronouns go")
            << "ann" << times("A", 1'000'000) << "she/her" << times("A", 99) + kEllipsis;
        // The limit covers the whole label: "Ann (" takes 5 characters, 94 letters and the
        // ellipsis fill up to 100, and the closing bracket is lost.
        QTest::newRow("huge pronouns") << "ann"
                                       << "Ann" << times("p", 500) << "Ann (" + times("p", 94) + kEllipsis;
    }
    void user_label() {
        QFETCH(QString, username);
        QFETCH(QString, display_name);
        QFETCH(QString, pronouns);
        QFETCH(QString, label);
        QCOMPARE(shown_user_label(username, display_name, pronouns), label);
    }

    void distinguished_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("label");

        QTest::newRow("by user name") << "ann2"
                                      << "Ann (she/her) \u00b7 ann2";
        QTest::newRow("hidden characters in the user name") << "ann\u200b2"
                                                            << "Ann (she/her) \u00b7 ann2";
        // A user name with nothing visible would distinguish nobody, so the id stands in.
        QTest::newRow("no user name: the id") << "\u200b"
                                              << "Ann (she/her) \u00b7 U2";
        // The user name is limited on its own. The label before it is not counted, so the result
        // is longer than 100 characters.
        QTest::newRow("huge user name")
            << times("n", 100'000) << "Ann (she/her) \u00b7 " + times("n", 99) + kEllipsis;
    }
    void distinguished() {
        QFETCH(QString, username);
        QFETCH(QString, label);
        QCOMPARE(distinguished_label("Ann (she/her)", username, "U2"), label);
    }
};

PELCH_TEST_APPLESS_MAIN(TestShownName)
#include "test_shown_name.moc"
