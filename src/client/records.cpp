#include "client/records.h"

namespace pelch {

namespace {
QString member_text(const QJsonObject& o, const char* key, const QString& fallback) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}
}  // namespace

bool same_user(const UserEntry& a, const UserEntry& b) {
    return a.username == b.username && a.discriminator == b.discriminator &&
           a.display_name == b.display_name && a.pronouns == b.pronouns &&
           a.pronouns.isNull() == b.pronouns.isNull() && a.avatar == b.avatar;
}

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

AttachmentInfo AttachmentInfo::from_id(const QString& id) {
    AttachmentInfo a;
    a.object.insert("_id", id);
    a.object.insert("tag", "attachments");
    a.object.insert("filename", id);
    return a;
}

}  // namespace pelch
