// The realtime event handlers and the message conversion. They run on the connection thread: state
// changes happen under state_mutex, widget work is posted to the UI thread.

#include "client/pelch_client.h"

#include "core/json_read.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/rest_api.h"

namespace pelch {

namespace {

// A reply preview, stored with the replied-to message's id, keeps this many characters of its text.
constexpr qsizetype kReplyPreviewLength = 50;

// "Missing, null or empty" for a member whose kind the caller looks at afterwards.
bool is_empty_value(const json::Node* v) {
    if (!v || v->is_null()) return true;
    if (v->is_text()) return v->text_view().isEmpty();
    if (v->is_list()) return v->items().empty();
    if (v->is_object()) return v->members().empty();
    if (v->is_bool()) return !v->boolean();
    return v->number() == 0;
}

// The avatar as Qt's type.
std::optional<QJsonValue> avatar_of(const json::Node& user) {
    const json::Node* v = user.find(QLatin1StringView("avatar"));
    if (!v || v->is_null()) return std::nullopt;
    return v->to_qt();
}

// The avatar of a message's user into `e`. Converting it is the dearest step of a message, and the
// same author usually sends the same avatar, so an equal one already cached is taken again: known by
// its text when that is the same as last time, and otherwise by comparing values.
void take_avatar(UserEntry& e, const json::Node& user, const UserEntry* cached) {
    const json::Node* v = user.find(QLatin1StringView("avatar"));
    if (!v || v->is_null()) return;
    const QByteArrayView text = v->source();
    const bool same_text = cached && cached->avatar && !text.isEmpty() && text == cached->avatar_text;
    if (same_text || (cached && cached->avatar && v->same_as(*cached->avatar))) {
        e.avatar = cached->avatar;
        e.avatar_text = same_text ? cached->avatar_text : text.toByteArray();
        return;
    }
    e.avatar = v->to_qt();
    e.avatar_text = text.toByteArray();
}

// A cache entry from a message's user object; `cached` is the author's entry so far, if any.
UserEntry entry_from_message_user(const json::Node& user, const QString& author_id,
                                  const UserEntry* cached = nullptr) {
    UserEntry e;
    e.username = json::text_or(user, "username", author_id);
    e.discriminator = json::text(user, "discriminator", QStringLiteral("0000"));
    e.display_name = json::text_or(user, "display_name", e.username);
    take_avatar(e, user, cached);
    e.pronouns = json::text(user, "pronouns", QString());
    return e;
}

// Whether two entries show the same user (the avatar's text is only a key for comparing avatars).
bool same_user(const UserEntry& a, const UserEntry& b) {
    return a.username == b.username && a.discriminator == b.discriminator &&
           a.display_name == b.display_name && a.pronouns == b.pronouns &&
           a.pronouns.isNull() == b.pronouns.isNull() && a.avatar == b.avatar;
}

// The same entry from a message's author object, which stands in for a missing user object.
UserEntry entry_from_author(const json::Node& author, const QString& author_id) {
    UserEntry e;
    e.username = json::text_or(author, "username", author_id);
    e.discriminator = json::text(author, "discriminator", QStringLiteral("0000"));
    e.display_name = json::text_or(author, "display_name", e.username);
    e.avatar = avatar_of(author);
    return e;
}

// The author id of a message; an author object also gives the user entry it stands for, used when
// the message carries no user object.
QString author_id_of(const json::Node& msg, std::optional<UserEntry>* stand_in) {
    const json::Node* author = msg.find(QLatin1StringView("author"));
    if (author && author->is_object()) {
        const QString id = json::text(*author, "_id", QStringLiteral("Unknown"));
        if (stand_in) *stand_in = entry_from_author(*author, id);
        return id;
    }
    return json::text(msg, "author");
}

}  // namespace

void PelchClient::_on_ready(const QJsonObject& data) {
    _on_ready(json::Document::from_qt(data).root());
}
void PelchClient::_on_message(const QJsonObject& data) {
    _on_message(json::Document::from_qt(data).root());
}
void PelchClient::_on_message_delete(const QJsonObject& data) {
    _on_message_delete(json::Document::from_qt(data).root());
}
void PelchClient::_on_message_react(const QJsonObject& data) {
    _on_message_react(json::Document::from_qt(data).root());
}
void PelchClient::_on_message_unreact(const QJsonObject& data) {
    _on_message_unreact(json::Document::from_qt(data).root());
}
void PelchClient::_on_typing_start(const QJsonObject& data) {
    _on_typing_start(json::Document::from_qt(data).root());
}
void PelchClient::_on_typing_stop(const QJsonObject& data) {
    _on_typing_stop(json::Document::from_qt(data).root());
}

void PelchClient::_on_ready(const json::Node& data) {
    const json::Node::Items& users = json::list(data, "users");
    qsizetype server_count = 0;
    QList<QPair<QString, UserEntry>> seen;
    {
        std::lock_guard lock(state_mutex);
        for (const json::Node& v : users) {
            const json::Node& u = json::as_object(v, "user");
            const QString id = json::text(u, "_id", QString());
            if (!id.isEmpty()) {
                const UserEntry* cached = user_cache.find(id);
                UserEntry e;
                e.username = json::text(u, "username", QStringLiteral("Unknown"));
                e.discriminator = json::text(u, "discriminator", QStringLiteral("0000"));
                e.display_name = json::text_or(u, "display_name", e.username);
                take_avatar(e, u, cached);
                e.pronouns = json::text(u, "pronouns", QString());
                // A Ready after a reconnect brings mostly users the cache and the store have already.
                if (!cached || !same_user(*cached, e)) {
                    seen.append({id, e});
                    user_cache.insert(id, std::move(e));
                }
            }
            if (json::loose_text(u, "relationship") == QLatin1String("User")) my_user_id = id;
        }
        const json::Node::Items& servers_in = json::list(data, "servers");
        server_count = static_cast<qsizetype>(servers_in.size());
        QList<QJsonObject> new_servers;
        new_servers.reserve(server_count);
        for (const json::Node& v : servers_in)
            new_servers.append(json::as_object(v, "server").to_qt().toObject());
        servers = std::move(new_servers);
    }

    _store_users(seen);
    const json::Node::Items& channels = json::list(data, "channels");
    const json::Node::Items& emojis = json::list(data, "emojis");
    ChannelRef prefill;  // the channel this Ready makes current, if it changes
    ChannelRef rejoin;   // or the current one, which may have missed messages while disconnected
    log_line(QStringLiteral("[WS] Servers: %1, Channels: %2, Emojis: %3")
                 .arg(server_count)
                 .arg(channels.size())
                 .arg(emojis.size()));

    {
        std::lock_guard lock(state_mutex);
        server_channels.clear();
        dms.clear();
        for (const json::Node& v : channels) {
            const json::Node& ch = json::as_object(v, "channel");
            const QString id = json::text(ch, "_id");
            if (id.isEmpty()) continue;
            const QString name = json::text(ch, "name");
            // A direct-message channel is labelled by its recipients, so it is listed without a name.
            const bool is_dm = json::loose_text(ch, "channel_type") == QLatin1String("DirectMessage");
            if (name.isEmpty() && !is_dm) continue;
            QJsonObject listed;  // made once, for the lists that keep the channel
            if (!name.isEmpty()) {
                channel_names.insert(id, name);
                const QString server = json::text(ch, "server");
                if (!server.isEmpty()) {
                    listed = ch.to_qt().toObject();
                    server_channels[server].append(listed);
                }
            }
            if (is_dm) dms.append(listed.isEmpty() ? ch.to_qt().toObject() : listed);
        }

        if (!servers.isEmpty() && current_server_id.isEmpty()) {
            const QString server_id = json::text(servers.first(), "_id");
            if (server_id.isEmpty()) throw json::JsonError("the first server has no _id");
            current_server_id = server_id;
            for (const QJsonObject& ch : server_channels.value(server_id)) {
                if (json::loose_text(ch, "channel_type") != QLatin1String("TextChannel")) continue;
                const QString id = json::text(ch, "_id");
                // Messages of a direct message shown until now do not belong to the new channel.
                if (id != current_channel_id) prefill = {id, timeline.restart(id)};
                current_channel_id = id;
                api_url = rest::channel_messages_url(current_channel_id);
                break;
            }
        }
        // A detached list is not at the present anyway: its "show the newest" line asks then.
        if (prefill.channel_id.isEmpty() && !current_channel_id.isEmpty() && !timeline.empty() &&
            !timeline.detached())
            rejoin = {current_channel_id, timeline.generation()};
    }

    if (!prefill.channel_id.isEmpty()) {
        // Handlers run one at a time: nothing of the new channel can be in the list before this.
        if (_show_stored_history(prefill)) post_ui([this] { refresh_messages(); });
        _prefill_channel(prefill);
    } else if (!rejoin.channel_id.isEmpty()) {
        // A Ready after a reconnect: the newest page joins what the list holds when it reaches it,
        // and replaces it otherwise, so what was said meanwhile never shows as a gap.
        _prefill_channel(rejoin);
    }
    post_ui([this] { refresh_ui(); });
}

void PelchClient::_on_message(const json::Node& data) {
    const QString channel = json::text(data, "channel");
    QString me;
    ChannelRef into;
    {
        std::lock_guard lock(state_mutex);
        me = my_user_id;
        if (current_channel_id.isEmpty() || channel != current_channel_id) {
            if (me.isEmpty()) return;
            bool pinged = json::text(data, "content").contains("<@" + me + ">");
            if (!pinged) {
                for (const json::Node& m : json::list(data, "mentions"))
                    pinged = pinged || m.text_view() == me;
            }
            if (!pinged) return;
            QStringList servers_listing;
            for (auto it = server_channels.cbegin(); it != server_channels.cend(); ++it) {
                for (const QJsonObject& ch : *it) {
                    if (ch.value(QLatin1StringView("_id")).toString() == channel) {
                        servers_listing.append(it.key());
                        break;
                    }
                }
            }
            directory.mark_pinged(channel, servers_listing);
            // The user directory is left as it is: only the label is taken from the message.
            std::optional<UserEntry> stand_in;
            const QString author_id = author_id_of(data, &stand_in);
            const json::Node* user = data.find(QLatin1StringView("user"));
            const QString name = user && user->is_object()
                                     ? entry_from_message_user(*user, author_id).display_name
                                 : stand_in ? stand_in->display_name
                                            : get_user_locked(author_id).label();
            const QString text = parse_mentions(json::text(data, "content"), channel_names,
                                                [this](const QString& id) { return get_user_locked(id); });
            post_ui([this, channel, name, text] { _notify_desktop(channel, name, text); });
            return;
        }
        into = {current_channel_id, timeline.generation()};
    }

    const MessageRecord record = convert_message(data, current_time_of_day_label(), into);
    // The user may have chosen another channel while reply previews were fetched.
    if (!timeline.append(into.generation, record)) return;

    _hand_off_new_message();
    // The conversion decided this on the raw text ("<@{my_user_id}>").
    if (record.mentions_me) {
        post_ui([this, name = record.name] { _notify_ping(name); });
        post_ui([this, channel, name = record.name, text = record.content] {
            _notify_desktop(channel, name, text);
        });
    }
}

void PelchClient::_hand_off_new_message() {
    // At a high rate of messages the queue's cost per call counts, and one redraw covers them all: a
    // hand-off that has not run yet will see this message, since it clears the mark before it reads.
    if (_new_message_handoff_queued.exchange(true, std::memory_order_acq_rel)) return;
    post_ui([this] {
        _new_message_handoff_queued.store(false, std::memory_order_release);
        refresh_messages();
        refresh_ui();
    });
}

MessageRecord PelchClient::convert_message(const QJsonObject& msg, const QString& date_str) {
    return convert_message(msg, date_str, current_ref());
}

MessageRecord PelchClient::convert_message(const QJsonObject& msg, const QString& date_str,
                                           const ChannelRef& into, ReplyLookup replies) {
    return convert_message(json::Document::from_qt(msg).root(), date_str, into, replies);
}

MessageRecord PelchClient::convert_message(const json::Node& msg, const QString& date_str,
                                           const ChannelRef& into, ReplyLookup replies) {
    std::optional<UserEntry> stand_in;
    const QString author_id = author_id_of(msg, &stand_in);

    // The user object, or the author object standing in for a missing, null or empty one.
    const json::Node* user = msg.find(QLatin1StringView("user"));
    const json::Node* user_obj = nullptr;
    bool from_stand_in = false;
    if (!is_empty_value(user)) {
        if (user->is_object()) user_obj = user;
    } else {
        from_stand_in = stand_in.has_value();
    }

    MessageRecord record;
    QList<QPair<QString, UserEntry>> seen;
    {
        std::lock_guard lock(state_mutex);
        if (!author_id.isEmpty() && (user_obj || from_stand_in)) {
            const UserEntry* cached = user_cache.find(author_id);
            UserEntry entry = user_obj ? entry_from_message_user(*user_obj, author_id, cached) : *stand_in;
            // An author who sends many messages sends the same user object each time: the cache and
            // the store already have it then.
            if (!cached || !same_user(*cached, entry)) {
                seen.append({author_id, entry});
                user_cache.insert(author_id, std::move(entry));
            }
        }
        record.name = get_user_locked(author_id).label();
        const QString raw = json::text(msg, "content");
        // Decided on the raw text: the rewrite below turns the user's token into a name.
        record.mentions_me = names_user(raw, my_user_id);
        record.content =
            parse_mentions(raw, channel_names, [this](const QString& id) { return get_user_locked(id); });
    }
    _store_users(seen);
    record.msg_id = json::text(msg, "_id");
    record.user_id = author_id;
    record.date_str = date_str;

    ReactionMap reaction_map;
    for (const json::Node& v : json::list(msg, "reactions", json::NullIs::Error)) {
        const json::Node& r = json::as_object(v, "reaction");
        const QString emoji_id = json::text(r, "emoji_id");
        if (emoji_id.isEmpty()) continue;
        QStringList ids;
        for (const json::Node& u : json::list(r, "users", json::NullIs::Error)) {
            const QString id = json::text(json::as_object(u, "reaction user"), "_id");
            if (!id.isEmpty()) ids.append(id);
        }
        reaction_map.insert(emoji_id, ids);
    }
    timeline.put_reactions(into.generation, record.msg_id, reaction_map);
    record.reactions = std::move(reaction_map);

    QList<AttachmentInfo> files;
    for (const json::Node& v : json::list(msg, "attachments", json::NullIs::Error)) {
        if (v.is_object()) {
            files.append(AttachmentInfo{v.to_qt().toObject()});
        } else if (v.is_text()) {
            files.append(AttachmentInfo::from_id(v.text()));
        }
    }
    timeline.put_attachments(into.generation, record.msg_id, files);

    // Previews may go to the network, so no lock is held here.
    for (const json::Node& v : json::list(msg, "replies")) {
        if (!v.is_text()) throw json::JsonError("a reply id is not text");
        const auto preview = replies == ReplyLookup::fetch ? get_reply_preview(into.channel_id, v.text())
                                                           : timeline.reply_preview(v.text());
        if (preview) {
            record.reply_text += QStringLiteral("\n  \u21b3 [%1] %2").arg(preview->first, preview->second);
        }
    }
    return record;
}

std::optional<ReplyPreview> PelchClient::get_reply_preview(const QString& channel, const QString& reply_id) {
    if (const auto cached = timeline.reply_preview(reply_id)) return cached;
    if (channel.isEmpty()) return std::nullopt;

    try {
        const rest::RestResult r = rest::fetch_message(channel, reply_id, _get_headers());
        if (!r.ok) return std::nullopt;
        return _store_reply_preview(reply_id, r.json());
    } catch (const std::exception&) {
        // A preview that cannot be had leaves no trace; the next message that needs it asks again.
        return std::nullopt;
    }
}

ReplyPreview PelchClient::_store_reply_preview(const QString& reply_id, const QJsonObject& message) {
    const json::Document doc = json::Document::from_qt(message);
    const json::Node& msg = doc.root();
    const QString author_id = author_id_of(msg, nullptr);
    const json::Node* user = msg.find(QLatin1StringView("user"));
    const bool has_user = user && user->is_object() && !user->members().empty();
    const UserEntry fetched =
        has_user && !author_id.isEmpty() ? entry_from_message_user(*user, author_id) : UserEntry{};
    const QString preview = first_code_points(json::text(msg, "content"), kReplyPreviewLength);

    QString label;
    {
        std::lock_guard lock(state_mutex);
        if (has_user && !author_id.isEmpty() && !user_cache.contains(author_id))
            user_cache.insert(author_id, fetched);
        label = get_user_locked(author_id).label();
    }
    if (label.isEmpty()) label = author_id;
    if (label.isEmpty()) label = QStringLiteral("Unknown");
    const ReplyPreview pair(label, preview);
    timeline.put_reply_preview(reply_id, pair);
    return pair;
}

void PelchClient::_on_message_delete(const json::Node& data) {
    const QString id = json::text(data, "id");
    if (id.isEmpty()) return;
    timeline.remove(id);
    post_ui([this] { refresh_messages(); });
    post_ui([this] { refresh_ui(); });
}

void PelchClient::_on_message_react(const json::Node& data) {
    const QString id = json::text(data, "id");
    const QString emoji_id = json::text(data, "emoji_id");
    const QString user_id = json::text(data, "user_id");
    if (id.isEmpty() || emoji_id.isEmpty() || user_id.isEmpty()) return;
    timeline.react(id, emoji_id, user_id);
    post_ui([this] { refresh_messages(); });
}

void PelchClient::_on_message_unreact(const json::Node& data) {
    const QString id = json::text(data, "id");
    const QString emoji_id = json::text(data, "emoji_id");
    const QString user_id = json::text(data, "user_id");
    if (id.isEmpty() || emoji_id.isEmpty() || user_id.isEmpty()) return;
    timeline.unreact(id, emoji_id, user_id);
    post_ui([this] { refresh_messages(); });
}

void PelchClient::_on_typing_start(const json::Node& data) {
    const QString channel = json::text(data, "id");
    const QString user = json::text(data, "user");
    if (channel.isEmpty() || user.isEmpty()) return;
    bool is_current = false;
    {
        std::lock_guard lock(state_mutex);
        if (user == my_user_id) return;
        directory.set_typing(channel, user, true);
        is_current = channel == current_channel_id;
    }
    if (is_current) post_ui([this] { update_typing_indicator(); });
}

void PelchClient::_on_typing_stop(const json::Node& data) {
    const QString channel = json::text(data, "id");
    const QString user = json::text(data, "user");
    if (channel.isEmpty() || user.isEmpty()) return;
    bool is_current = false;
    {
        std::lock_guard lock(state_mutex);
        directory.set_typing(channel, user, false);
        is_current = channel == current_channel_id;
    }
    if (is_current) post_ui([this] { update_typing_indicator(); });
}

}  // namespace pelch
