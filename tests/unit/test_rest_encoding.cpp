// The parts of the REST layer that need no server: the reaction path encoding, the message body and
// the result helpers.

#include "core/json.h"
#include "core/json_read.h"
#include "net/rest_api.h"
#include "support/test_main.h"

#include <QTest>

using namespace pelch;

// Most slots here are table driven: Qt Test runs a slot once for each row that the slot of the
// same name plus "_data" adds, and QFETCH takes each value by column name and type. Expected texts
// are compared whole, so key order, spacing and letter case of hex digits are all part of what is
// checked.
class TestRestEncoding : public QObject {
    Q_OBJECT

private slots:
    void reaction_emoji_data() {
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("red heart with variation selector")
            << QString::fromUtf8("\u2764\uFE0F") << "%E2%9D%A4%EF%B8%8F";
        // U+1F44D is two UTF-16 units in a QString. It must become one four-byte UTF-8 sequence,
        // not each half encoded alone.
        QTest::newRow("emoji above U+FFFF") << QString::fromUtf8("\U0001F44D") << "%F0%9F%91%8D";
        // The slash passes through unencoded, so a slash inside a name would still split the path.
        QTest::newRow("unreserved ASCII and slash stay") << "Az09_.-~/x"
                                                         << "Az09_.-~/x";
        // A blank becomes %20 and a plus sign %2B, as fits a path; the percent sign is encoded
        // too, so the text decodes back unchanged.
        QTest::newRow("other ASCII is encoded") << "a b+c%d?e#f:g"
                                                << "a%20b%2Bc%25d%3Fe%23f%3Ag";
        QTest::newRow("custom emoji name") << ":party_parrot:"
                                           << "%3Aparty_parrot%3A";
        QTest::newRow("empty") << ""
                               << "";
    }
    void reaction_emoji() {
        QFETCH(QString, emoji);
        QFETCH(QString, encoded);
        QCOMPARE(rest::encode_reaction_emoji(emoji), encoded);
    }

    void message_body_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QStringList>("attachments");
        QTest::addColumn<QString>("reply_to");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << "hello" << QStringList{} << QString()
                               << QByteArray(R"({"content": "hello", "attachments": []})");
        // Like the null reply id above, an empty one leaves "replies" out altogether.
        QTest::newRow("empty reply id is no reply")
            << "" << QStringList{"a1"} << "" << QByteArray(R"({"content": "", "attachments": ["a1"]})");
        QTest::newRow("attachments and reply")
            << "see" << QStringList{"a1", "a2"} << "m9"
            << QByteArray(
                   R"({"content": "see", "attachments": ["a1", "a2"], "replies": [{"id": "m9", "mention": true}]})");
        // U+1F600 is written as its surrogates: 0x1F600 - 0x10000 = 0xF600, giving d83d and de00.
        // The slash is left unescaped.
        QTest::newRow("escapes and surrogate pair")
            << QString::fromUtf8("\"caf\u00e9\"\n\U0001F600 a/b") << QStringList{}
            << QString()
            // Not a raw string: moc loses track of a raw string that holds \".
            << QByteArray("{\"content\": \"\\\"caf\\u00e9\\\"\\n\\ud83d\\ude00 a/b\", \"attachments\": []}");
    }
    void message_body() {
        QFETCH(QString, content);
        QFETCH(QStringList, attachments);
        QFETCH(QString, reply_to);
        QFETCH(QByteArray, bytes);
        QCOMPARE(json::write(rest::message_body(content, attachments, reply_to)), bytes);
    }

    void result_helpers() {
        rest::RestResult r;
        r.response.status = 403;
        r.response.body = QString::fromUtf8("{\"error\": \"f\u00fcr\"}").toUtf8();
        QCOMPARE(r.describe(), QString::fromUtf8("403 {\"error\": \"f\u00fcr\"}"));
        QCOMPARE(r.json().value("error").toString(), QString::fromUtf8("f\u00fcr"));

        // Valid JSON, yet json() throws as it does for HTML, since it accepts only an object at
        // the top.
        r.response.body = "[1, 2]";
        QVERIFY_THROWS_EXCEPTION(json::JsonError, r.json());
        r.response.body = "<html>bad gateway</html>";
        QVERIFY_THROWS_EXCEPTION(json::JsonError, r.json());
        // describe() needs no parsable body, and the status is still the 403 set above.
        QCOMPARE(r.describe(), QString("403 <html>bad gateway</html>"));
    }
};

PELCH_TEST_GUILESS_MAIN(TestRestEncoding)
#include "test_rest_encoding.moc"
