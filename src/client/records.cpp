/*
 * Derives the three texts that present a user, with fallbacks for an absent entry or empty fields,
 * and compares entries.
 */
#include "client/records.h"

namespace pelch {

UserView user_view_of(const QString& user_id, const UserEntry* entry) {
    if (!entry) return {user_id, QStringLiteral("0000"), user_id};
    QString name = entry->display_name.isEmpty() ? entry->username : entry->display_name;
    if (!entry->pronouns.isEmpty()) name = QStringLiteral("%1 (%2)").arg(name, entry->pronouns);
    return {entry->username, entry->discriminator, name};
}

// Qt's == holds a null and an empty string equal, so whether the pronouns are null is compared
// separately.
bool same_user(const UserEntry& a, const UserEntry& b) {
    return a.username == b.username && a.discriminator == b.discriminator &&
           a.display_name == b.display_name && a.pronouns == b.pronouns &&
           a.pronouns.isNull() == b.pronouns.isNull() && a.avatar == b.avatar;
}

}  // namespace pelch
