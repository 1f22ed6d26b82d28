/*
 * Turns a service user object into an entry, and an entry into the names shown. The read goes
 * field by field into a fresh entry, with the cached one consulted for the avatar alone. A second
 * path walks the same members as views and compares them with a known entry, so both paths must
 * keep the same fallbacks: a rule changed in one has to change in the other.
 */
#include "core/user_entry.h"

#include "core/json_doc.h"
#include "core/json_read.h"

namespace pelch {

namespace {

const QString kNoDiscriminator = QStringLiteral("0000");

// The avatar of a user object into `e`: an equal one already cached is taken again, known by its text
// when that is the same as last time, and otherwise by comparing values.
void take_avatar(UserEntry& e, const json::Node& user, const UserEntry* cached) {
    const json::Node* v = user.find(QLatin1StringView("avatar"));
    // A missing or null avatar leaves the entry without one, even if the cached entry had one.
    if (!v || v->is_null()) return;
    const QByteArrayView text = v->source();
    const bool same_text = cached && cached->avatar && !text.isEmpty() && text == cached->avatar_text;
    if (same_text || (cached && cached->avatar && v->same_as(*cached->avatar))) {
        e.avatar = cached->avatar;
        // Equal values under a different text store the new text, so the next object written that
        // way matches by text alone.
        e.avatar_text = same_text ? cached->avatar_text : text.toByteArray();
        return;
    }
    e.avatar = v->to_qt();
    e.avatar_text = text.toByteArray();
}

// A text member as read_user reads it, as a view: `fallback` when it is missing or null (or empty,
// with `empty_too`); absent when it is of another kind.
std::optional<QStringView> text_member(const json::Node& o, QLatin1StringView key, QStringView fallback,
                                       bool empty_too) {
    const json::Node* v = o.find(key);
    if (!v || v->is_null()) return fallback;
    if (!v->is_text()) return std::nullopt;
    // The view may point into the fallback's string, which therefore has to outlive the result.
    return empty_too && v->text_view().isEmpty() ? fallback : v->text_view();
}

}  // namespace

UserView user_view_of(const QString& user_id, const UserEntry* entry) {
    if (!entry) return {user_id, kNoDiscriminator, user_id};
    QString name = entry->display_name.isEmpty() ? entry->username : entry->display_name;
    // Both values go into one arg() call, so a "%2" inside a name stays as typed. "Ann" with
    // "she/her" gives "Ann (she/her)".
    if (!entry->pronouns.isEmpty()) name = QStringLiteral("%1 (%2)").arg(name, entry->pronouns);
    return {entry->username, entry->discriminator, name};
}

bool same_user(const UserEntry& a, const UserEntry& b) {
    // QString's == treats null and empty as equal, so isNull() is compared too: absent pronouns
    // differ from empty ones.
    return a.username == b.username && a.discriminator == b.discriminator &&
           a.display_name == b.display_name && a.pronouns == b.pronouns &&
           a.pronouns.isNull() == b.pronouns.isNull() && a.avatar == b.avatar;
}

UserDefaults UserDefaults::of_ready() {
    return {QStringLiteral("Unknown"), false, true};
}

UserDefaults UserDefaults::of_message_user(const QString& author_id) {
    return {author_id, true, true};
}

UserDefaults UserDefaults::of_author(const QString& author_id) {
    return {author_id, true, false};
}

UserEntry read_user(const json::Node& user, const UserDefaults& defaults, const UserEntry* cached) {
    UserEntry e;
    e.username = defaults.empty_username ? json::text_or(user, "username", defaults.username)
                                         : json::text(user, "username", defaults.username);
    e.discriminator = json::text(user, "discriminator", kNoDiscriminator);
    // Needs e.username already filled: with author id "42" and both names missing, both become
    // "42".
    e.display_name = json::text_or(user, "display_name", e.username);
    take_avatar(e, user, cached);
    if (defaults.pronouns) e.pronouns = json::text(user, "pronouns", QString());
    return e;
}

bool reads_as(const json::Node& user, const UserDefaults& defaults, const UserEntry& known) {
    const auto username =
        text_member(user, QLatin1StringView("username"), defaults.username, defaults.empty_username);
    const auto discriminator = text_member(user, QLatin1StringView("discriminator"), kNoDiscriminator, false);
    // Must come before *username is used as the display name's fallback below.
    if (!username || !discriminator) return false;
    const auto display_name = text_member(user, QLatin1StringView("display_name"), *username, true);
    if (!display_name || *username != known.username || *discriminator != known.discriminator ||
        *display_name != known.display_name)
        return false;
    QStringView said;
    if (defaults.pronouns) {
        const json::Node* pronouns = user.find(QLatin1StringView("pronouns"));
        if (pronouns && !pronouns->is_null() && !pronouns->is_text()) return false;
        if (pronouns) said = pronouns->text_view();
    }
    // When pronouns are not read, `said` stays null, so an entry holding pronouns never matches.
    if (said.isNull() != known.pronouns.isNull() || said != known.pronouns) return false;
    const json::Node* avatar = user.find(QLatin1StringView("avatar"));
    if (!avatar || avatar->is_null()) return !known.avatar;
    if (!known.avatar) return false;
    const QByteArrayView text = avatar->source();
    // Differing text proves nothing, since equal values can be written differently; the values
    // then decide.
    return (!text.isEmpty() && text == known.avatar_text) || avatar->same_as(*known.avatar);
}

}  // namespace pelch
