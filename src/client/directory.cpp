/*
 * Keeps the servers, channels, direct messages, users, typing marks and ping marks, together with
 * the current selection, in one state behind one mutex. Public methods take the lock and hand out
 * copies; those ending in _locked expect it to be held already. apply_ready() merges what the
 * service sends and tells the caller which channel to switch to, while select() records the
 * selection. Labels rest on two derived tables, label_uses_ and shown_labels_, which have to
 * follow each change to the users, or two users could show the same name.
 */
#include "client/directory.h"

#include "core/shown_name.h"
#include "core/text_format.h"

namespace pelch {

Directory::Directory(const ChannelRef& current) {
    s_.current = current;
}

// --- Ready ---------------------------------------------------------------------------------------

Directory::ReadyOutcome Directory::apply_ready(Ready ready) {
    std::lock_guard lock(mutex_);
    ReadyOutcome out;
    s_.users.reserve(s_.users.size() + ready.users.size());
    label_uses_.reserve(s_.users.size() + ready.users.size());
    for (auto& [id, entry] : ready.users) {
        // An unchanged user is skipped before any counting, because each count empties the label
        // cache.
        auto [known, made] = s_.users.slot(id);
        // A Ready after a reconnect brings mostly users known already.
        if (!made && same_user(known, entry)) continue;
        out.changed_users.append({id, entry});
        // The old label is counted out while `known` still holds the old names; after the move
        // below it could not be worked out any more.
        if (!made) count_label_locked(known, -1);
        known = std::move(entry);
        count_label_locked(known, +1);
    }
    // Each part is optional: one that is absent leaves the earlier value in place, while an empty
    // list that is present replaces it.
    if (ready.my_user_id) s_.my_user_id = *ready.my_user_id;
    if (ready.servers) s_.servers = std::move(*ready.servers);
    if (ready.channels) {
        s_.server_channels = std::move(ready.channels->by_server);
        s_.dms = std::move(ready.channels->dms);
        // Only mention tokens read these names, and they are shown in the message text.
        for (const auto& [id, name] : ready.channels->names) s_.channel_names.insert(id, shown_name(name));
    }
    // An incomplete Ready only merges its data. No server is chosen, and neither switch_to nor
    // current is set.
    if (!ready.complete) return out;

    // A server is picked only when none is selected, so a Ready after a reconnect keeps the user's
    // place.
    if (!s_.servers.isEmpty() && s_.current_server.isEmpty()) {
        const QString server_id = s_.servers.first().id;
        if (server_id.isEmpty()) {
            out.first_server_without_id = true;
            return out;
        }
        s_.current_server = server_id;
        out.server_id = server_id;
        // A server without a text channel leaves the channel as it was.
        const std::optional<QString> first = first_text_channel_locked(server_id);
        // The switch is only reported here; s_.current stays as it is until select() is called
        // with the new channel.
        if (first && *first != s_.current.channel_id) out.switch_to = *first;
    }
    if (!out.switch_to) out.current = s_.current;
    return out;
}

// --- Users ---------------------------------------------------------------------------------------

std::optional<UserEntry> Directory::user(const QString& user_id) const {
    std::lock_guard lock(mutex_);
    const UserEntry* e = s_.users.find(user_id);
    return e ? std::optional<UserEntry>(*e) : std::nullopt;
}

UserView Directory::user_view(const QString& user_id) const {
    std::lock_guard lock(mutex_);
    return user_view_locked(user_id);
}

UserView Directory::user_view_locked(const QString& user_id) const {
    return user_view_of(user_id, s_.users.find(user_id));
}

QString Directory::shown_label(const QString& user_id) const {
    std::lock_guard lock(mutex_);
    return shown_label_locked(user_id);
}

QString Directory::shown_label_locked(const QString& user_id) const {
    // Every message asks for its author's label: it is worked out once while the users stay as they
    // are. Ids unknown to the directory are kept too, up to a bound.
    const auto known = shown_labels_.constFind(user_id);
    // Returned by value, so a later clear of the cache cannot pull the label away from the caller.
    if (known != shown_labels_.constEnd()) return *known;
    // A copy of its own: a mention token's id may point into a message text that goes away, and the
    // label of an unknown id is made of the id.
    const QString id(user_id.constData(), user_id.size());
    const UserEntry* user = s_.users.find(id);
    QString label = user ? shown_label_locked(id, *user) : shown_name(id);
    // The whole cache goes at the bound, not single entries; labels still in use are simply worked
    // out again.
    if (shown_labels_.size() >= kShownLabelsKept) shown_labels_.clear();
    shown_labels_.insert(id, label);
    return label;
}

QString Directory::shown_label_locked(const QString& user_id, const UserEntry& user) const {
    const QString label = shown_user_label(user.username, user.display_name, user.pronouns);
    // Names that differ only by what draws nothing, or after the cut, would pass for each other.
    if (label.isEmpty() || label_uses_.value(label) < 2) return label;
    return distinguished_label(label, user.username, user_id);
}

// Call with -1 before a user's names change and with +1 for the new ones. The cache is emptied
// even when the label is empty: one user's change can alter another's label, as when a second
// "Ana" arrives, and an id that was unknown may be cached under its own text.
void Directory::count_label_locked(const UserEntry& user, int change) {
    shown_labels_.clear();
    const QString label = shown_user_label(user.username, user.display_name, user.pronouns);
    if (label.isEmpty()) return;
    int& uses = label_uses_[label];
    uses += change;
    // Labels nobody uses are removed, so the table does not grow with each rename.
    if (uses <= 0) label_uses_.remove(label);
}

void Directory::recount_labels_locked() {
    shown_labels_.clear();
    label_uses_.clear();
    for (const auto& [id, user] : s_.users) count_label_locked(user, +1);
}

// Returns false when nothing changed, so the caller can tell whether there is anything to redraw
// or store.
bool Directory::put_user(const QString& user_id, UserEntry entry) {
    std::lock_guard lock(mutex_);
    const UserEntry* known = s_.users.find(user_id);
    if (known && same_user(*known, entry)) return false;
    if (known) count_label_locked(*known, -1);
    // Counted before the insert, which moves the entry away.
    count_label_locked(entry, +1);
    s_.users.insert(user_id, std::move(entry));
    return true;
}

void Directory::add_missing_users(const QList<QPair<QString, UserEntry>>& users) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : users) {
        // A known user is never overwritten, so late entries from the local store cannot replace
        // newer ones. If an id occurs twice in the list, the first entry wins.
        if (id.isEmpty() || s_.users.contains(id)) continue;
        s_.users.insert(id, entry);
        count_label_locked(entry, +1);
    }
}

