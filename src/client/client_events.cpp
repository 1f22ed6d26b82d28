// The realtime event handlers and the message conversion. They run on the connection thread: state
// changes happen under state_mutex, widget work is posted to the UI thread.

#include "client/pelch_client.h"

#include "core/json_read.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/rest_api.h"

#include <QJsonArray>

namespace pelch {

namespace {

// A reply preview, stored with the replied-to message's id, keeps this many characters of its text.
constexpr qsizetype kReplyPreviewLength = 50;

// "Missing, null or empty" for a member whose kind the caller looks at afterwards.
bool is_empty_value(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Undefined:
        case QJsonValue::Null:
            return true;
        case QJsonValue::String:
            return v.toString().isEmpty();
        case QJsonValue::Array:
            return v.toArray().isEmpty();
        case QJsonValue::Object:
            return v.toObject().isEmpty();
        case QJsonValue::Bool:
            return !v.toBool();
        case QJsonValue::Double:
            return v.toDouble() == 0;
    }
    return true;
}

std::optional<QJsonValue> avatar_of(const QJsonObject& user) {
    const QJsonValue v = user.value(QLatin1StringView("avatar"));
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return v;
}

// A cache entry from a message's user object (or the stand-in built from its author object).
UserEntry entry_from_message_user(const QJsonObject& user, const QString& author_id) {
    UserEntry e;
    e.username = json::text_or(user, "username", author_id);
    e.discriminator = json::text(user, "discriminator", QStringLiteral("0000"));
    e.display_name = json::text_or(user, "display_name", e.username);
    e.avatar = avatar_of(user);
    e.pronouns = json::text(user, "pronouns", QString());
    return e;
}

// The author id of a message; an author object adds the user object it stands for.
QString author_id_of(const QJsonObject& msg, std::optional<QJsonObject>* stand_in) {
    const QJsonValue author = msg.value(QLatin1StringView("author"));
    if (author.isObject()) {
        const QJsonObject a = author.toObject();
        const QString id = json::text(a, "_id", QStringLiteral("Unknown"));
        if (stand_in) {
            QJsonObject u;
            u.insert("username", json::text_or(a, "username", id));
            u.insert("discriminator", json::text(a, "discriminator", QStringLiteral("0000")));
            u.insert("display_name", json::text_or(a, "display_name", json::text_or(a, "username", id)));
            if (a.contains("avatar")) u.insert("avatar", a.value("avatar"));
            *stand_in = u;
        }
        return id;
    }
    return json::text(msg, "author");
}

}  // namespace

