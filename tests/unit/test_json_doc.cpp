// The event reader against Qt's JSON document: the same texts accepted and refused, the same values
// read, the same description of a fault.

#include "core/json_doc.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTest>

#include <cmath>

using namespace pelch;

namespace {

// A QJsonDocument hands out its root only as an object or as an array, so the matching one is
// wrapped into a value that can be compared with to_qt(). Call it after a successful parse: a null
// document would come out as an empty array.
QJsonValue qt_root(const QJsonDocument& doc) {
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// For example, nested(2, '[', ']') gives [[]], two levels deep with nothing inside.
QByteArray nested(int depth, char open, char close) {
    return QByteArray(depth, open) + QByteArray(depth, close);
}

}  // namespace

// The expected results are mostly worked out by Qt while the test runs, not written down in the
// rows. Fixed numbers appear only in values(), for properties that Qt's comparison cannot show.
class TestJsonDoc : public QObject {
    Q_OBJECT

private slots:
    // A row is only a name and the bytes to read. Whether the text is valid is not stated, because
    // same_as_qt asks Qt.
    void same_as_qt_data() {
        QTest::addColumn<QByteArray>("text");
        // A char pointer converts to a QByteArray that stops at its first NUL, so a text that
        // contains one has to be passed as a QByteArray with its length.
        const auto row = [](const char* name, const QByteArray& text) { QTest::newRow(name) << text; };
        // Structure
        row("event", R"({"type": "Message", "n": [1, 2.5, true, false, null], "o": {"a": {}}, "l": []})");
        row("whitespace everywhere", " \t\r\n{ \"a\" \n: [ 1 , { } ] ,\"b\":\"c\" } \n");
        row("byte order mark", "\xef\xbb\xbf{\"a\": 1}");
        row("list at the top", "[1, \"x\"]");
        row("empty", "");
        row("only whitespace", "  \n");
        row("text at the top", "\"Message\"");
        row("number at the top", "5");
        row("garbage after", "{} x");
        row("second document", "{}{}");
        row("trailing NUL", QByteArray("{}\0", 3));
        row("unterminated object", "{\"a\": 1");
        row("unterminated list", "[1, 2");
        row("comma before close of list", "[1,]");
        row("comma before close of object", "{\"a\": 1,}");
        row("missing colon", "{\"a\" 1}");
        row("missing value", "{\"a\": }");
        row("key without value", "{\"a\"}");
        row("key not text", "{1: 2}");
        row("missing comma in list", "[1 2]");
        row("missing comma in object", "{\"a\": 1 \"b\": 2}");
        row("leading comma", "[,1]");
        // A stray byte after a list's item is taken as a token first: whether anything follows it
        // decides between an unterminated list and a missing comma.
        row("stray word at the end", "[1 t");
        row("stray word at the end, blanks after", "[1 t \n");
        row("stray word inside", "[1 t]");
        row("object where a comma belongs, at the end", "[1{");
        row("object where a comma belongs", "[1{}]");
        row("text where a comma belongs, at the end", "[1 \"");
        row("stray byte in an object at the end", "{\"a\": 1 x");
        // Literals
        row("literals", "[true, false, null]");
        row("short null", "[nul]");
        row("null at the end", "[null");
        row("true at the end", "[true");
        row("false at the end", "[false");
        row("longer literal", "[truex]");
        row("capital literal", "[True]");
        // Numbers
        row("integers", "[0, -0, 7, -12, 9007199254740993, -9223372036854775808, 9223372036854775808]");
        // Forms outside the JSON grammar, such as 1. and .5, stand among valid ones on purpose.
        // Qt's answer counts, not the grammar.
        row("fractions", "[1.5, -0.25, 1.5e3, 1E5, 2e-3, 1.e5, 1., .5, -.5, -0.0, 0e0]");
        row("many digits", "[123456789012345678901234567890, 0.1000000000000000055511151231257827]");
        // The second number is just over half the smallest positive double, so correct rounding
        // gives about 4.94e-324 and not zero.
        row("subnormal", "[1e-320, 2.4703282292062328e-324]");
        row("overflow", "[1e999]");
        row("negative overflow", "[-1e400]");
        row("underflow", "[4e-400]");
        row("largest double beyond", "[1.7976931348623157e309]");
        row("exponent without digits", "[1e]");
        row("exponent sign only", "[1e+]");
        row("minus only", "[-]");
        row("plus sign", "[+1]");
        row("leading zero", "[01]");
        row("dot only", "[.]");
        row("letter", "[x]");
        row("number at the end", "[1");
        // Text
        row("escapes", "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9 \\u20AC\"]");
        row("surrogate pair", R"(["\ud83d\ude00"])");
        row("lone high surrogate", R"(["a\ud800b"])");
        row("lone low surrogate", R"(["\udc00"])");
        row("reversed pair", R"(["\ude00\ud83d"])");
        row("unknown escape", R"(["\q\a"])");
        row("escaped high byte", "[\"\\\xff\"]");
        // The backslash stands before the first of the two bytes of an accented e. A reader that
        // took only c3 as the escaped character would be left with a9 as a stray continuation
        // byte.
        row("escaped UTF-8 lead", "[\"\\\xc3\xa9\"]");
        row("short \\u", R"(["\u12"])");
        row("bad hex", R"(["\uZZZZ"])");
        row("escape at the end", "[\"\\");
        row("control characters", QByteArray("[\"a\x01\x1f\t\0b\"]", 11));
        row("UTF-8 of every length", "[\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xef\xbf\xbf\"]");
        // The bytes c0 80 spell U+0000 in two bytes where one is enough. UTF-8 forbids such longer
        // spellings, and the next two rows do the same with three and four bytes.
        row("overlong 2", "[\"\xc0\x80\"]");
        row("overlong 3", "[\"\xe0\x80\x80\"]");
        row("overlong 4", "[\"\xf0\x80\x80\x80\"]");
        // These bytes decode by plain arithmetic to U+D800, a surrogate, which UTF-8 may not
        // carry. The row after it decodes to U+110000, the first value past the end of Unicode.
        row("encoded surrogate", "[\"\xed\xa0\x80\"]");
        row("above U+10FFFF", "[\"\xf4\x90\x80\x80\"]");
        row("lead F5", "[\"\xf5\x80\x80\x80\"]");
        row("stray continuation", "[\"\x80\"]");
        row("truncated sequence", "[\"\xe2\x82\"]");
        row("sequence cut by the end", "[\"\xe2\x82");
        row("invalid byte in a key", "{\"\xff\": 1}");
        row("unterminated text", "[\"abc");
        // Qt wants a byte after a closing quote, and reads a text up to its first escape before it
        // reads the escapes.
        row("ends after a key's closing quote", "{\"\"");
        row("ends after a key", "{\"a\"");
        row("ends after a listed text", "[\"\"");
        row("ends after a member's text", "{\"a\":\"a\"");
        row("ends after an escaped text", "[\"\\]\"");
        row("ends after a text with blanks after", "[\"a\" ");
        row("first escape cut by the end", "[\"\\");
        row("escape cut by the end after an escape", "{\"\\]\\");
        row("escape cut by the end after a lone surrogate", "[\"\\uD888\\");
        row("escape cut by the end after plain text", "[\"ab\\n\\");
        row("text cut after a finished escape", "[\"\\n");
        // Keys
        row("repeated key", R"({"a": 1, "b": 2, "a": 3})");
        row("repeated key written two ways", R"({"a": 1, "\u0061": 2})");
        row("empty key", R"({"": 1})");
        QByteArray many = "{";
        // With i % 25, the 60 members share 25 keys: k0 is written with 0, 25 and 50, and k10 with
        // 10 and 35. Together with the last one, 26 different keys remain.
        for (int i = 0; i < 60; ++i) many += QStringLiteral("\"k%1\": %2, ").arg(i % 25).arg(i).toUtf8();
        many += "\"last\": true}";
        row("many repeated keys", many);
        // Depth
        row("1024 levels", nested(1024, '[', ']'));
        row("1025 levels", nested(1025, '[', ']'));
        // The 1024 outer objects and the empty one inside them make 1025 levels, the same depth as
        // the row of lists above.
        row("1025 objects", QByteArray("{\"a\":").repeated(1024) + "{}" + QByteArray(1024, '}'));
        // The brackets are never closed. A reader that called itself for each level without a
        // limit would run out of stack long before the end.
        row("a million levels", QByteArray(1000000, '['));
    }