QString Directory::my_user_id() const {
    std::lock_guard lock(mutex_);
    return s_.my_user_id;
}

// Works in two passes: the first counts how often each shown name occurs among the other users,
// the second filters by the needle and builds the labels. The needle has to be lower case already,
// since only the names are lowered here.
QList<MentionCandidate> Directory::users_named(const QString& needle_lower) const {
    std::lock_guard lock(mutex_);
    // The list shows names without pronouns, so it tells apart users whose names look the same
    // among all it could offer, whatever the query: a label chosen is found again by the empty one.
    struct Named {
        const QString* user_id;
        const UserEntry* user;
        QString name;  // as shown: the display name, when set, else the account name
    };
    // The entries point into s_.users, which holds only while the lock is held and the table is
    // not changed.
    QList<Named> others;
    others.reserve(s_.users.size());
    QHash<QString, int> uses;
    uses.reserve(s_.users.size());
    for (const auto& [user_id, user] : s_.users) {
        if (user_id == s_.my_user_id) continue;
        QString name = shown_name(user.display_name);
        if (name.isEmpty()) name = shown_name(user.username);
        if (!name.isEmpty()) ++uses[name];
        others.append({&user_id, &user, std::move(name)});
    }
    QList<MentionCandidate> out;
    for (const Named& n : others) {
        // A display name, when set, is the only name matched: the account name behind it is not what
        // the user sees in the list.
        if (!n.name.toLower().contains(needle_lower)) continue;
        // A user without a drawable name is offered under the id, and only for an empty needle,
        // since an empty name contains nothing else.
        const QString label = n.name.isEmpty() ? shown_name(*n.user_id)
                              : uses.value(n.name) > 1
                                  ? distinguished_label(n.name, n.user->username, *n.user_id)
                                  : n.name;
        out.append({*n.user_id, label, shown_name(n.user->display_name)});
    }
    return out;
}

