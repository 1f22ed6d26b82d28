#pragma once
// Records shared by the client's parts.

#include "core/ordered_map.h"
#include "core/user_view.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelch {

// Emoji id -> ids of the users who reacted, in order of arrival (an id may repeat).
using ReactionMap = OrderedMap<QString, QStringList>;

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

// Whether two entries show the same user (the avatar's text is only a key for comparing avatars).
bool same_user(const UserEntry& a, const UserEntry& b);

// One attachment object as the service sent it.
struct AttachmentInfo {
    QJsonObject object;

    QString id() const;
    QString tag() const;           // "attachments" when missing
    QString filename() const;      // the id when missing
    QString content_type() const;  // "" when missing

    static AttachmentInfo from_id(const QString& id);
};

struct MessageRecord {
    QString msg_id;
    QString user_id;
    QString name;
    QString content;
    QString date_str;
    QString reply_text;
    // A copy: the timeline keeps each message's reactions, and reaction events change them there.
    ReactionMap reactions;
    // Whether the text as it came named the user ("<@{my_user_id}>"): `content` has that token
    // rewritten into a name already, so it cannot tell any more.
    bool mentions_me = false;

    bool operator==(const MessageRecord&) const = default;
};

// A submission the service did not take: what the composer held before it, to be put back so that
// the next Return tries the same thing again.
struct UnsentSubmission {
    QString channel_id;
    QString text;  // as typed: an image path stays a path, its upload is not among the attachments
    QString reply_to_id;
    QStringList attachment_ids;                // pending before the submission, in order
    QHash<QString, QString> attachment_paths;  // id -> local path
};

}  // namespace pelch
