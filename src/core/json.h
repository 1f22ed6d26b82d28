#pragma once
// The program's written JSON form: one line, ", " and ": " separators, members in the order given,
// pure ASCII (\uXXXX escapes), "/" unescaped, absent written as null.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <variant>
#include <vector>

namespace pelch::json {

class Value;

class Array {
public:
    Array() = default;
    Array(std::initializer_list<Value> items);
    Array& add(Value v);
    const std::vector<Value>& items() const { return items_; }

private:
    std::vector<Value> items_;
};

// Members keep the order in which they were added.
class Object {
public:
    Object() = default;
    Object& add(QString key, Value v);
    const std::vector<std::pair<QString, Value>>& members() const { return members_; }

private:
    std::vector<std::pair<QString, Value>> members_;
};

class Value {
public:
    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(std::int64_t i) : v_(i) {}
    // UTF-8; a leading U+FEFF is part of the text (the toolkit's plain conversion would drop it).
    Value(const char* s) : v_(from_utf8(s)) {}
    Value(QString s) : v_(std::move(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    using Variant = std::variant<std::nullptr_t, bool, std::int64_t, QString, Array, Object>;
    const Variant& variant() const { return v_; }

private:
    static QString from_utf8(const char* s);
    Variant v_;
};

// An absent text (a null QString) is written as null, as is an absent value.
Value text_or_null(const QString& s);

QByteArray write(const Value& v);
void write_string(QByteArray& out, const QString& s);

}  // namespace pelch::json