Directory::MessageText Directory::message_text(const QString& raw) const {
    // Most messages hold no token: nothing to look up.
    if (!raw.contains(QLatin1Char('<'))) return {raw, false};
    std::lock_guard lock(mutex_);
    MessageText t;
    // The callback runs while the lock is held, so it uses the _locked methods; the public ones
    // would lock mutex_ again on the same thread.
    t.content = parse_mentions(raw, s_.channel_names, [this](const QString& id) {
        UserView shown = user_view_locked(id);
        shown.username = shown_name(shown.username);
        shown.display_name = shown_label_locked(id);
        return shown;
    });
    // Looks at the raw text, because the tokens have been replaced in the content.
    t.mentions_me = names_user(raw, s_.my_user_id);
    return t;
}

// --- Lists and selection -----------------------------------------------------------------------------

std::optional<QString> Directory::first_text_channel_locked(const QString& server_id) const {
    const auto it = s_.server_channels.constFind(server_id);
    if (it == s_.server_channels.constEnd()) return std::nullopt;
    for (const ChannelEntry& c : *it) {
        if (c.kind == ChannelEntry::Kind::text) return c.id;
    }
    return std::nullopt;
}

// Named after the first recipient who is not the user. The conversation's own name is used only
// when there is no such recipient; "DM" stands in for an empty name in both cases.
QString Directory::dm_label_locked(const DmEntry& dm) const {
    for (const QString& id : dm.recipients) {
        if (id == s_.my_user_id) continue;
        const QString label = shown_label_locked(id);
        return label.isEmpty() ? QStringLiteral("DM") : label;
    }
    const QString name = shown_name(dm.name);
    return name.isEmpty() ? QStringLiteral("DM") : name;
}

Directory::Lists Directory::lists() const {
    std::lock_guard lock(mutex_);
    Lists l;
    l.servers = s_.servers;
    // Without a current server the channel list stays empty, and the view shows direct messages
    // only.
    if (!s_.current_server.isEmpty()) l.channels = s_.server_channels.value(s_.current_server);
    l.dms.reserve(s_.dms.size());
    for (const DmEntry& dm : s_.dms) l.dms.append({dm.id, dm_label_locked(dm)});
    l.server_id = s_.current_server;
    l.channel_id = s_.current.channel_id;
    l.pinged_servers = s_.pinged_servers;
    l.pinged_channels = s_.pinged_channels;
    return l;
}

std::optional<Directory::ServerPick> Directory::server_at_row(int row) const {
    std::lock_guard lock(mutex_);
    if (row < 0 || row >= s_.servers.size()) return std::nullopt;
    const QString& id = s_.servers[row].id;
    // A server without a text channel keeps the channel that is current now, so picking it changes
    // the server alone.
    return ServerPick{id, first_text_channel_locked(id).value_or(s_.current.channel_id)};
}

// Rows run through the current server's channels, then a separator, then the direct messages. With
// 3 channels and 2 direct messages, rows 0 to 2 are channels, row 3 is the separator and gives
// nothing, and rows 4 and 5 are the messages: row 5 gives 5 - 3 - 1 = 1. place_of() counts the
// same way, so change both together.
std::optional<QString> Directory::channel_at_row(int row) const {
    std::lock_guard lock(mutex_);
    const bool has_server = !s_.current_server.isEmpty();
    const QList<ChannelEntry> channels =
        has_server ? s_.server_channels.value(s_.current_server) : QList<ChannelEntry>();
    const qsizetype n = channels.size();
    const qsizetype m = s_.dms.size();
    if (has_server && row >= 0 && row < n) return channels[row].id;
    // With both blocks present the separator row sits between them.
    const qsizetype k = (n > 0 && m > 0) ? row - n - 1 : row;
    if (row < 0 || k < 0 || k >= m) return std::nullopt;
    return s_.dms[k].id;
}

