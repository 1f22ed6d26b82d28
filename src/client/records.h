#pragma once
// Records shared by the client's parts.

#include "core/message_record.h"
#include "core/user_view.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelch {

struct UserEntry {
    QString username;
    QString discriminator;
    QString display_name;
    std::optional<QJsonValue> avatar;  // as the service sent it; absent when it sent none
    QString pronouns;                  // null QString when absent
    // The avatar's text as a message brought it (an object or a list), so that the next message with
    // the same text is known to carry the same avatar without comparing values; empty when unknown.
    QByteArray avatar_text = {};
};

// The user as shown: from the entry, or the id itself as its names without one.
UserView user_view_of(const QString& user_id, const UserEntry* entry);

// Whether two entries show the same user (the avatar's text is only a key for comparing avatars).
bool same_user(const UserEntry& a, const UserEntry& b);

// A submission the service did not take: what the composer held before it, to be put back so that
// the next Return tries the same thing again.
struct UnsentSubmission {
    QString channel_id;
    QString text;  // as typed: an image path stays a path, its upload is not among the attachments
    QString reply_to_id;
    QString reply_line;                        // what the reply line showed of it
    QStringList attachment_ids;                // pending before the submission, in order
    QHash<QString, QString> attachment_paths;  // id -> local path
};

}  // namespace pelch
