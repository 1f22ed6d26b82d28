/*
 * Builds JSON values in memory and writes them as pure ASCII text. Array and Object gather values
 * through add, which returns the container so that calls can be chained; write then walks the tree
 * recursively, and the nested levels append to one byte array. Members come out in the order they
 * were added, and a key added twice is written twice.
 */
#include "core/json.h"

#include <QStringDecoder>

namespace pelch::json {

Array::Array(std::initializer_list<Value> items) : items_(items) {}

Array& Array::add(Value v) {
    items_.push_back(std::move(v));
    return *this;
}

Object& Object::add(QString key, Value v) {
    members_.emplace_back(std::move(key), std::move(v));
    return *this;
}

// Reads up to the terminating zero. The flag keeps a leading byte order mark as a character, which
// the decoder would otherwise drop.
QString Value::from_utf8(const char* s) {
    QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decode(QByteArrayView(s));
}

// Keeps null apart from empty: a null QString is written as null, an empty one as "".
Value text_or_null(const QString& s) {
    if (s.isNull()) return Value(nullptr);
    return Value(s);
}

void write_string(QByteArray& out, const QString& s) {
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (QChar qc : s) {
        const char16_t c = qc.unicode();
        switch (c) {
            case u'"':
                out.append("\\\"");
                break;
            case u'\\':
                out.append("\\\\");
                break;
            case u'\b':
                out.append("\\b");
                break;
            case u'\f':
                out.append("\\f");
                break;
            case u'\n':
                out.append("\\n");
                break;
            case u'\r':
                out.append("\\r");
                break;
            case u'\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20 || c > 0x7e) {
                    // QString is UTF-16, so characters above U+FFFF already come as surrogate pairs.
                    char buf[6] = {
                        '\\',        'u', hex[(c >> 12) & 0xf], hex[(c >> 8) & 0xf], hex[(c >> 4) & 0xf],
                        hex[c & 0xf]};
                    // The length is passed because buf has no terminating zero.
                    out.append(buf, 6);
                } else {
                    out.append(static_cast<char>(c));
                }
        }
    }
    out.append('"');
}

namespace {

void write_value(QByteArray& out, const Value& v) {
    std::visit(
        [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // The type held picks the branch at compile time. The last else serves Object, so a
            // type added to the variant needs a branch of its own before it.
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out.append("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(x ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out.append(QByteArray::number(static_cast<qlonglong>(x)));
            } else if constexpr (std::is_same_v<T, QString>) {
                write_string(out, x);
            } else if constexpr (std::is_same_v<T, Array>) {
                out.append('[');
                bool first = true;
                for (const Value& item : x.items()) {
                    // The separator goes before each item but the first, so an empty array gives
                    // [] and two numbers give [1, 2].
                    if (!first) out.append(", ");
                    first = false;
                    write_value(out, item);
                }
                out.append(']');
            } else {
                out.append('{');
                bool first = true;
                for (const auto& [key, value] : x.members()) {
                    if (!first) out.append(", ");
                    first = false;
                    write_string(out, key);
                    out.append(": ");
                    write_value(out, value);
                }
                out.append('}');
            }
        },
        v.variant());
}

}  // namespace

QByteArray write(const Value& v) {
    QByteArray out;
    write_value(out, v);
    return out;
}

}  // namespace pelch::json
