/*
 * Turns JSON text into values and reads single members out of objects under fixed rules for
 * missing, null and wrong-kind ones. The two parse functions produce either a shared Document tree
 * or a QJsonObject, and each form has its own set of member readers. The readers for Qt's form
 * take two key types and forward both to one template, while those for Node search the tree
 * directly and hand out lists and objects by reference. A bad text or a refused member ends in a
 * JsonError.
 */
#include "core/json_read.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace pelch::json {

namespace {

// Both values go in through one arg call, so a key that itself contains "%2" is left as it is. For
// key "id" and "text" the message is "member 'id' is not text".
[[noreturn]] void wrong_kind(const QString& key, const char* expected) {
    throw JsonError(QStringLiteral("member '%1' is not %2").arg(key, QLatin1String(expected)).toStdString());
}

}  // namespace

// The root may be a list as well as an object. Nodes point into the Document, so the returned
// pointer must be held for as long as any of them is used.
std::shared_ptr<const Document> parse_document(const QByteArray& text) {
    try {
        return std::make_shared<const Document>(text);
    } catch (const ParseError&) {
        // The refusal is worded with Qt's offset, which only Qt's reader gives: it reads the faulty
        // text again, which happens only for an answer that is no JSON.
        QJsonParseError err{};
        QJsonDocument::fromJson(text, &err);
        throw JsonError("invalid JSON: " + err.errorString().toStdString() + " at offset " +
                        std::to_string(err.offset));
    }
}

QJsonObject parse_object(const QByteArray& text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError)
        throw JsonError("invalid JSON: " + err.errorString().toStdString() + " at offset " +
                        std::to_string(err.offset));
    // A text such as "[]" parses without error and is refused only here.
    if (!doc.isObject()) throw JsonError("JSON value is not an object");
    return doc.object();
}

namespace {

// Written once for both kinds of key.
template <typename Key>
QString text_of(const QJsonObject& o, Key key, const QString& fallback) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return fallback;
    if (!v.isString()) wrong_kind(QString(key), "text");
    return v.toString();
}

// With {"a": ""} and fallback "x" this gives "x", where text_of gives "". A member of another kind
// still throws, through text_of.
template <typename Key>
QString text_or_of(const QJsonObject& o, Key key, const QString& fallback) {
    const QString s = text_of(o, key, fallback);
    return s.isEmpty() ? fallback : s;
}

// Never reports a wrong kind: {"a": 5} gives the fallback, just as a missing, null or empty member
// does.
template <typename Key>
QString loose_text_of(const QJsonObject& o, Key key, const QString& fallback) {
    const QJsonValue v = o.value(key);
    if (v.isString()) {
        QString s = v.toString();
        if (!s.isEmpty()) return s;
    }
    return fallback;
}

template <typename Key>
QJsonArray list_of(const QJsonObject& o, Key key, NullIs null_is) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined()) return {};
    if (v.isNull()) {
        if (null_is == NullIs::Empty) return {};
        // Null counts as a wrong kind unless the caller asked for NullIs::Empty; a missing member
        // is an empty list either way.
        wrong_kind(QString(key), "a list");
    }
    if (!v.isArray()) wrong_kind(QString(key), "a list");
    return v.toArray();
}

template <typename Key>
QJsonObject object_of(const QJsonObject& o, Key key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isObject()) wrong_kind(QString(key), "an object");
    return v.toObject();
}

}  // namespace

QString text(const QJsonObject& o, const QString& key, const QString& fallback) {
    return text_of(o, key, fallback);
}
QString text(const QJsonObject& o, QLatin1StringView key, const QString& fallback) {
    return text_of(o, key, fallback);
}

QString text_or(const QJsonObject& o, const QString& key, const QString& fallback) {
    return text_or_of(o, key, fallback);
}
QString text_or(const QJsonObject& o, QLatin1StringView key, const QString& fallback) {
    return text_or_of(o, key, fallback);
}

QString loose_text(const QJsonObject& o, const QString& key, const QString& fallback) {
    return loose_text_of(o, key, fallback);
}
QString loose_text(const QJsonObject& o, QLatin1StringView key, const QString& fallback) {
    return loose_text_of(o, key, fallback);
}

QJsonArray list(const QJsonObject& o, const QString& key, NullIs null_is) {
    return list_of(o, key, null_is);
}
QJsonArray list(const QJsonObject& o, QLatin1StringView key, NullIs null_is) {
    return list_of(o, key, null_is);
}

QJsonObject object(const QJsonObject& o, const QString& key) {
    return object_of(o, key);
}
QJsonObject object(const QJsonObject& o, QLatin1StringView key) {
    return object_of(o, key);
}

QJsonObject as_object(const QJsonValue& v, const char* what) {
    if (!v.isObject()) throw JsonError(std::string(what) + " is not an object");
    return v.toObject();
}

namespace {
// Returned by reference, so these must outlive the calls. The object is built from empty Members
// because a default Node is null and would fail is_object().
const Node kEmptyObject{Node::Members{}};
const Node::Items kEmptyList;
}  // namespace

QString text(const Node& o, QLatin1StringView key, const QString& fallback) {
    const Node* v = o.find(key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_text()) wrong_kind(QString(key), "text");
    // Copies the characters out of the Document's buffer, so the result may outlive it.
    return v->text();
}

QString text_or(const Node& o, QLatin1StringView key, const QString& fallback) {
    const Node* v = o.find(key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_text()) wrong_kind(QString(key), "text");
    return v->text_view().isEmpty() ? fallback : v->text();
}

QString loose_text(const Node& o, QLatin1StringView key, const QString& fallback) {
    const Node* v = o.find(key);
    // text_view() is empty for every kind but text, so this one test also covers null and numbers.
    return v && !v->text_view().isEmpty() ? v->text() : fallback;
}

const Node::Items& list(const Node& o, QLatin1StringView key, NullIs null_is) {
    const Node* v = o.find(key);
    if (!v || (v->is_null() && null_is == NullIs::Empty)) return kEmptyList;
    if (!v->is_list()) wrong_kind(QString(key), "a list");
    return v->items();
}

const Node& object(const Node& o, QLatin1StringView key) {
    const Node* v = o.find(key);
    // A missing level yields an object without members, so nested lookups can be chained without
    // checks in between.
    if (!v || v->is_null()) return kEmptyObject;
    if (!v->is_object()) wrong_kind(QString(key), "an object");
    return *v;
}

// Returns its own argument, so the result is valid only as long as the node passed in.
const Node& as_object(const Node& v, const char* what) {
    if (!v.is_object()) throw JsonError(std::string(what) + " is not an object");
    return v;
}

}  // namespace pelch::json
