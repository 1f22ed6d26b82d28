/*
 * Checks the exact bytes the JSON writer produces and the readers that take typed values out of
 * parsed JSON. Each slot ending in _data fills a table that Qt Test feeds, row by row, to the slot
 * of the same name without the ending, so column names and types must agree with the QFETCH lines
 * there. The reader tests send one text through two routes, the QJsonObject from parse_object and
 * the node tree of json::Document, and hold both to the same row. Refused input is expected to
 * surface as json::JsonError.
 */
#include "core/json.h"
#include "core/json_read.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <limits>

using namespace pelch;
using json::Array;
using json::Object;
using json::Value;

// Test columns and QFETCH carry a Value through Qt's meta-type system. The macro has to stand
// outside any namespace, with the type's full name, and before the first use as a column.
Q_DECLARE_METATYPE(pelch::json::Value)

class TestJson : public QObject {
    Q_OBJECT

private slots:
    // The expected column is the exact text, so it also fixes the layout: one space after each
    // comma and colon, and none inside empty brackets.
    void write_data() {
        QTest::addColumn<Value>("value");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("plain text") << Value("abc xyz") << QByteArray("\"abc xyz\"");
        QTest::newRow("quote and backslash") << Value("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
        QTest::newRow("short escapes") << Value(QString("\b\f\n\r\t")) << QByteArray("\"\\b\\f\\n\\r\\t\"");
        // Controls without a short JSON escape take the six-character form with lowercase hex
        // digits. The NUL is built from a QChar because a C string literal passed as a plain
        // pointer would end at it.
        QTest::newRow("other controls") << Value(QString(QChar(0)) + QChar(0x1f) + QChar(0x0b))
                                        << QByteArray("\"\\u0000\\u001f\\u000b\"");
        // JSON lets U+007F stand unescaped, but the writer escapes it. The tilde, 0x7e, is the
        // last character that stays as it is.
        QTest::newRow("delete and tilde") << Value(QString(QChar(0x7f)) + "~") << QByteArray("\"\\u007f~\"");
        QTest::newRow("accented") << Value(QStringLiteral("caf\u00e9")) << QByteArray("\"caf\\u00e9\"");
        QTest::newRow("BMP upper range")
            << Value(QString(QChar(0xFFFD)) + QChar(0x2764)) << QByteArray("\"\\ufffd\\u2764\"");
        // A code point above U+FFFF is written as its two UTF-16 halves. U+1F600 less 0x10000 is
        // 0xF600: the upper ten bits 0x3D give d83d and the lower ten bits 0x200 give de00.
        QTest::newRow("above U+FFFF")
            << Value(QString::fromUcs4(U"\U0001F600")) << QByteArray("\"\\ud83d\\ude00\"");
        // A narrow literal is read as UTF-8, and the bytes ef bb bf at its start must come through
        // as U+FEFF, not be dropped as a byte order mark. The literal is in two pieces because the
        // letter a is a hex digit and would otherwise join the escape before it.
        QTest::newRow("leading U+FEFF kept from UTF-8") << Value(
                                                               "\xef\xbb\xbf"
                                                               "a")
                                                        << QByteArray("\"\\ufeffa\"");
        QTest::newRow("leading U+FEFF kept")
            << Value(QString(QChar(0xFEFF)) + "a") << QByteArray("\"\\ufeffa\"");
        // The byte ff occurs nowhere in valid UTF-8. It becomes a single U+FFFD, and the text
        // around it is kept.
        QTest::newRow("bad UTF-8 replaced") << Value(
                                                   "a\xff"
                                                   "b")
                                            << QByteArray("\"a\\ufffdb\"");
        QTest::newRow("slash kept") << Value("a/b</c>") << QByteArray("\"a/b</c>\"");
        QTest::newRow("empty text") << Value("") << QByteArray("\"\"");
        QTest::newRow("null") << Value(nullptr) << QByteArray("null");
        QTest::newRow("default is null") << Value() << QByteArray("null");
        // Unlike the plain Value constructor rows above, text_or_null tells a null QString from an
        // empty one: the first becomes null, the second an empty text.
        QTest::newRow("null QString") << json::text_or_null(QString()) << QByteArray("null");
        QTest::newRow("empty QString is text") << json::text_or_null(QString("")) << QByteArray("\"\"");
        QTest::newRow("true") << Value(true) << QByteArray("true");
        QTest::newRow("false") << Value(false) << QByteArray("false");
        QTest::newRow("zero") << Value(0) << QByteArray("0");
        QTest::newRow("negative") << Value(-42) << QByteArray("-42");
        // This number needs more than 32 bits, so a value narrowed to int on its way to the writer
        // would show here.
        QTest::newRow("large") << Value(std::int64_t{1712345678901}) << QByteArray("1712345678901");
        // The magnitude, 9223372036854775808, is one more than the largest int64. Writing the
        // minus sign and then negating the value in the same type would overflow.
        QTest::newRow("int64 min") << Value(std::numeric_limits<std::int64_t>::min())
                                   << QByteArray("-9223372036854775808");
        QTest::newRow("empty array") << Value(Array{}) << QByteArray("[]");
        QTest::newRow("empty object") << Value(Object{}) << QByteArray("{}");
        // Mixed kinds go into one list, and each must keep its own: false stays a boolean and does
        // not turn into 0, and nullptr does not turn into text.
        QTest::newRow("array") << Value(Array{1, "x", nullptr, false})
                               << QByteArray("[1, \"x\", null, false]");
        // Members come out in the order they were added. A QJsonObject sorts its keys, so passing
        // through one would give a, m, z instead.
        QTest::newRow("member order kept") << Value(Object().add("z", 1).add("a", 2).add("m", 3))
                                           << QByteArray("{\"z\": 1, \"a\": 2, \"m\": 3}");
        // Keys go through the same escaping as values, for both the accented letter and the quote.
        QTest::newRow("escaped key") << Value(Object().add(QStringLiteral("k\u00e9\"y"), "v"))
                                     << QByteArray("{\"k\\u00e9\\\"y\": \"v\"}");
        QTest::newRow("nested")
            << Value(Object()
                         .add("content", "hi")
                         .add("attachments", Array{})
                         .add("replies", Array{Object().add("id", "m1").add("mention", true)})
                         .add("deep", Array().add(Array().add(Array())).add(Object().add("o", Object{}))))
            << QByteArray(
                   "{\"content\": \"hi\", \"attachments\": [], \"replies\": [{\"id\": \"m1\", "
                   "\"mention\": true}], \"deep\": [[[]], {\"o\": {}}]}");
    }
    void write() {
        QFETCH(Value, value);
        QFETCH(QByteArray, expected);
        const QByteArray out = json::write(value);
        QCOMPARE(out, expected);
        // This holds the expected column to the rule as well: a row that expected a raw newline
        // would pass the comparison and fail here. The casts matter where char is signed, since a
        // byte such as 0xe9 would then be negative.
        for (char c : out)
            QVERIFY2(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f,
                     "written JSON is one line of printable ASCII");
    }

    // Whatever the writer produces must read back as the same data.
    void write_round_trips() {
        // The text runs through every code unit from U+0000 to U+02FF, which takes in the
        // controls, quote, backslash and U+007F. After that come characters that need surrogate
        // pairs, among them the first, U+10000, and the last, U+10FFFF.
        QString all;
        for (char16_t c = 0; c < 0x300; ++c) all += QChar(c);
        all += QString::fromUcs4(U"\U0001F44D\U00010000\U0010FFFF");
        const QByteArray out =
            json::write(Object().add("s", all).add("n", -7).add("b", true).add("z", nullptr));
        const QJsonObject back = json::parse_object(out);
        QCOMPARE(back.value("s").toString(), all);
        QCOMPARE(back.value("n").toInteger(), -7);
        QCOMPARE(back.value("b").toBool(), true);
        // A missing key reads as undefined, for which isNull() is false. The check therefore
        // proves that the member was written as null and not left out.
        QVERIFY(back.value("z").isNull());
    }

    // The rows show where the three readers part. A missing or null member gives the fallback in
    // all of them. An empty text is kept by text but replaced by text_or and loose_text. A member
    // of another kind makes the first two throw, while loose_text gives the fallback.
    void read_text_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<QString>("text");     // text(o, "k", "fb")
        QTest::addColumn<QString>("text_or");  // text_or(o, "k", "fb")
        QTest::addColumn<QString>("loose");    // loose_text(o, "k", "fb")
        // Where this is true, the text and text_or columns are not looked at and are left empty.
        QTest::addColumn<bool>("strict_throws");

        QTest::newRow("missing") << QByteArray("{}") << "fb"
                                 << "fb"
                                 << "fb" << false;
        QTest::newRow("null") << QByteArray("{\"k\": null}") << "fb"
                              << "fb"
                              << "fb" << false;
        QTest::newRow("empty") << QByteArray("{\"k\": \"\"}") << ""
                               << "fb"
                               << "fb" << false;
        QTest::newRow("text") << QByteArray("{\"k\": \"v\"}") << "v"
                              << "v"
                              << "v" << false;
        // A number is not turned into text: no reader returns "5" for it.
        QTest::newRow("number") << QByteArray("{\"k\": 5}") << ""
                                << ""
                                << "fb" << true;
        QTest::newRow("object") << QByteArray("{\"k\": {}}") << ""
                                << ""
                                << "fb" << true;
        QTest::newRow("list") << QByteArray("{\"k\": [\"v\"]}") << ""
                              << ""
                              << "fb" << true;
    }
    void read_text() {
        QFETCH(QByteArray, doc);
        QFETCH(QString, text);
        QFETCH(QString, text_or);
        QFETCH(QString, loose);
        QFETCH(bool, strict_throws);
        const QJsonObject o = json::parse_object(doc);
        // A literal key and a QString key take different readers; both must read alike.
        const auto check = [&](const auto& key) {
            // The key arrives by reference to its own type, so a literal is still a char array
            // here and picks the reader for literals. A QString parameter would send both calls to
            // the same one.
            QCOMPARE(json::loose_text(o, key, "fb"), loose);
            if (strict_throws) {
                QVERIFY_THROWS_EXCEPTION(json::JsonError, json::text(o, key, "fb"));
                QVERIFY_THROWS_EXCEPTION(json::JsonError, json::text_or(o, key, "fb"));
            } else {
                QCOMPARE(json::text(o, key, "fb"), text);
                QCOMPARE(json::text_or(o, key, "fb"), text_or);
            }
        };
        check("k");
        // A failed QCOMPARE inside the lambda returns from the lambda only. Without this test the
        // slot would carry on with the next key after a failure.
        if (QTest::currentTestFailed()) return;
        check(QStringLiteral("k"));
        if (QTest::currentTestFailed()) return;
        // The readers over a decoded event.
        const json::Document event(doc);
        // The node is a reference obtained from the document, so event is a named local that
        // outlives every use of n.
        const json::Node& n = event.root();
        QCOMPARE(json::loose_text(n, "k", "fb"), loose);
        if (strict_throws) {
            QVERIFY_THROWS_EXCEPTION(json::JsonError, json::text(n, "k", "fb"));
            QVERIFY_THROWS_EXCEPTION(json::JsonError, json::text_or(n, "k", "fb"));
        } else {
            QCOMPARE(json::text(n, "k", "fb"), text);
            QCOMPARE(json::text_or(n, "k", "fb"), text_or);
        }
    }

