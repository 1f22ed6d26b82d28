/*
 * Pins how text is made fit for a log line: secrets become ***, control and direction characters
 * become visible escapes, and long text is cut with a note of its full length. Most cases are rows
 * of loggable_data, which loggable passes to loggable_text together with the secrets to hide. The
 * last test uses net_text instead, which takes no secrets and relies on those given to
 * remember_secret beforehand.
 */
#include "core/log_text.h"
#include "support/test_main.h"

#include <QTest>

using pelch::loggable_text;

class TestLogText : public QObject {
    Q_OBJECT

private slots:
    void loggable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        // The limit applies to the text as shown, after replacing and escaping; the note about the
        // length comes on top. The total in the note counts the original text: in the last row, 7
        // + 7 + 4 = 18 characters shrink to 14, and the first 10 are shown.
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");

        const QStringList none;
        const QStringList tok{"tok-123"};
        QTest::newRow("plain text as it is")
            << "403 {\"error\": \"no\"}" << none << 50 << "403 {\"error\": \"no\"}";
        QTest::newRow("empty") << "" << tok << 50 << "";
        QTest::newRow("a forged line") << "\n[Sent] x\x1b[2J" << none << 50 << "\\n[Sent] x\\x1b[2J";
        QTest::newRow("every C0 control, tab and return")
            << QString::fromLatin1("a\tb\rc\x01\x7f") << none << 50 << "a\\tb\\rc\\x01\\x7f";
        QTest::newRow("a NUL") << QString(QChar(0)) + "z" << none << 50 << "\\x00z";
        QTest::newRow("C1 controls") << QString::fromUtf8("\u0085\u009b2J") << none << 50 << "\\x85\\x9b2J";
        QTest::newRow("line separators and direction controls")
            << QString::fromUtf8("a\u2028b\u2029c\u202ed\u2066e") << none << 50
            << "a\\u2028b\\u2029c\\u202ed\\u2066e";
        QTest::newRow("a lone surrogate") << QString(QChar(0xD83D)) + "x" << none << 50 << "\\ud83dx";
        QTest::newRow("letters beyond ASCII stay") << QString::fromUtf8("caf\u00e9 \U0001F600 \u4e2d") << none
                                                   << 50 << QString::fromUtf8("caf\u00e9 \U0001F600 \u4e2d");
        QTest::newRow("an echoed token")
            << "bad token tok-123, tok-123!" << tok << 50 << "bad token ***, ***!";
        // The longer secret has to be replaced first. Starting with hunter2 would leave ***x and
        // give away the rest of the other one.
        QTest::newRow("two secrets, one inside the other")
            << "pw: hunter2x and hunter2" << QStringList{"hunter2", "hunter2x"} << 50 << "pw: *** and ***";
        // The secret is given in plain form, but the text holds it with its accented letter and
        // quotes escaped. A search for the plain form alone would not find it.
        QTest::newRow("a password as the JSON writer escapes it")
            << "{\"password\": \"p\\u00e4ss \\\"w\\\"\"}" << QStringList{QString::fromUtf8("p\u00e4ss \"w\"")}
            << 80 << "{\"password\": \"***\"}";
        // An empty string matches at every position, so it must be skipped or *** would appear
        // between all the letters.
        QTest::newRow("an empty secret replaces nothing") << "abc" << QStringList{""} << 50 << "abc";
        QTest::newRow("exactly at the cut") << "0123456789" << none << 10 << "0123456789";
        QTest::newRow("one over the cut")
            << "0123456789A" << none << 10 << QString::fromUtf8("0123456789\u2026 (11 characters)");
        // An escape is not split; the emoji counts as one character of the total.
        QTest::newRow("the cut before an escape") << QString::fromUtf8("012345678\n\U0001F600") << none << 10
                                                  << QString::fromUtf8("012345678\u2026 (11 characters)");
        // A token is replaced before the cut, so no start of it shows.
        QTest::newRow("a token across the cut")
            << "xxxxxxxtok-123yyyy" << tok << 10 << "xxxxxxx***\u2026 (18 characters)";
    }
    void loggable() {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QFETCH(int, max);
        QFETCH(QString, shown);
        QCOMPARE(loggable_text(text, secrets, max), shown);
    }

    // Five megabytes of a refusal: a line of a few hundred characters that says how long it was.
    void huge_text_is_cut() {
        const QString big(5 * 1024 * 1024, QChar('a'));
        // Without a third argument the limit is kLogTextChars.
        const QString shown = loggable_text(big, {});
        QCOMPARE(shown, QString(pelch::kLogTextChars, QChar('a')) +
                            QString::fromUtf8("\u2026 (5242880 characters)"));
    }

    void remembered_secrets_are_left_out() {
        pelch::remember_secret("");
        pelch::remember_secret("sess-abc");
        pelch::remember_secret("sess-abc");
        // Remembering the same secret again does not add a second entry, and the empty one is not
        // stored at all.
        QCOMPARE(pelch::remembered_secrets().count("sess-abc"), 1);
        QVERIFY(!pelch::remembered_secrets().contains(""));
        QCOMPARE(pelch::net_text(QStringLiteral("echo sess-abc\n")), QString("echo ***\\n"));
    }
};

PELCH_TEST_APPLESS_MAIN(TestLogText)
#include "test_log_text.moc"
