#pragma once
// The reader of event frames: a JSON text decoded into a tree of plain values.
//
// It accepts and rejects exactly what QJsonDocument::fromJson does, and gives the same values: the
// outermost value is an object or a list, at most 1024 levels deep; a repeated key keeps its last value;
// text must be valid UTF-8; \u escapes are UTF-16 units, so a surrogate pair makes one character and a
// lone surrogate stays as it is; numbers read as doubles. It exists because the event path decodes every
// frame, and Qt's document spends most of its time building a sorted container per object and a QString
// per member read: here every text of a frame is decoded once into one buffer, and reading a member is
// a short scan.

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <stdexcept>
#include <variant>
#include <vector>

namespace pelch::json {

class Parser;

class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One value. Its texts and keys point into the Document it came from, so a Node lives no longer than
// its Document.
class Node {
public:
    struct Member;
    using Items = std::vector<Node>;
    using Members = std::vector<Member>;

    Node() = default;
    explicit Node(bool b);
    explicit Node(double d);
    explicit Node(qint64 i);
    explicit Node(QStringView s);
    explicit Node(Items items);
    explicit Node(Members members);

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_number() const {
        return std::holds_alternative<double>(v_) || std::holds_alternative<qint64>(v_);
    }
    bool is_text() const { return std::holds_alternative<QStringView>(v_); }
    bool is_list() const { return std::holds_alternative<Items>(v_); }
    bool is_object() const { return std::holds_alternative<Members>(v_); }

    // The value when it is of that kind; false, 0, empty text or an empty list otherwise.
    bool boolean() const;
    double number() const;
    QStringView text_view() const;
    QString text() const { return text_view().toString(); }
    const Items& items() const;
    const Members& members() const;

    // The member with this key; null when missing or when this is no object.
    const Node* find(QLatin1StringView key) const;
    const Node* find(QStringView key) const;

    // The same value as Qt's JSON types, for what the program keeps in that form. A list or an object
    // is read by Qt from its own text: building Qt's containers member by member costs several times more.
    QJsonValue to_qt() const;
    // Whether to_qt() would give a value equal to `v`, without building it.
    bool same_as(const QJsonValue& v) const;
    // A list's or an object's own text in the document; empty for any other value.
    QByteArrayView source() const { return source_; }

private:
    friend class Parser;
    QByteArrayView source_;  // a list's or an object's text in the document
    // A number written as an integer that fits 64 bits is kept exact, as Qt does; it reads as a double.
    std::variant<std::monostate, bool, double, qint64, QStringView, Items, Members> v_;
};

struct Node::Member {
    QStringView key;
    Node value;
};

// Here, where Member is complete.
inline Node::Node(bool b) : v_(b) {}
inline Node::Node(double d) : v_(d) {}
inline Node::Node(qint64 i) : v_(i) {}
inline Node::Node(QStringView s) : v_(s) {}
inline Node::Node(Items items) : v_(std::move(items)) {}
inline Node::Node(Members members) : v_(std::move(members)) {}

// A decoded JSON text: the tree and the buffer its texts point into.
class Document {
public:
    // Throws ParseError, whose text is Qt's description of the same fault.
    explicit Document(const QByteArray& json);
    // The same JSON value, written out by Qt and read back (for callers that hold Qt's types).
    static Document from_qt(const QJsonObject& object);

    ~Document();
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    const Node& root() const { return root_; }

private:
    QByteArray source_;  // shared with the caller's text, not copied
    QString texts_;      // every decoded text and key, back to back; its storage never moves
    Node root_;
};

}  // namespace pelch::json
