#pragma once
// One message as the client keeps it: the timeline holds it, the local store writes it and reads it
// back, the view draws it.

#include "core/ordered_map.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace pelch {

// Emoji id -> ids of the users who reacted, in order of arrival (an id may repeat).
using ReactionMap = OrderedMap<QString, QStringList>;

// One attachment object as the service sent it.
struct AttachmentInfo {
    QJsonObject object;

    QString id() const;
    QString tag() const;           // "attachments" when missing
    QString filename() const;      // the id when missing
    QString content_type() const;  // "" when missing

    static AttachmentInfo from_id(const QString& id);
    bool operator==(const AttachmentInfo&) const = default;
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

// A message with its attachments.
struct MessageEntry {
    MessageRecord record;
    QList<AttachmentInfo> attachments;

    bool operator==(const MessageEntry&) const = default;
};

}  // namespace pelch