void PelchClient::_on_ready(const QJsonObject& data) {
    const QJsonArray users = json::list(data, "users");
    QJsonArray servers_in;
    QList<QPair<QString, UserEntry>> seen;
    {
        std::lock_guard lock(state_mutex);
        for (const QJsonValue& v : users) {
            const QJsonObject u = json::as_object(v, "user");
            const QString id = json::text(u, "_id", QString());
            if (!id.isEmpty()) {
                UserEntry e;
                e.username = json::text(u, "username", QStringLiteral("Unknown"));
                e.discriminator = json::text(u, "discriminator", QStringLiteral("0000"));
                e.display_name = json::text_or(u, "display_name", e.username);
                e.avatar = avatar_of(u);
                e.pronouns = json::text(u, "pronouns", QString());
                seen.append({id, e});
                user_cache.insert(id, std::move(e));
            }
            if (json::loose_text(u, "relationship") == QLatin1String("User")) my_user_id = id;
        }
        servers_in = json::list(data, "servers");
        QList<QJsonObject> new_servers;
        for (const QJsonValue& v : servers_in) new_servers.append(json::as_object(v, "server"));
        servers = std::move(new_servers);
    }

    _store_users(seen);
    const QJsonArray channels = json::list(data, "channels");
    const QJsonArray emojis = json::list(data, "emojis");
    ChannelRef prefill;  // the channel this Ready makes current, if it changes
    log_line(QStringLiteral("[WS] Servers: %1, Channels: %2, Emojis: %3")
                 .arg(servers_in.size())
                 .arg(channels.size())
                 .arg(emojis.size()));

    {
        std::lock_guard lock(state_mutex);
        server_channels.clear();
        dms.clear();
        for (const QJsonValue& v : channels) {
            const QJsonObject ch = json::as_object(v, "channel");
            const QString id = json::text(ch, "_id");
            if (id.isEmpty()) continue;
            const QString name = json::text(ch, "name");
            // A direct-message channel is labelled by its recipients, so it is listed without a name.
            const bool is_dm = json::loose_text(ch, "channel_type") == QLatin1String("DirectMessage");
            if (name.isEmpty() && !is_dm) continue;
            if (!name.isEmpty()) {
                channel_names.insert(id, name);
                const QString server = json::text(ch, "server");
                if (!server.isEmpty()) server_channels[server].append(ch);
            }
            if (is_dm) dms.append(ch);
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
    }

    if (!prefill.channel_id.isEmpty()) {
        // Handlers run one at a time: nothing of the new channel can be in the list before this.
        if (_show_stored_history(prefill)) post_ui([this] { refresh_messages(); });
        _prefill_channel(prefill);
    }
    post_ui([this] { refresh_ui(); });
}

void PelchClient::_on_message(const QJsonObject& data) {
    const QString channel = json::text(data, "channel");
    QString me;
    ChannelRef into;
    {
        std::lock_guard lock(state_mutex);
        me = my_user_id;
        if (current_channel_id.isEmpty() || channel != current_channel_id) {
            if (me.isEmpty()) return;
            const bool pinged = json::text(data, "content").contains("<@" + me + ">") ||
                                json::list(data, "mentions").contains(QJsonValue(me));
            if (!pinged) return;
            pinged_channels.insert(channel);
            for (auto it = server_channels.cbegin(); it != server_channels.cend(); ++it) {
                for (const QJsonObject& ch : *it) {
                    if (ch.value(QLatin1StringView("_id")).toString() == channel) {
                        pinged_servers.insert(it.key());
                        break;
                    }
                }
            }
            // The user directory is left as it is: only the label is taken from the message.
            std::optional<QJsonObject> stand_in;
            const QString author_id = author_id_of(data, &stand_in);
            const QJsonValue user = data.value("user");
            const QString name = user.isObject()
                                     ? entry_from_message_user(user.toObject(), author_id).display_name
                                 : stand_in ? entry_from_message_user(*stand_in, author_id).display_name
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

    // One hand-off for both, in their order: at a high rate of messages the queue's cost per call counts.
    post_ui([this] {
        refresh_messages();
        refresh_ui();
    });
    // The conversion decided this on the raw text ("<@{my_user_id}>").
    if (record.mentions_me) {
        post_ui([this, name = record.name] { _notify_ping(name); });
        post_ui([this, channel, name = record.name, text = record.content] {
            _notify_desktop(channel, name, text);
        });
    }
}

MessageRecord PelchClient::convert_message(const QJsonObject& msg, const QString& date_str) {
    return convert_message(msg, date_str, current_ref());
}

MessageRecord PelchClient::convert_message(const QJsonObject& msg, const QString& date_str,
                                           const ChannelRef& into, ReplyLookup replies) {
    std::optional<QJsonObject> stand_in;
    const QString author_id = author_id_of(msg, &stand_in);

    std::optional<QJsonObject> user_obj;
    const QJsonValue user = msg.value(QLatin1StringView("user"));
    if (!is_empty_value(user)) {
        if (user.isObject()) user_obj = user.toObject();
    } else if (stand_in) {
        user_obj = stand_in;
    }

    MessageRecord record;
    QList<QPair<QString, UserEntry>> seen;
    {
        std::lock_guard lock(state_mutex);
        if (!author_id.isEmpty() && user_obj) {
            seen.append({author_id, entry_from_message_user(*user_obj, author_id)});
            user_cache.insert(author_id, seen.first().second);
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
    for (const QJsonValue& v : json::list(msg, "reactions", json::NullIs::Error)) {
        const QJsonObject r = json::as_object(v, "reaction");
        const QString emoji_id = json::text(r, "emoji_id");
        if (emoji_id.isEmpty()) continue;
        QStringList ids;
        for (const QJsonValue& u : json::list(r, "users", json::NullIs::Error)) {
            const QString id = json::text(json::as_object(u, "reaction user"), "_id");
            if (!id.isEmpty()) ids.append(id);
        }
        reaction_map.insert(emoji_id, ids);
    }
    timeline.put_reactions(into.generation, record.msg_id, reaction_map);
    record.reactions = std::move(reaction_map);

    QList<AttachmentInfo> files;
    for (const QJsonValue& v : json::list(msg, "attachments", json::NullIs::Error)) {
        if (v.isObject()) {
            files.append(AttachmentInfo{v.toObject()});
        } else if (v.isString()) {
            files.append(AttachmentInfo::from_id(v.toString()));
        }
    }
    timeline.put_attachments(into.generation, record.msg_id, files);

    // Previews may go to the network, so no lock is held here.
    for (const QJsonValue& v : json::list(msg, "replies")) {
        if (!v.isString()) throw json::JsonError("a reply id is not text");
        const auto preview = replies == ReplyLookup::fetch ? get_reply_preview(into.channel_id, v.toString())
                                                           : timeline.reply_preview(v.toString());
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

ReplyPreview PelchClient::_store_reply_preview(const QString& reply_id, const QJsonObject& msg) {
    const QString author_id = author_id_of(msg, nullptr);
    const QJsonValue user = msg.value(QLatin1StringView("user"));
    const bool has_user = user.isObject() && !user.toObject().isEmpty();
    const UserEntry fetched =
        has_user && !author_id.isEmpty() ? entry_from_message_user(user.toObject(), author_id) : UserEntry{};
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

void PelchClient::_on_message_delete(const QJsonObject& data) {
    const QString id = json::text(data, "id");
    if (id.isEmpty()) return;
    timeline.remove(id);
    post_ui([this] { refresh_messages(); });
    post_ui([this] { refresh_ui(); });
}

void PelchClient::_on_message_react(const QJsonObject& data) {
    const QString id = json::text(data, "id");
    const QString emoji_id = json::text(data, "emoji_id");
    const QString user_id = json::text(data, "user_id");
    if (id.isEmpty() || emoji_id.isEmpty() || user_id.isEmpty()) return;
    timeline.react(id, emoji_id, user_id);
    post_ui([this] { refresh_messages(); });
}

void PelchClient::_on_message_unreact(const QJsonObject& data) {
    const QString id = json::text(data, "id");
    const QString emoji_id = json::text(data, "emoji_id");
    const QString user_id = json::text(data, "user_id");
    if (id.isEmpty() || emoji_id.isEmpty() || user_id.isEmpty()) return;
    timeline.unreact(id, emoji_id, user_id);
    post_ui([this] { refresh_messages(); });
}

void PelchClient::_on_typing_start(const QJsonObject& data) {
    const QString channel = json::text(data, "id");
    const QString user = json::text(data, "user");
    if (channel.isEmpty() || user.isEmpty()) return;
    bool is_current = false;
    {
        std::lock_guard lock(state_mutex);
        if (user == my_user_id) return;
        QStringList& typing = typing_users[channel];
        if (!typing.contains(user)) typing.append(user);
        is_current = channel == current_channel_id;
    }
    if (is_current) post_ui([this] { update_typing_indicator(); });
}

void PelchClient::_on_typing_stop(const QJsonObject& data) {
    const QString channel = json::text(data, "id");
    const QString user = json::text(data, "user");
    if (channel.isEmpty() || user.isEmpty()) return;
    bool is_current = false;
    {
        std::lock_guard lock(state_mutex);
        const auto it = typing_users.find(channel);
        if (it != typing_users.end()) it->removeAll(user);
        is_current = channel == current_channel_id;
    }
    if (is_current) post_ui([this] { update_typing_indicator(); });
}

}  // namespace pelch
