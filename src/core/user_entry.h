#pragma once
// A user as the client knows one, the one type the user directory and the history store both keep,
// and the one reader that makes it from a user object of the service.

#include "core/user_view.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace pelch {

namespace json {
class Node;
}

struct UserEntry {
    QString username;
    QString discriminator;
    QString display_name;
    std::optional<QJsonValue> avatar;  // as the service sent it; absent when it sent none
    QString pronouns;                  // null QString when absent
    // The avatar's text as a message brought it (an object or a list), so that the next message with
    // the same text is known to carry the same avatar without comparing values; empty when unknown.
    QByteArray avatar_text = {};

    bool operator==(const UserEntry&) const = default;
};

// The user as shown: from the entry, or the id itself as its names without one.
UserView user_view_of(const QString& user_id, const UserEntry* entry);

// Whether two entries show the same user (the avatar's text is only a key for comparing avatars).
bool same_user(const UserEntry& a, const UserEntry& b);

// What the names of a user object fall back to, which depends on where the object came from. The
// discriminator falls back to "0000" and the display name to the user name everywhere.
struct UserDefaults {
    QString username;             // for a missing or null user name
    bool empty_username = false;  // an empty user name takes the fallback too
    bool pronouns = true;         // the object's pronouns are read (an author object's are not)

    // A Ready's user list: "Unknown".
    static UserDefaults of_ready();
    // A message's (or a fetched message's) user object: the author id, for an empty name too.
    static UserDefaults of_message_user(const QString& author_id);
    // A message's author object, standing in for a missing user object: as a user object, without
    // pronouns.
    static UserDefaults of_author(const QString& author_id);
};

// The entry a user object gives; throws json::JsonError for a member of the wrong kind. `cached`,
// the user's entry so far, lends its avatar when the object carries an equal one (converting the
// avatar is the dearest step of a message, and an author usually sends the same one again).
UserEntry read_user(const json::Node& user, const UserDefaults& defaults, const UserEntry* cached = nullptr);

// Whether read_user would give an entry that same_user finds equal to `known`, without making it: an
// author sends the same user object with every message, and this costs no string then. False also
// for a member of the wrong kind, which read_user reports.
bool reads_as(const json::Node& user, const UserDefaults& defaults, const UserEntry& known);

}  // namespace pelch
