// The realtime event handlers and the message conversion. They run on the connection thread: state
// changes go to the directory and the timeline, widget work is posted to the UI thread.

#include "client/pelch_client.h"

#include "core/json_read.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/shown_name.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/rest_api.h"

#include <exception>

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

// The author id of a message; an author object also gives the user entry it stands for, used when
// the message carries no user object.
QString author_id_of(const json::Node& msg, std::optional<UserEntry>* stand_in) {
    const json::Node* author = msg.find(QLatin1StringView("author"));
    if (author && author->is_object()) {
        const QString id = json::text(*author, "_id", QStringLiteral("Unknown"));
        if (stand_in) *stand_in = read_user(*author, UserDefaults::of_author(id));
        return id;
    }
    return json::text(msg, "author");
}

// A text member, or empty for any other kind (ids of servers, which the lists take as they come).
QString text_or_empty(const json::Node& o, QLatin1StringView key) {
    const json::Node* v = o.find(key);
    return v && v->is_text() ? v->text() : QString();
}

ChannelEntry::Kind kind_of(const QString& channel_type) {
    if (channel_type == QLatin1String("TextChannel")) return ChannelEntry::Kind::text;
    if (channel_type == QLatin1String("DirectMessage")) return ChannelEntry::Kind::direct_message;
    return ChannelEntry::Kind::other;
}

// Reads a Ready into `r` in order (users, servers, channels), as far as it can: a member of the wrong
// kind throws json::JsonError, and what was read before it stays in `r`. Users known to `directory`
// lend their avatars (see read_user).
void read_ready(const json::Node& data, Directory::Ready& r, const Directory& directory) {
    const json::Node::Items& users = json::list(data, "users");
    r.users.reserve(static_cast<qsizetype>(users.size()));
    for (const json::Node& v : users) {
        const json::Node& u = json::as_object(v, "user");
        const QString id = json::text(u, "_id", QString());
        if (!id.isEmpty()) {
            const std::optional<UserEntry> cached = directory.user(id);
            r.users.append({id, read_user(u, UserDefaults::of_ready(), cached ? &*cached : nullptr)});
        }
        if (json::loose_text(u, "relationship") == QLatin1String("User")) r.my_user_id = id;
    }

    const json::Node::Items& servers = json::list(data, "servers");
    QList<ServerEntry> server_list;
    server_list.reserve(static_cast<qsizetype>(servers.size()));
    for (const json::Node& v : servers) {
        const json::Node& server = json::as_object(v, "server");
        server_list.append(
            {text_or_empty(server, QLatin1StringView("_id")), json::loose_text(server, "name")});
    }
    r.servers = std::move(server_list);

    const json::Node::Items& channels = json::list(data, "channels");
    const json::Node::Items& emojis = json::list(data, "emojis");
    log_line(QStringLiteral("[WS] Servers: %1, Channels: %2, Emojis: %3")
                 .arg(servers.size())
                 .arg(channels.size())
                 .arg(emojis.size()));

    Directory::Ready::Channels& lists = r.channels.emplace();
    for (const json::Node& v : channels) {
        const json::Node& ch = json::as_object(v, "channel");
        const QString id = json::text(ch, "_id");
        if (id.isEmpty()) continue;
        const QString name = json::text(ch, "name");
        const ChannelEntry::Kind kind = kind_of(json::loose_text(ch, "channel_type"));
        // A direct-message channel is labelled by its recipients, so it is listed without a name.
        const bool is_dm = kind == ChannelEntry::Kind::direct_message;
        if (name.isEmpty() && !is_dm) continue;
        if (!name.isEmpty()) {
            lists.names.append({id, name});
            const QString server = json::text(ch, "server");
            if (!server.isEmpty()) lists.by_server[server].append({id, name, kind});
        }
        if (is_dm) {
            DmEntry dm{id, name, {}};
            const json::Node* recipients = ch.find(QLatin1StringView("recipients"));
            if (recipients && recipients->is_list()) {
                for (const json::Node& u : recipients->items())
                    if (u.is_text()) dm.recipients.append(u.text());
            }
            lists.dms.append(std::move(dm));
        }
    }
    r.complete = true;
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
    Directory::Ready ready;
    std::exception_ptr unreadable;
    try {
        read_ready(data, ready, directory);
    } catch (const json::JsonError&) {
        unreadable = std::current_exception();  // what came before the bad member is taken still
    }
    const Directory::ReadyOutcome outcome = directory.apply_ready(std::move(ready));
    _store_users(outcome.changed_users);
    if (unreadable) std::rethrow_exception(unreadable);
    if (outcome.first_server_without_id) throw json::JsonError("the first server has no _id");

    if (outcome.switch_to) {
        // Messages of a direct message shown until now do not belong to the new channel. Handlers run
        // one at a time: nothing of the new channel can be in the list before its stored messages.
        channel_switch_.to(*outcome.switch_to, outcome.server_id,
                           [this] { post_ui([this] { refresh_messages(); }); });
    } else if (!outcome.current.channel_id.isEmpty() && !timeline.empty() && !timeline.detached()) {
        // A Ready after a reconnect: the newest page joins what the list holds when it reaches it,
        // and replaces it otherwise, so what was said meanwhile never shows as a gap. A detached list
        // is not at the present anyway: its "show the newest" line asks then.
        _prefill_channel(outcome.current);
    }
    post_ui([this] { refresh_ui(); });
}

