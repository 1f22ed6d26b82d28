// Emoji-run segmentation: which grapheme clusters of a text are drawn as colour emoji.

#include "core/emoji_runs.h"
#include "support/test_main.h"

#include <QTest>

using pelch::emoji_runs;
using pelch::EmojiRun;

namespace {

// The text with every run in brackets.
QString bracketed(const QString& text) {
    QString out;
    qsizetype from = 0;
    for (const EmojiRun& r : emoji_runs(text)) {
        out += text.mid(from, r.start - from) + '[' + text.mid(r.start, r.end - r.start) + ']';
        from = r.end;
    }
    return out + text.mid(from);
}

}  // namespace

class TestEmojiRuns : public QObject {
    Q_OBJECT

private slots:
    void runs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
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
        row("text selector keeps an emoji-default character text", "\u231A\uFE0E \U0001F600\uFE0E",
            "\u231A\uFE0E \U0001F600\uFE0E");
        row("keycaps", "#\uFE0F\u20E3 1\u20E3 *\uFE0F\u20E3", "[#\uFE0F\u20E3] [1\u20E3] [*\uFE0F\u20E3]");
        row("digits alone", "2024 #5", "2024 #5");
        row("flags pair up", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF",
            "[\U0001F1EB\U0001F1F7][\U0001F1E9\U0001F1EA][\U0001F1EF]");
        row("joined family", "x\U0001F468\u200D\U0001F469\u200D\U0001F467y",
            "x[\U0001F468\u200D\U0001F469\u200D\U0001F467]y");
        row("joined without selectors", "\U0001F441\u200D\U0001F5E8", "[\U0001F441\u200D\U0001F5E8]");
        row("rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", "[\U0001F3F3\uFE0F\u200D\U0001F308]");
        row("skin tones", "\U0001F44D\U0001F3FD \u261D\U0001F3FB",
            "[\U0001F44D\U0001F3FD] [\u261D\U0001F3FB]");
        row("skin tones after no emoji", "a\U0001F3FB \U0001F3FC\U0001F3FD",
            "a[\U0001F3FB] [\U0001F3FC\U0001F3FD]");
        row("tag sequence", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F!",
            "[\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F]!");
        row("emoji between combining text", "e\u0301\U0001F600e\u0301", "e\u0301[\U0001F600]e\u0301");
    }
    void runs() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(bracketed(text), expected);
    }

    // Broken UTF-16 is drawn as it comes; it must neither start a run nor swallow the emoji next to it.
    void lone_surrogates() {
        const QString party = QString::fromUtf8("\U0001F389");
        const QString text = QChar(0xD83D) + party + QChar(0xDE00) + 'a';
        const QList<EmojiRun> runs = emoji_runs(text);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(text.mid(runs[0].start, runs[0].end - runs[0].start), party);
    }
};

PELCH_TEST_APPLESS_MAIN(TestEmojiRuns)
#include "test_emoji_runs.moc"