    void same_as_qt() {
        QFETCH(QByteArray, text);
        QJsonParseError qt_error{};
        // Qt reads the text first, so its verdict is at hand whichever way the constructor below
        // goes. Each branch fails if only one of the two readers accepted the text.
        const QJsonDocument qt = QJsonDocument::fromJson(text, &qt_error);
        try {
            const json::Document doc(text);
            QVERIFY2(qt_error.error == QJsonParseError::NoError, qPrintable(qt_error.errorString()));
            QCOMPARE(doc.root().to_qt(), qt_root(qt));
        } catch (const json::ParseError& e) {
            QVERIFY2(qt_error.error != QJsonParseError::NoError, e.what());
            // The message must match Qt's word for word. The offset of the fault is not compared.
            QCOMPARE(QString::fromUtf8(e.what()), qt_error.errorString());
        }
    }

    // Texts are copied eight plain bytes at a time: a quote, an escape or a multi-byte character at any
    // place in or around such a run, in a value and in a key, gives Qt's text.
    void texts_around_plain_runs() {
        const QByteArray pieces[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\xc3\xa9", "\xf0\x9f\x98\x80",
                                     "\x01", "~"};
        for (const QByteArray& piece : pieces) {
            // The 20 letters are split before each of them in turn, so the piece falls at every
            // offset within a block of eight. With at = 8 it comes right after one full block, and
            // the 12 letters behind it make another block and four single bytes.
            for (int at = 0; at <= 19; ++at) {
                QByteArray inner = QByteArray("abcdefghijklmnopqrst").insert(at, piece);
                const QByteArray text = "{\"" + inner + "\": \"" + inner + "\", \"z\": 1}";
                const QJsonObject qt = QJsonDocument::fromJson(text).object();
                // If Qt refused the text, the object would be empty and the iterator steps below
                // would run past its end.
                QCOMPARE(qt.size(), 2);
                const json::Document doc(text);
                const json::Node::Members& members = doc.root().members();
                QCOMPARE(members.size(), size_t(2));
                // QJsonObject sorts its keys, and a key that starts with a tilde or an accented
                // letter sorts after z. The key wanted is therefore whichever of the two is not z.
                // The reader lists members as written, so there it is always the first.
                const QString expected =
                    qt.constBegin().key() == "z" ? (qt.constBegin() + 1).key() : qt.constBegin().key();
                QCOMPARE(members[0].key.toString(), expected);
                QCOMPARE(members[0].value.text(), qt.value(expected).toString());
            }
        }
    }

