#include "core/json_read.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace pelch::json {

namespace {

[[noreturn]] void wrong_kind(const QString& key, const char* expected) {
    throw JsonError(QStringLiteral("member '%1' is not %2").arg(key, QLatin1String(expected)).toStdString());
}

}  // namespace

QJsonObject parse_object(const QByteArray& text) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &err);
    if (err.error != QJsonParseError::NoError)
        throw JsonError("invalid JSON: " + err.errorString().toStdString() + " at offset " +
                        std::to_string(err.offset));
    if (!doc.isObject()) throw JsonError("JSON value is not an object");
    return doc.object();
}

QString text(const QJsonObject& o, const QString& key, const QString& fallback) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return fallback;
    if (!v.isString()) wrong_kind(key, "text");
    return v.toString();
}

QString text_or(const QJsonObject& o, const QString& key, const QString& fallback) {
    const QString s = text(o, key, fallback);
    return s.isEmpty() ? fallback : s;
}

QString loose_text(const QJsonObject& o, const QString& key, const QString& fallback) {
    const QJsonValue v = o.value(key);
    if (v.isString() && !v.toString().isEmpty()) return v.toString();
    return fallback;
}

QJsonArray list(const QJsonObject& o, const QString& key, NullIs null_is) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined()) return {};
    if (v.isNull()) {
        if (null_is == NullIs::Empty) return {};
        wrong_kind(key, "a list");
    }
    if (!v.isArray()) wrong_kind(key, "a list");
    return v.toArray();
}

QJsonObject object(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isObject()) wrong_kind(key, "an object");
    return v.toObject();
}

QJsonObject as_object(const QJsonValue& v, const char* what) {
    if (!v.isObject()) throw JsonError(std::string(what) + " is not an object");
    return v.toObject();
}

}  // namespace pelch::json
