#pragma once
// Reading helpers for service objects. "Missing, null and empty alike" readers never fail; the
// strict readers throw JsonError for a member of the wrong kind, so that the operation reading it fails.

#include "core/json_doc.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <stdexcept>

namespace pelch::json {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes a whole JSON text that must be an object.
QJsonObject parse_object(const QByteArray& text);
// Decodes a whole JSON text into the program's own tree, refused as parse_object refuses text that is
// no JSON (with the same words); its outermost value may be of any kind the reader takes.
std::shared_ptr<const Document> parse_document(const QByteArray& text);

// Text member: missing or null give `fallback`; text gives itself; any other kind throws.
QString text(const QJsonObject& o, const QString& key, const QString& fallback = QString(""));
// Like text(), but an empty text also gives `fallback`.
QString text_or(const QJsonObject& o, const QString& key, const QString& fallback);
// Text member that tolerates any kind: anything but non-empty text gives `fallback`.
QString loose_text(const QJsonObject& o, const QString& key, const QString& fallback = QString(""));

enum class NullIs { Empty, Error };
// List member: missing gives an empty list; null gives an empty list or throws, as asked; a list
// gives itself; any other kind throws.
QJsonArray list(const QJsonObject& o, const QString& key, NullIs null_is = NullIs::Empty);

// Object member: missing or null give an empty object; an object gives itself; other kinds throw.
QJsonObject object(const QJsonObject& o, const QString& key);

// An element of a list that must be an object.
QJsonObject as_object(const QJsonValue& v, const char* what);

// The same readers for a key written as a literal: the key is looked up as Latin-1 text without
// making a QString of it first (these readers run for every member of every event).
QString text(const QJsonObject& o, QLatin1StringView key, const QString& fallback = QString(""));
QString text_or(const QJsonObject& o, QLatin1StringView key, const QString& fallback);
QString loose_text(const QJsonObject& o, QLatin1StringView key, const QString& fallback = QString(""));
QJsonArray list(const QJsonObject& o, QLatin1StringView key, NullIs null_is = NullIs::Empty);
QJsonObject object(const QJsonObject& o, QLatin1StringView key);

template <size_t N>
QString text(const QJsonObject& o, const char (&key)[N], const QString& fallback = QString("")) {
    return text(o, QLatin1StringView(key, N - 1), fallback);
}
template <size_t N>
QString text_or(const QJsonObject& o, const char (&key)[N], const QString& fallback) {
    return text_or(o, QLatin1StringView(key, N - 1), fallback);
}
template <size_t N>
QString loose_text(const QJsonObject& o, const char (&key)[N], const QString& fallback = QString("")) {
    return loose_text(o, QLatin1StringView(key, N - 1), fallback);
}
template <size_t N>
QJsonArray list(const QJsonObject& o, const char (&key)[N], NullIs null_is = NullIs::Empty) {
    return list(o, QLatin1StringView(key, N - 1), null_is);
}
template <size_t N>
QJsonObject object(const QJsonObject& o, const char (&key)[N]) {
    return object(o, QLatin1StringView(key, N - 1));
}

// The same readers over a decoded event (json_doc.h). Lists and objects are given as references into
// the document (an empty one for missing or null), so nothing is copied.
QString text(const Node& o, QLatin1StringView key, const QString& fallback = QString(""));
QString text_or(const Node& o, QLatin1StringView key, const QString& fallback);
QString loose_text(const Node& o, QLatin1StringView key, const QString& fallback = QString(""));
const Node::Items& list(const Node& o, QLatin1StringView key, NullIs null_is = NullIs::Empty);
const Node& object(const Node& o, QLatin1StringView key);
const Node& as_object(const Node& v, const char* what);

template <size_t N>
QString text(const Node& o, const char (&key)[N], const QString& fallback = QString("")) {
    return text(o, QLatin1StringView(key, N - 1), fallback);
}
template <size_t N>
QString text_or(const Node& o, const char (&key)[N], const QString& fallback) {
    return text_or(o, QLatin1StringView(key, N - 1), fallback);
}
template <size_t N>
QString loose_text(const Node& o, const char (&key)[N], const QString& fallback = QString("")) {
    return loose_text(o, QLatin1StringView(key, N - 1), fallback);
}
template <size_t N>
const Node::Items& list(const Node& o, const char (&key)[N], NullIs null_is = NullIs::Empty) {
    return list(o, QLatin1StringView(key, N - 1), null_is);
}
template <size_t N>
const Node& object(const Node& o, const char (&key)[N]) {
    return object(o, QLatin1StringView(key, N - 1));
}

}  // namespace pelch::json
