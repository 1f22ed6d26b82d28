/*
 * Reads attachment fields from the raw JSON object at each call, with a fallback for a member that
 * is missing or not text.
 */
#include "core/message_record.h"

namespace pelch {

namespace {
QString member_text(const QJsonObject& o, const char* key, const QString& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    // An empty text is still a string, so it is returned as it is and does not give the fallback.
    return v.isString() ? v.toString() : fallback;
}
}  // namespace

QString AttachmentInfo::id() const {
    return member_text(object, "_id", QString(""));
}
QString AttachmentInfo::tag() const {
    return member_text(object, "tag", QStringLiteral("attachments"));
}
QString AttachmentInfo::filename() const {
    return member_text(object, "filename", id());
}
QString AttachmentInfo::content_type() const {
    return member_text(object, "content_type", QString(""));
}

// No content type is set, so content_type() gives an empty text here.
AttachmentInfo AttachmentInfo::from_id(const QString& id) {
    AttachmentInfo a;
    a.object.insert("_id", id);
    a.object.insert("tag", "attachments");
    a.object.insert("filename", id);
    return a;
}

}  // namespace pelch
