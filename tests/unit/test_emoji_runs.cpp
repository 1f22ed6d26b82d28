// Emoji-run segmentation: which grapheme clusters of a text are drawn as colour emoji.

#include "core/emoji_runs.h"
#include "support/test_main.h"

#include <QFile>
#include <QTest>

using pelch::emoji_runs;
using pelch::EmojiRun;

namespace {

// The text with every run in brackets.
QString bracketed(const QString& text) {
    // Rebuilds the text from the runs alone, with from standing at the end of the last run copied.
    // For "a ", U+1F389, " b" the run is 2 to 4, since the emoji takes two UTF-16 units; the plain
    // text before it is copied, then the run in brackets, then the tail from 4. Runs out of order
    // or overlapping would repeat or lose text and so fail the comparison.
    QString out;
    qsizetype from = 0;
    for (const EmojiRun& r : emoji_runs(text)) {
        out += text.mid(from, r.start - from) + '[' + text.mid(r.start, r.end - r.start) + ']';
        from = r.end;
    }
    return out + text.mid(from);
}

// Every fully-qualified sequence of Unicode's emoji test data (Debian's unicode-data package), in the
// file's order.
QStringList fully_qualified_sequences() {
    QFile file(QStringLiteral("/usr/share/unicode/emoji/emoji-test.txt"));
    // An empty list means the data could not be used; the caller turns a list that is too short
    // into a failure that names the file.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const qsizetype semicolon = line.indexOf(';');
        // Comment lines are skipped before their semicolon could matter, and blank lines because
        // they have none.
        if (line.startsWith('#') || semicolon < 0) continue;
        // The status is the first word after the semicolon, so the comment at the end of the line
        // does not get in the way. Sequences with another status, such as unqualified ones, are
        // left out.
        if (line.mid(semicolon + 1).trimmed().split(' ').value(0) != "fully-qualified") continue;
        QString sequence;
        // The code points are padded with blanks up to the semicolon. Simplifying first removes
        // them, so the split gives no empty pieces that would fail the hex conversion.
        for (const QByteArray& hex : line.left(semicolon).simplified().split(' ')) {
            bool ok = false;
            const char32_t c = hex.toUInt(&ok, 16);
            // One unreadable number drops the whole list, so a changed file format becomes a
            // failure and not a quietly smaller test.
            if (!ok) return {};
            sequence += QString::fromUcs4(&c, 1);
        }
        out << sequence;
    }
    return out;
}

// Goes through UCS-4 so that a surrogate pair prints as one number: U+1F389 appears as 1F389, not
// as its two halves.
QString code_points(const QString& text) {
    QStringList out;
    for (const char32_t c : text.toUcs4()) out << QString::number(c, 16).toUpper();
    return out.join(' ');
}

}  // namespace