    void read_containers_data() {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("list_size");  // -1: throws
        // The same read with NullIs::Error. It differs from list_size only in the null row, where
        // 0 becomes -1; a missing member still counts as an empty list.
        QTest::addColumn<int>("list_size_null_error");
        QTest::addColumn<int>("object_size");

        QTest::newRow("missing") << QByteArray("{}") << 0 << 0 << 0;
        QTest::newRow("null") << QByteArray("{\"k\": null}") << 0 << -1 << 0;
        QTest::newRow("list") << QByteArray("{\"k\": [1, 2]}") << 2 << 2 << -1;
        QTest::newRow("object") << QByteArray("{\"k\": {\"a\": 1}}") << -1 << -1 << 1;
        QTest::newRow("text") << QByteArray("{\"k\": \"x\"}") << -1 << -1 << -1;
        // A false value is not taken for an empty container: it throws like any other wrong kind.
        QTest::newRow("false") << QByteArray("{\"k\": false}") << -1 << -1 << -1;
    }
    void read_containers() {
        QFETCH(QByteArray, doc);
        QFETCH(int, list_size);
        QFETCH(int, list_size_null_error);
        QFETCH(int, object_size);
        const QJsonObject o = json::parse_object(doc);
        // The read is handed over as a callable so that it runs inside the exception check. Had it
        // been evaluated as an argument, the throw would leave the slot before anything could
        // expect it. A failure here ends only this one check, and those after it still run.
        const auto check = [](int expected, const std::function<qsizetype()>& read) {
            if (expected < 0) {
                QVERIFY_THROWS_EXCEPTION(json::JsonError, read());
            } else {
                QCOMPARE(read(), qsizetype(expected));
            }
        };
        // A literal key and a QString key take different readers; both must read alike.
        const QString key = QStringLiteral("k");
        check(list_size, [&] { return json::list(o, "k").size(); });
        check(list_size, [&] { return json::list(o, key).size(); });
        check(list_size_null_error, [&] { return json::list(o, "k", json::NullIs::Error).size(); });
        check(list_size_null_error, [&] { return json::list(o, key, json::NullIs::Error).size(); });
        check(object_size, [&] { return json::object(o, "k").size(); });
        check(object_size, [&] { return json::object(o, key).size(); });
        const json::Document event(doc);
        const json::Node& n = event.root();
        // The node containers report their size as an unsigned size_t, hence the casts to the type
        // the callable returns.
        check(list_size, [&] { return qsizetype(json::list(n, "k").size()); });
        check(list_size_null_error,
              [&] { return qsizetype(json::list(n, "k", json::NullIs::Error).size()); });
        check(object_size, [&] { return qsizetype(json::object(n, "k").members().size()); });
    }