void PelchClient::_on_message(const json::Node& data) {
    const QString channel = json::text(data, "channel");
    const ChannelRef into = directory.current_ref();
    if (into.channel_id.isEmpty() || channel != into.channel_id) {
        const QString me = directory.my_user_id();
        if (me.isEmpty()) return;
        const QString content = json::text(data, "content");
        bool pinged = content.contains("<@" + me + ">");
        if (!pinged) {
            for (const json::Node& m : json::list(data, "mentions")) pinged = pinged || m.text_view() == me;
        }
        if (!pinged) return;
        directory.mark_pinged(channel);
        // The user directory is left as it is: only the label is taken from the message.
        std::optional<UserEntry> stand_in;
        const QString author_id = author_id_of(data, &stand_in);
        const json::Node* user = data.find(QLatin1StringView("user"));
        const Directory::MessageText shown = directory.message_text(content);
        const QString name =
            user && user->is_object()
                ? shown_name(read_user(*user, UserDefaults::of_message_user(author_id)).display_name)
            : stand_in ? shown_name(stand_in->display_name)
                       : directory.shown_label(author_id);
        post_ui([this, channel, name, text = shown.content] { _notify_desktop(channel, name, text); });
        return;
    }

    RepliesLater later;
    const MessageEntry entry =
        convert_entry(data, current_time_of_day_label(), into, ReplyLookup::fetch, &later);
    const MessageRecord& record = entry.record;
    // The user may have chosen another channel meanwhile.
    if (!timeline.append(into.generation, entry)) return;
    // The next event does not wait for the previews: the reply line follows when they come.
    if (!later.to_fetch.isEmpty()) _fetch_reply_line(into, record.msg_id, later);

    _hand_off_new_message();
    // The conversion decided this on the raw text ("<@{my user id}>").
    if (record.mentions_me) {
        post_ui([this, channel, name = record.name, text = record.content] {
            _notify_ping(name);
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
    MessageEntry entry = convert_entry(msg, date_str, into, replies);
    timeline.put_reactions(into.generation, entry.record.msg_id, entry.record.reactions);
    timeline.put_attachments(into.generation, entry.record.msg_id, entry.attachments);
    return std::move(entry.record);
}

MessageEntry PelchClient::convert_entry(const json::Node& msg, const QString& date_str,
                                        const ChannelRef& into, ReplyLookup replies, RepliesLater* later) {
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
    // The author as the directory holds it once this message is taken in.
    std::optional<UserEntry> author = author_id.isEmpty() ? std::nullopt : directory.user(author_id);
    const bool known_as_said =
        author && user_obj && reads_as(*user_obj, UserDefaults::of_message_user(author_id), *author);
    if (!author_id.isEmpty() && (user_obj || from_stand_in) && !known_as_said) {
        UserEntry entry = user_obj ? read_user(*user_obj, UserDefaults::of_message_user(author_id),
                                               author ? &*author : nullptr)
                                   : *stand_in;
        // An author who sends many messages sends the same user object each time: the directory and
        // the store already have it then.
        if ((!author || !same_user(*author, entry)) && directory.put_user(author_id, entry))
            seen.append({author_id, entry});
        author = std::move(entry);
    }
    // As the lists show the author: cleaned, cut, and told apart from a look-alike.
    record.name = directory.shown_label(author_id);
    const QString raw = json::text(msg, "content");
    // Decided on the raw text: the rewrite turns the user's token into a name.
    Directory::MessageText text = directory.message_text(raw);
    record.mentions_me = text.mentions_me;
    record.content = std::move(text.content);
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
    record.reactions = std::move(reaction_map);

    QList<AttachmentInfo> files;
    for (const json::Node& v : json::list(msg, "attachments", json::NullIs::Error)) {
        if (v.is_object()) {
            files.append(AttachmentInfo{v.to_qt().toObject()});
        } else if (v.is_text()) {
            files.append(AttachmentInfo::from_id(v.text()));
        }
    }

    // Previews may go to the network, so no lock is held here. Only the first few replied-to messages
    // are asked for; the others show only when their preview is known already.
    QStringList named;
    for (const json::Node& v : json::list(msg, "replies")) {
        if (!v.is_text()) throw json::JsonError("a reply id is not text");
        named.append(v.text());
    }
    const QStringList fetched = replies == ReplyLookup::fetch ? reply_ids_to_fetch(named) : QStringList();
    if (later) {
        for (const QString& id : fetched) {
            if (timeline.reply_preview(id) || into.channel_id.isEmpty()) continue;
            if (_failed_previews->recently_failed(into.channel_id + '/' + id)) continue;
            later->to_fetch.append(id);
        }
        if (!later->to_fetch.isEmpty()) later->named = named;
        record.reply_text = cached_reply_text(named);
    } else {
        for (const QString& id : named) {
            const auto preview =
                fetched.contains(id) ? get_reply_preview(into.channel_id, id) : timeline.reply_preview(id);
            if (preview)
                record.reply_text +=
                    QStringLiteral("\n  \u21b3 [%1] %2").arg(preview->first, preview->second);
        }
    }
    return {std::move(record), std::move(files)};
}

QString PelchClient::cached_reply_text(const QStringList& named) const {
    QString text;
    for (const QString& id : named) {
        if (const auto preview = timeline.reply_preview(id))
            text += QStringLiteral("\n  \u21b3 [%1] %2").arg(preview->first, preview->second);
    }
    return text;
}

void PelchClient::_fetch_reply_line(const ChannelRef& into, const QString& msg_id,
                                    const RepliesLater& later) {
    QStringList asked;  // those not on their way already
    {
        std::lock_guard lock(preview_waits_mutex_);
        for (const QString& id : later.to_fetch) {
            const QString key = into.channel_id + '/' + id;
            const bool on_its_way = preview_waits_.contains(key);
            preview_waits_[key].append({into, msg_id, later.named});
            if (!on_its_way) asked.append(id);
        }
    }
    if (asked.isEmpty()) return;
    _request(
        [into, asked, headers = _get_headers(), failed = _failed_previews] {
            QList<QPair<QString, QJsonObject>> fetched;
            for (const QString& id : asked) {
                try {
                    const rest::RestResult r = rest::fetch_message(into.channel_id, id, headers);
                    if (r.ok) {
                        fetched.append({id, r.json()});
                        continue;
                    }
                } catch (const std::exception&) {
                }
                // A preview that could not be had is not asked for again for a while, however many
                // messages name it.
                failed->note_failure(into.channel_id + '/' + id);
            }
            return fetched;
        },
        [this, into, asked](const QList<QPair<QString, QJsonObject>>& fetched) {
            QList<PreviewWait> waiting;
            {
                std::lock_guard lock(preview_waits_mutex_);
                for (const QString& id : asked) waiting += preview_waits_.take(into.channel_id + '/' + id);
            }
            if (!(current_ref() == into)) return;
            for (const auto& [id, msg] : fetched) {
                try {
                    _store_reply_preview(id, msg);
                } catch (const std::exception&) {
                    // A replied-to message of the wrong shape: no line, as when it cannot be fetched.
                    _failed_previews->note_failure(into.channel_id + '/' + id);
                }
            }
            if (fetched.isEmpty()) return;
            bool changed = false;
            for (const PreviewWait& w : waiting) {
                if (w.into == into &&
                    timeline.set_reply_text(into.generation, w.msg_id, cached_reply_text(w.named)))
                    changed = true;
            }
            if (changed) refresh_messages();
        });
}

std::optional<ReplyPreview> PelchClient::get_reply_preview(const QString& channel, const QString& reply_id) {
    if (const auto cached = timeline.reply_preview(reply_id)) return cached;
    if (channel.isEmpty()) return std::nullopt;
    // A preview that could not be had is not asked for again for a while, however many messages name it.
    const QString key = channel + '/' + reply_id;
    if (_failed_previews->recently_failed(key)) return std::nullopt;
    try {
        const rest::RestResult r = rest::fetch_message(channel, reply_id, _get_headers());
        if (r.ok) return _store_reply_preview(reply_id, r.json());
    } catch (const std::exception&) {
    }
    _failed_previews->note_failure(key);
    return std::nullopt;
}

ReplyPreview PelchClient::_store_reply_preview(const QString& reply_id, const QJsonObject& message) {
    return _store_reply_preview(reply_id, json::Document::from_qt(message).root());
}

ReplyPreview PelchClient::_store_reply_preview(const QString& reply_id, const json::Node& msg) {
    const QString author_id = author_id_of(msg, nullptr);
    const json::Node* user = msg.find(QLatin1StringView("user"));
    const bool has_user = user && user->is_object() && !user->members().empty();
    const UserEntry fetched = has_user && !author_id.isEmpty()
                                  ? read_user(*user, UserDefaults::of_message_user(author_id))
                                  : UserEntry{};
    const QString preview = first_code_points(json::text(msg, "content"), kReplyPreviewLength);

    if (has_user && !author_id.isEmpty()) directory.add_missing_users({{author_id, fetched}});
    QString label = directory.shown_label(author_id);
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
    if (user == directory.my_user_id()) return;
    if (directory.set_typing(channel, user, true)) post_ui([this] { update_typing_indicator(); });
}

void PelchClient::_on_typing_stop(const json::Node& data) {
    const QString channel = json::text(data, "id");
    const QString user = json::text(data, "user");
    if (channel.isEmpty() || user.isEmpty()) return;
    if (directory.set_typing(channel, user, false)) post_ui([this] { update_typing_indicator(); });
}

}  // namespace pelch