std::optional<Directory::Place> Directory::place_of(const QString& channel_id) const {
    std::lock_guard lock(mutex_);
    Place p;
    // The outer loop stops at the first server that has the channel; the break inside ends only
    // the search within one server.
    for (int s = 0; s < s_.servers.size() && p.channel_row < 0; ++s) {
        const auto it = s_.server_channels.constFind(s_.servers[s].id);
        if (it == s_.server_channels.constEnd()) continue;
        for (int c = 0; c < it->size(); ++c) {
            if ((*it)[c].id == channel_id) {
                p.server_row = s;
                p.channel_row = c;
                break;
            }
        }
    }
    if (p.channel_row < 0) {
        for (int d = 0; d < s_.dms.size(); ++d) {
            if (s_.dms[d].id != channel_id) continue;
            const qsizetype n =
                s_.current_server.isEmpty() ? 0 : s_.server_channels.value(s_.current_server).size();
            // The reverse of channel_at_row(): with 3 channels, the direct message at index 1 is
            // at row 3 + 1 + 1 = 5; without channels there is no separator and it is at row 1.
            p.channel_row = static_cast<int>(n > 0 ? n + 1 + d : d);
            break;
        }
    }
    if (p.channel_row < 0) return std::nullopt;
    // -1 tells the caller that no server change is needed, as for a direct message.
    if (p.server_row >= 0 && s_.servers[p.server_row].id == s_.current_server) p.server_row = -1;
    return p;
}

bool Directory::select(const ChannelRef& channel, const std::optional<QString>& server_id) {
    std::lock_guard lock(mutex_);
    // Refuses a selection older than the current one, so a late caller cannot undo a newer choice:
    // at generation 7, a 6 is turned away with the server untouched, while 7 and 8 are taken.
    if (channel.generation < s_.current.generation) return false;
    s_.current = channel;
    if (server_id) s_.current_server = *server_id;
    return true;
}

ChannelRef Directory::current_ref() const {
    std::lock_guard lock(mutex_);
    return s_.current;
}

QString Directory::current_channel() const {
    std::lock_guard lock(mutex_);
    return s_.current.channel_id;
}

QString Directory::current_server() const {
    std::lock_guard lock(mutex_);
    return s_.current_server;
}

// --- Typing and ping marks ---------------------------------------------------------------------------

bool Directory::set_typing(const QString& channel_id, const QString& user_id, bool typing) {
    std::lock_guard lock(mutex_);
    if (typing) {
        QStringList& users = s_.typing[channel_id];
        if (!users.contains(user_id)) users.append(user_id);
    } else {
        // find() is used instead of [], so that a stop for a channel nobody typed in adds no
        // entry.
        const auto it = s_.typing.find(channel_id);
        if (it != s_.typing.end()) it->removeAll(user_id);
    }
    return channel_id == s_.current.channel_id;
}

QStringList Directory::typing_in(const QString& channel_id) const {
    std::lock_guard lock(mutex_);
    return s_.typing.value(channel_id);
}

QStringList Directory::typing_labels() const {
    std::lock_guard lock(mutex_);
    QStringList names;
    if (s_.current.channel_id.isEmpty()) return names;
    for (const QString& id : s_.typing.value(s_.current.channel_id)) names.append(shown_label_locked(id));
    return names;
}

void Directory::clear_typing() {
    std::lock_guard lock(mutex_);
    s_.typing.clear();
}

// A channel found in no server, such as a direct message, gets the channel mark alone. The server
// mark is kept apart and has to be cleared by its own call.
void Directory::mark_pinged(const QString& channel_id) {
    std::lock_guard lock(mutex_);
    s_.pinged_channels.insert(channel_id);
    for (auto it = s_.server_channels.cbegin(); it != s_.server_channels.cend(); ++it) {
        for (const ChannelEntry& c : *it) {
            if (c.id == channel_id) {
                s_.pinged_servers.insert(it.key());
                break;
            }
        }
    }
}

void Directory::clear_server_ping(const QString& server_id) {
    std::lock_guard lock(mutex_);
    s_.pinged_servers.remove(server_id);
}

void Directory::clear_channel_ping(const QString& channel_id) {
    std::lock_guard lock(mutex_);
    s_.pinged_channels.remove(channel_id);
}

QSet<QString> Directory::pinged_servers() const {
    std::lock_guard lock(mutex_);
    return s_.pinged_servers;
}

QSet<QString> Directory::pinged_channels() const {
    std::lock_guard lock(mutex_);
    return s_.pinged_channels;
}

void Directory::clear(quint64 generation) {
    std::lock_guard lock(mutex_);
    s_.servers.clear();
    s_.server_channels.clear();
    s_.channel_names.clear();
    s_.users.clear();
    label_uses_.clear();
    shown_labels_.clear();
    s_.current_server = QString();
    // Set without the comparison select() makes. With a generation newer than those handed out
    // before, select() then refuses what was still under way for the old session.
    s_.current = {QString(), generation};
    s_.typing.clear();
    s_.pinged_servers.clear();
    s_.pinged_channels.clear();
}

}  // namespace pelch