    // A key with NUL characters that Qt's own lookup misses (found by the differential fuzz target):
    // the value is still the same as Qt's.
    void same_as_with_nul_in_key() {
        // The length is given because the key holds three NULs, at the first of which the text
        // would otherwise end.
        const QByteArray text("{\"_-\0\0\0P\xc3\x83\x02pt {{}}et\":{}}", 25);
        const json::Document doc(text);
        const QJsonValue qt = doc.root().to_qt();
        QCOMPARE(qt.toObject().size(), 1);
        // An answer found by looking this key up in the Qt object would wrongly be false.
        QVERIFY(doc.root().same_as(qt));
    }

    // same_as answers what comparing to_qt() would, for every pair of these values.
    void same_as() {
        // The values include near misses: [1, 2] and [2, 1] differ, while the two objects with a
        // and b in opposite order are equal, since the order of members does not count.
        const json::Document doc(QByteArray(
            R"([null, true, false, 0, 1, 1.5, "", "a", "b", [], [1], [1, 2], [2, 1], {}, {"a": 1}, {"a": 2},)"
            R"( {"b": 1}, {"a": 1, "b": [null]}, {"b": [null], "a": 1}, {"a": {"c": "x"}}, {"a": {"c": "y"}}])"));
        const json::Node::Items& values = doc.root().items();
        for (const json::Node& a : values) {
            for (const json::Node& b : values) {
                const QJsonValue qt = b.to_qt();
                QCOMPARE(a.same_as(qt), a.to_qt() == qt);
            }
        }
    }

    // What comparing with Qt's values does not show.
    void values() {
        const json::Document doc(QByteArray(
            R"({"z": -0, "t": "a\ud800", "k": 1, "k": "last", "n": 1e-320, "s": "\u00e9\ud83d\ude00"})"));
        const json::Node& o = doc.root();
        // Six members are written, but k stands twice and counts once.
        QCOMPARE(o.members().size(), size_t(5));
        // Comparing cannot tell -0.0 from 0.0, so the sign is looked at directly: the integer -0
        // reads as a plain zero.
        QVERIFY(!std::signbit(o.find(QLatin1StringView("z"))->number()));
        // Half a surrogate pair is kept as it is and not replaced by U+FFFD.
        QCOMPARE(o.find(QLatin1StringView("t"))->text(), QString("a") + QChar(0xd800));
        QCOMPARE(o.find(QLatin1StringView("k"))->text(), QString("last"));
        QCOMPARE(o.find(QLatin1StringView("n"))->number(), 1e-320);
        QCOMPARE(o.find(QStringView(u"s"))->text(), QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80"));
        // A missing key gives a null pointer, so the lookups above may dereference the result only
        // because their keys are in the text.
        QVERIFY(o.find(QLatin1StringView("missing")) == nullptr);
        const json::Document numbers(QByteArray("[9007199254740993, 1.5, 9223372036854775808]"));
        const json::Node::Items& n = numbers.root().items();
        // 9007199254740993 lies halfway between two doubles, and rounding to even picks the lower
        // one, ending in 992.
        QCOMPARE(n[0].number(), 9007199254740992.0);  // read as a double, kept exact for Qt's types
        QCOMPARE(n[0].to_qt().toInteger(), Q_INT64_C(9007199254740993));
        QCOMPARE(n[1].number(), 1.5);
        // 2^63 does not fit an int64, but as a power of two it is exact as a double.
        QCOMPARE(n[2].number(), 9223372036854775808.0);
        // A member of another kind reads as the empty value of the asked kind.
        const json::Node& t = *o.find(QLatin1StringView("t"));
        QVERIFY(t.items().empty() && t.members().empty() && t.number() == 0 && !t.boolean());
        QVERIFY(t.find(QLatin1StringView("a")) == nullptr);
    }
};

PELCH_TEST_MAIN(TestJsonDoc)
#include "test_json_doc.moc"