class TestEmojiRuns : public QObject {
    Q_OBJECT

private slots:
    void runs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The literals hold UTF-8 bytes, and fromUtf8 turns them into the UTF-16 text that
        // emoji_runs works on.
        const auto row = [](const char* name, const char* text, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(expected);
        };
        row("empty", "", "");
        row("ascii only", "plain #1 *2*", "plain #1 *2*");
        row("non-emoji letters and arrows", "caf\u00e9 \u21b3 Bob na\u0308ive",
            "caf\u00e9 \u21b3 Bob na\u0308ive");
        row("emoji by default", "a \U0001F389 b \u231A", "a [\U0001F389] b [\u231A]");
        row("adjacent emoji are separate runs", "\U0001F389\U0001F389\U0001F600",
            "[\U0001F389][\U0001F389][\U0001F600]");
        row("heart with the emoji selector", "I \u2764\uFE0F it", "I [\u2764\uFE0F] it");
        row("after a line break", "ok\r\n\u2764\uFE0F\n#\uFE0F\u20E3",
            "ok\r\n[\u2764\uFE0F]\n[#\uFE0F\u20E3]");
        row("text-default characters alone", "\u2764 \u00a9 \u2122 \u2600 \u263A",
            "\u2764 \u00a9 \u2122 \u2600 \u263A");
        row("text-default characters with the emoji selector", "\u00a9\uFE0F\u2600\uFE0F",
            "[\u00a9\uFE0F][\u2600\uFE0F]");
        // The selector U+FE0E asks for text style and wins even over characters that are emoji by
        // default, so neither of them gets a run.
        row("text selector keeps an emoji-default character text", "\u231A\uFE0E \U0001F600\uFE0E",
            "\u231A\uFE0E \U0001F600\uFE0E");
        row("keycaps", "#\uFE0F\u20E3 1\u20E3 *\uFE0F\u20E3", "[#\uFE0F\u20E3] [1\u20E3] [*\uFE0F\u20E3]");
        row("digits alone", "2024 #5", "2024 #5");
        // Five regional indicators make two flags from the left, and the fifth, without a partner,
        // is a run of its own.
        row("flags pair up", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF",
            "[\U0001F1EB\U0001F1F7][\U0001F1E9\U0001F1EA][\U0001F1EF]");
        row("joined family", "x\U0001F468\u200D\U0001F469\u200D\U0001F467y",
            "x[\U0001F468\u200D\U0001F469\u200D\U0001F467]y");
        row("joined without selectors", "\U0001F441\u200D\U0001F5E8", "[\U0001F441\u200D\U0001F5E8]");
        row("rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", "[\U0001F3F3\uFE0F\u200D\U0001F308]");
        row("skin tones", "\U0001F44D\U0001F3FD \u261D\U0001F3FB",
            "[\U0001F44D\U0001F3FD] [\u261D\U0001F3FB]");
        // A skin tone with no emoji to colour is drawn by itself after a letter. Two in a row form
        // one run, because the second modifies the first.
        row("skin tones after no emoji", "a\U0001F3FB \U0001F3FC\U0001F3FD",
            "a[\U0001F3FB] [\U0001F3FC\U0001F3FD]");
        row("tag sequence", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!",
            "[\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F]!");
        row("emoji between combining text", "e\u0301\U0001F600e\u0301", "e\u0301[\U0001F600]e\u0301");
        row("flag after an emoji", "\U0001F389\U0001F1E7\U0001F1F7", "[\U0001F389][\U0001F1E7\U0001F1F7]");
        // Pairing starts at the first indicator, not at the emoji before it. Counting the emoji in
        // would shift the pairs and cut both flags apart.
        row("flags after an emoji pair up", "\U0001F600\U0001F1EF\U0001F1F5\U0001F1EF\U0001F1F5",
            "[\U0001F600][\U0001F1EF\U0001F1F5][\U0001F1EF\U0001F1F5]");
        row("flag after a joined sequence", "\U0001F468\u200D\U0001F469\U0001F1E9\U0001F1EA",
            "[\U0001F468\u200D\U0001F469][\U0001F1E9\U0001F1EA]");
    }
    void runs() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(bracketed(text), expected);
    }

    // Each fully-qualified sequence of the emoji test data is exactly one run wherever it stands.
    void emoji_test_sequences_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("after_previous");
        QTest::newRow("alone") << ""
                               << "" << false;
        QTest::newRow("after an emoji") << QString::fromUtf8("\U0001F389") << "" << false;
        QTest::newRow("after a flag") << QString::fromUtf8("\U0001F1EF\U0001F1F5") << "" << false;
        QTest::newRow("after the sequence before it in the file") << ""
                                                                  << "" << true;
        QTest::newRow("inside text") << "see "
                                     << "!" << false;
        QTest::newRow("between letters") << "x"
                                         << "y" << false;
        QTest::newRow("between combining letters")
            << QString::fromUtf8("e\u0301") << QString::fromUtf8("a\u0308") << false;
        QTest::newRow("inside text after an emoji") << QString::fromUtf8("ok \u2764\uFE0F") << " ok" << false;
    }
    void emoji_test_sequences() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, after_previous);
        const QStringList sequences = fully_qualified_sequences();
        if (sequences.size() < 1000)
            QFAIL("no emoji test data: /usr/share/unicode/emoji/emoji-test.txt (Debian's unicode-data)");
        QStringList failures;
        // The first sequence has none before it in the file, so it is given U+1F600 as its
        // neighbour.
        QString previous = QString::fromUtf8("\U0001F600");
        for (const QString& sequence : sequences) {
            const QString prefix = after_previous ? previous : before;
            // Updated after the prefix is taken, so the next round sees this sequence as the one
            // before it.
            previous = sequence;
            const QString text = prefix + sequence + after;
            QList<EmojiRun> expected;
            // What stands before the sequence keeps its own runs; the sequence is one more, ending them.
            const QList<EmojiRun> prefix_runs = emoji_runs(prefix);
            expected = prefix_runs;
            // Positions count UTF-16 units. Behind "see " a sequence of two units must be the run
            // 4 to 6, and the text after it may add no further run.
            expected.append({prefix.size(), prefix.size() + sequence.size()});
            // Failures are collected so that one pass over the file reports how many sequences are
            // wrong and shows the first five.
            if (emoji_runs(text) != expected) failures << code_points(prefix) + " | " + code_points(sequence);
        }
        QVERIFY2(failures.isEmpty(),
                 qPrintable(QString::number(failures.size()) +
                            " sequences split wrongly, first: " + failures.mid(0, 5).join(", ")));
    }

    // A long text of emoji, flags and words is cut in one pass: a huge message must not take the view
    // down with it.
    void huge_text() {
        const QString piece =
            QString::fromUtf8("\U0001F389\U0001F1EF\U0001F1F5 ab \U0001F44D\U0001F3FD\u00e9");
        QString text;
        while (text.size() < 1024 * 1024) text += piece;
        // The text grows by whole pieces, so the division leaves no rest. A piece has three runs:
        // the party emoji, the flag, and the thumb with its skin tone.
        const qsizetype pieces = text.size() / piece.size();
        const QList<EmojiRun> runs = emoji_runs(text);
        QCOMPARE(runs.size(), pieces * 3);
        // The last character is one UTF-16 unit and no emoji, so the last run ends one unit before
        // the end of the text.
        QCOMPARE(runs.back().end, text.size() - 1);
        // A text with no ASCII pair before its emoji, one grapheme cluster after another.
        const QString flags = QString::fromUtf8("\U0001F1EF\U0001F1F5").repeated(256 * 1024) + QChar(0xE9);
        QCOMPARE(emoji_runs(flags).size(), 256 * 1024);
    }

    // Broken UTF-16 is drawn as it comes; it must neither start a run nor swallow the emoji next to it.
    void lone_surrogates() {
        const QString party = QString::fromUtf8("\U0001F389");
        // The stray halves D83D and DE00 would be U+1F600 if they stood together. With the whole
        // emoji between them, the one run must be exactly units 1 to 3.
        const QString text = QChar(0xD83D) + party + QChar(0xDE00) + 'a';
        const QList<EmojiRun> runs = emoji_runs(text);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(text.mid(runs[0].start, runs[0].end - runs[0].start), party);
    }
};

PELCH_TEST_APPLESS_MAIN(TestEmojiRuns)
#include "test_emoji_runs.moc"
