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
        const char* kind = t.kind == MessageToken::Kind::text        ? "t:"
                           : t.kind == MessageToken::Kind::shortcode ? "e:"
                                                                     : "l:";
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
        QTest::newRow("shortcodes back to back") << ":a::b:" << QStringList{"e:a", "e:b"};
        QTest::newRow("a time holds a shortcode")
            << "see 10:30:45" << QStringList{"t:see 10", "e:30", "t:45"};
        QTest::newRow("no identifier") << ":: a" << QStringList{"t::: a"};
        QTest::newRow("unclosed") << "x :abc" << QStringList{"t:x :abc"};
        QTest::newRow("blank inside") << ":a b:" << QStringList{"t::a b:"};
        QTest::newRow("not ASCII between colons")
            << QString::fromUtf8(":\u00e9t\u00e9: :\u0661:")
            << QStringList{QString::fromUtf8("t::\u00e9t\u00e9: :\u0661:")};
        QTest::newRow("link with a trailing comma")
            << "see https://a.example/x?y=1, then"
            << QStringList{"t:see ", "l:https://a.example/x?y=1,", "t: then"};
        QTest::newRow("http link at the end")
            << "at http://b.example" << QStringList{"t:at ", "l:http://b.example"};
        QTest::newRow("link ends at a line break")
            << "https://c.example\tx\nhttps://d.example\ny"
            << QStringList{"l:https://c.example", "t:\tx\n", "l:https://d.example", "t:\ny"};
        QTest::newRow("scheme alone") << "http:// x https://" << QStringList{"t:http:// x https://"};
        QTest::newRow("other schemes and upper case")
            << "ftp://c.example mailto:x@y HTTPS://E.EXAMPLE"
            << QStringList{"t:ftp://c.example mailto:x@y HTTPS://E.EXAMPLE"};
        QTest::newRow("scheme inside a word")
            << "xhttps://e.example" << QStringList{"t:x", "l:https://e.example"};
        QTest::newRow("shortcode inside a link stays link")
            << "https://d.example/:EPARTY: ok" << QStringList{"l:https://d.example/:EPARTY:", "t: ok"};
        QTest::newRow("shortcode right before a link")
            << ":EPARTY:https://d.example" << QStringList{"e:EPARTY", "l:https://d.example"};
        // Leftmost wins: the colon before the scheme opens a shortcode that the scheme's colon closes.
        QTest::newRow("shortcode over a link's scheme")
            << "a:https://x.example:b:" << QStringList{"t:a", "e:https", "t://x.example", "e:b"};
    }
    void tokens() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(described(text), expected);
    }
};

PELCH_TEST_APPLESS_MAIN(TestMessageTokens)
#include "test_message_tokens.moc"