    // An element must really be an object. A null one throws here, whereas json::object above
    // reads a null member as an empty object.
    void read_elements() {
        QCOMPARE(json::as_object(QJsonObject{{"a", 1}}, "reaction").value("a").toInt(), 1);
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::as_object(QJsonValue("x"), "reaction"));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::as_object(QJsonValue(), "reaction"));
        const json::Document event(QByteArray(R"({"l": [{"a": 1}, "x", null]})"));
        const json::Node::Items& l = json::list(event.root(), "l");
        QCOMPARE(json::as_object(l[0], "reaction").find(QLatin1StringView("a"))->number(), 1.0);
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::as_object(l[1], "reaction"));
        QVERIFY_THROWS_EXCEPTION(json::JsonError, json::as_object(l[2], "reaction"));
    }

    void parse_object_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << QByteArray("{\"type\": \"Pong\"}") << true;
        // A list is valid JSON, but parse_object accepts only an object at the top, so it throws
        // like broken text does.
        QTest::newRow("array") << QByteArray("[1]") << false;
        QTest::newRow("not json") << QByteArray("hello") << false;
        QTest::newRow("truncated") << QByteArray("{\"a\": ") << false;
        // No input at all is an error too, and does not give an empty object.
        QTest::newRow("empty") << QByteArray() << false;
    }
    void parse_object() {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        if (ok) {
            // Every accepted row is checked through its type member, so a new row marked true must
            // carry the value Pong there.
            QCOMPARE(json::parse_object(text).value("type").toString(), QString("Pong"));
        } else {
            QVERIFY_THROWS_EXCEPTION(json::JsonError, json::parse_object(text));
        }
    }
};

PELCH_TEST_APPLESS_MAIN(TestJson)
#include "test_json.moc"
