// The message-text tokenizer: shortcodes, links and the plain text between them.

#include "core/message_tokens.h"
#include "support/test_main.h"

#include <QTest>

using pelch::message_tokens;
using pelch::MessageToken;

namespace {

// "t:plain", "e:emoji id", "l:link", one entry per token.
QStringList described(const QString& text) {
    QStringList out;
    for (const MessageToken& t : message_tokens(text)) {
        // Any kind that is neither text nor shortcode is shown as a link.
        const char* kind = t.kind == MessageToken::Kind::text        ? "t:"
                           : t.kind == MessageToken::Kind::shortcode ? "e:"
                                                                     : "l:";
        // A shortcode's text comes without its colons: ":EPARTY1:" is listed as "e:EPARTY1".
        out << kind + t.text;
    }
    return out;
}

}  // namespace

class TestMessageTokens : public QObject {
    Q_OBJECT

private slots:
    void tokens_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty") << "" << QStringList();
        QTest::newRow("plain") << "just words" << QStringList{"t:just words"};
        QTest::newRow("shortcode") << "party :EPARTY1: time"
                                   << QStringList{"t:party ", "e:EPARTY1", "t: time"};
        // Each shortcode uses up its closing colon, so the second one needs an opening colon of
        // its own.
        QTest::newRow("shortcodes back to back") << ":a::b:" << QStringList{"e:a", "e:b"};
        QTest::newRow("a time holds a shortcode")
            << "see 10:30:45" << QStringList{"t:see 10", "e:30", "t:45"};
        // Two colons with nothing between them are plain text. The entry reads "t:" followed by
        // the untouched ":: a".
        QTest::newRow("no identifier") << ":: a" << QStringList{"t::: a"};
        QTest::newRow("unclosed") << "x :abc" << QStringList{"t:x :abc"};
        QTest::newRow("blank inside") << ":a b:" << QStringList{"t::a b:"};
        // Accented letters and an Arabic-Indic digit: a Unicode letter-or-digit test would accept
        // both, but identifiers are ASCII.
        QTest::newRow("not ASCII between colons")
            << QString::fromUtf8(":\u00e9t\u00e9: :\u0661:")
            << QStringList{QString::fromUtf8("t::\u00e9t\u00e9: :\u0661:")};
        QTest::newRow("http link at the end")
            << "at http://b.example" << QStringList{"t:at ", "l:http://b.example"};
        // The tab or newline that ends a link is not dropped; it opens the next text token.
        QTest::newRow("link ends at a line break")
            << "https://c.example\tx\nhttps://d.example\ny"
            << QStringList{"l:https://c.example", "t:\tx\n", "l:https://d.example", "t:\ny"};
        // A scheme needs something after it to be a link, and the failed tries do not split the
        // text: one token covers it all.
        QTest::newRow("scheme alone") << "http:// x https://" << QStringList{"t:http:// x https://"};
        QTest::newRow("other schemes and upper case")
            << "ftp://c.example mailto:x@y HTTPS://E.EXAMPLE"
            << QStringList{"t:ftp://c.example mailto:x@y HTTPS://E.EXAMPLE"};
        // No word boundary is asked for before the scheme.
        QTest::newRow("scheme inside a word")
            << "xhttps://e.example" << QStringList{"t:x", "l:https://e.example"};
        // The link is taken up to the blank, so the colons within it are never looked at as a
        // shortcode.
        QTest::newRow("shortcode inside a link stays link")
            << "https://d.example/:EPARTY:x ok" << QStringList{"l:https://d.example/:EPARTY:x", "t: ok"};
        QTest::newRow("shortcode right before a link")
            << ":EPARTY:https://d.example" << QStringList{"e:EPARTY", "l:https://d.example"};
        // The colon before a scheme never opens a shortcode that the scheme's own colon would close.
        QTest::newRow("link right after a colon")
            << "see:https://example.com" << QStringList{"t:see:", "l:https://example.com"};
        QTest::newRow("link after a colon, shortcode after it")
            << "a:http://x.example :b:" << QStringList{"t:a:", "l:http://x.example", "t: ", "e:b"};
        // Without the two slashes "https" and "http" are ordinary identifiers, so the rule about a
        // colon before a scheme does not apply.
        QTest::newRow("shortcode named like a scheme")
            << ":https: :http:x" << QStringList{"e:https", "t: ", "e:http", "t:x"};
    }
    void tokens() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        // Compares the exact token list, so plain text split into two neighbouring tokens fails
        // even if the characters agree.
        QCOMPARE(described(text), expected);
    }

    // Where a link ends when punctuation or brackets follow it: "[...]" marks the link in the text.
    void link_spans_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The input doubles as the row's name, so a failure shows the text itself.
        const auto row = [](const char* text, const char* expected) {
            QTest::newRow(text) << QString::fromUtf8(text) << QString::fromUtf8(expected);
        };
        row("see https://a.example/x?y=1, then", "see [https://a.example/x?y=1], then");
        row("go to https://a.example.", "go to [https://a.example].");
        // Only marks at the end are cut: the question mark goes, the dot in "b.html" stays.
        row("https://a.example/b.html?", "[https://a.example/b.html]?");
        row("wow https://a.example!!!", "wow [https://a.example]!!!");
        row("https://a.example/x: and", "[https://a.example/x]: and");
        row("https://a.example/x;", "[https://a.example/x];");
        // Every one of these marks is followed by more of the address, so all are kept.
        row("https://a.example/?q=a.b,c;d:e!f?g", "[https://a.example/?q=a.b,c;d:e!f?g]");
        row("said \"https://a.example/x\"", "said \"[https://a.example/x]\"");
        row("'https://a.example/x'.", "'[https://a.example/x]'.");
        row("\u201chttps://a.example/x\u201d", "\u201c[https://a.example/x]\u201d");
        row("\u2018https://a.example/x\u2019, \u00abhttps://b.example\u00bb",
            "\u2018[https://a.example/x]\u2019, \u00ab[https://b.example]\u00bb");
        // This closing bracket has no opening one inside the link, so it belongs to the sentence.
        row("(see https://a.example/x)", "(see [https://a.example/x])");
        row("(see https://a.example/x).", "(see [https://a.example/x]).");
        // The bracket is opened inside the link, so the closing one at the end is kept.
        row("https://en.example/wiki/Pelch_(software)", "[https://en.example/wiki/Pelch_(software)]");
        // The link text has one opening and two closing brackets: the last is cut, which leaves a
        // balanced pair.
        row("(https://en.example/wiki/Pelch_(software))", "([https://en.example/wiki/Pelch_(software)])");
        row("https://a.example/x))", "[https://a.example/x]))");
        // The dot goes first, then the unmatched bracket; the one left closes "(x" and stops the
        // cutting.
        row("https://a.example/(x)).", "[https://a.example/(x)]).");
        row("[link](https://a.example/x)", "[link]([https://a.example/x])");
        row("[https://a.example/x]", "[[https://a.example/x]]");
        row("https://a.example/x[1]", "[https://a.example/x[1]]");
        row("<https://a.example/x>", "<[https://a.example/x]>");
        row("https://a.example/<x>", "[https://a.example/<x>]");
        // Cutting the bracket uncovers the question mark, which then goes too, so marks and
        // brackets have to be handled in one repeated step.
        row("https://a.example/x?)", "[https://a.example/x]?)");
        row("(https://a.example/x?).", "([https://a.example/x]?).");
        row("https://a.example/x).\"", "[https://a.example/x]).\"");
        // An opening bracket at the end is not cut; only closing ones are.
        row("https://a.example/x(", "[https://a.example/x(]");
        // After the cut nothing is left but the scheme, so there is no link and the marks stay in
        // the text.
        row("https://. https://)", "https://. https://)");
        row("http://?!", "http://?!");
        // The colon is at the start of the rest, not the end, so it is kept and the link stands.
        row("https://:x", "[https://:x]");
    }
    void link_spans() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Rebuilt from the tokens in order, so a character lost or repeated around a link shows up
        // as well as a wrong end.
        QString marked;
        for (const MessageToken& t : message_tokens(text))
            marked += t.kind == MessageToken::Kind::link ? '[' + t.text + ']' : t.text;
        QCOMPARE(marked, expected);
    }
};

PELCH_TEST_APPLESS_MAIN(TestMessageTokens)
#include "test_message_tokens.moc"
