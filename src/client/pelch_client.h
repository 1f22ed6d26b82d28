#pragma once
// The client object: everything the running client knows, and the operations on it.
//
// Threads: the UI thread, the connection thread (event handlers, `_on_ws_status`) and short-lived
// workers. What is shared between them lives in objects with a lock of their own: the servers,
// channels, users, selection, typing lists and ping marks in `directory`, the messages of the current
// channel in `timeline`. Neither lock is held while the other is taken or anything else is called.
// Fields marked "UI" are touched on the UI thread only.
//
// Naming: public fields and operations in lower case with underscores; a leading underscore marks an
// operation the client calls on itself rather than one the window or the start-up calls
// (`_do_refresh_messages`); event handlers are `_on_<event>`; private members end in an underscore.
// Operations that touch widgets start with assert_ui_thread().

#include "client/channel_switch.h"
#include "client/channel_timeline.h"
#include "client/composer_state.h"
#include "client/directory.h"
#include "client/records.h"
#include "core/json_doc.h"
#include "core/reply_fetches.h"
#include "net/http.h"
#include "net/request_runner.h"
#include "ui/ui_callbacks.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QInputEvent;

namespace pelch {

class PelchUI;
struct MessagePlan;
struct MessageRendering;
class PelchWS;
namespace json {
class Object;
}
namespace store {
class HistoryStore;
}

class PelchClient {
public:
    // `after_logout` runs on the UI thread once a logout has closed the main window.
    explicit PelchClient(std::function<void()> after_logout = {});
    ~PelchClient();
    // How many clients exist now (tests: a logout must not leave its client behind for good).
    static int instances();
    PelchClient(const PelchClient&) = delete;
    PelchClient& operator=(const PelchClient&) = delete;

    // --- Session and connection -------------------------------------------------------------
    // Set before the main window opens and unchanged while it is open; read from any thread.
    QString session_token;  // null = absent
    QString session_user_id;
    QString session_username;
    std::atomic<bool> connected{false};  // written by the status callback, read anywhere
    std::unique_ptr<PelchWS> ws;         // UI
    std::unique_ptr<PelchUI> ui;         // UI

    // --- Messages of the current channel, with their reactions, attachments and reply previews ---
    ChannelTimeline timeline;
    QList<MessageRecord> messages() const { return timeline.records(); }
    std::optional<ReactionMap> reactions(const QString& msg_id) const {
        return timeline.reactions_of(msg_id);
    }
    std::optional<QList<AttachmentInfo>> attachments(const QString& msg_id) const {
        return timeline.attachments_of(msg_id);
    }

    // --- Local history of the signed-in user --------------------------------------------------------
    // Made by `start` for a session with a user id; null without. Set before the event connection
    // opens and kept until the client goes (a logout only turns it off), so any thread may use it.
    std::shared_ptr<store::HistoryStore> history_store;
    // Opens the store of `session_user_id` and has every change of the message list written to it.
    void _open_history_store();
    // The program ends: what the store has queued is written and its database closed. UI thread.
    void close_history_store();
    // Shows the stored messages of a channel that has just become current (in front of anything that
    // arrived meanwhile) until the service's answer replaces them; true when some were put in. Reads
    // the store on the calling thread.
    bool _show_stored_history(const ChannelRef& ref);
    // A page of older messages from the store, when it knows them to continue the list at `oldest_id`
    // without a hole: put in front at once (true), or nothing (false). Reads the store on the calling
    // thread: a short indexed read.
    bool _older_from_store(const ChannelRef& ref, const QString& oldest_id);
    // The same below the newest held message of a detached list, which attaches again when the page
    // reaches the channel's newest message.
    bool _newer_from_store(const ChannelRef& ref, const QString& newest_id);
    static constexpr int kStoredPageSize = 50;
    // Users learned from the service, for the store.
    void _store_users(const QList<QPair<QString, UserEntry>>& users);

    // --- Servers, channels, users, selection, typing and ping marks (with a lock of their own) -------
    // Made after the timeline: it starts with the timeline's first generation.
    Directory directory{ChannelRef{QString(), timeline.generation()}};

    // --- Composer and view bookkeeping (UI) -----------------------------------------------------
    // The shown channel's reply target, edit target and pending attachments; its text is the window's.
    ComposerState composer;
    // The composers of the other channels, text included, kept while another channel is shown.
    ComposerDrafts composer_drafts;
    // The shown composer goes to `from`'s draft and `to`'s draft (or an empty one) is shown instead.
    void _switch_composer(const QString& from, const QString& to);
    // The reply line as the composer's state says: the reply target, else the pending edit, else empty.
    void _show_reply_line();
    // A short notice about the composer in the typing line, which then shows who is typing again.
    void _show_composer_notice(const QString& text);
    // A page of older messages is on its way for _loading_older_ref (UI thread).
    bool _loading_older = false;
    ChannelRef _loading_older_ref;
    // Where the service has shown a channel's start: an empty page of older messages in front of
    // `first_id` in that channel (and generation).
    struct HistoryStart {
        ChannelRef ref;
        QString first_id;
    };
    std::optional<HistoryStart> _history_start;
    // The list begins with the current channel's first message.
    bool _at_history_start() const;
    // The channel's newest page is on its way for a list that lost its newest messages (UI thread).
    std::optional<ChannelRef> _asking_newest;
    bool _refresh_pending = false;
    int _message_counter = 0;
    // A new-message hand-off is queued and has not run yet (any thread).
    std::atomic<bool> _new_message_handoff_queued{false};

    // Runs `fn` on the UI thread unless this client has been destroyed by then. Call from any thread
    // while the client exists; callbacks already queued when it goes are dropped.
    void post_ui(std::function<void()> fn) const;
    void post_ui_later(int ms, std::function<void()> fn) const;
    // post_ui for work that may end after this client: the function returned may be called from any
    // thread at any time; what it posts runs only while this client lives.
    std::function<void(std::function<void()>)> ui_poster() const;
    // Runs `work` on a worker of the request runner and then `done` with what it returned, on the UI thread,
    // unless the client is gone by then. `work` gets copies only; it must not touch the client. `lane`: after
    // the earlier work of that lane of this client.
    enum class Lane { none, mutations, searches };
    template <class Work, class Done>
    void _request(Work work, Done done, Lane lane = Lane::none);

    // --- Lookups -----------------------------------------------------------------------------
    UserView get_user(const QString& user_id) const;
    QString _get_status_text() const;
    QString current_channel() const;
    // The current channel with the timeline generation its content belongs to.
    ChannelRef current_ref() const;
    // Where messages of the current channel are posted; empty without a current channel.
    QString api_url() const;
    net::Headers _get_headers() const;

    // --- Session file and start-up -----------------------------------------------------------
    void load_config();
    void save_config();
    void remove_config();  // logout: the next start asks for a login again
    // Builds and shows the main window and schedules _connect_ws; the application's loop runs it.
    void start();
    UiCallbacks window_callbacks();  // the main window's callbacks into this client

    // --- Event connection --------------------------------------------------------------------
    void _connect_ws();
    void _on_ws_status(bool is_connected);
    // Event type -> handler, in the order the connection looks them up.
    std::vector<std::pair<QString, std::function<void(const json::Node&)>>> event_handlers();

    // --- Event handlers (connection thread) --------------------------------------------------
    // Each takes the decoded event; the overloads for Qt's type (tests, tools) decode its text again.
    void _on_ready(const json::Node& data);
    void _on_message(const json::Node& data);
    void _on_message_delete(const json::Node& data);
    void _on_message_react(const json::Node& data);
    void _on_message_unreact(const json::Node& data);
    void _on_typing_start(const json::Node& data);
    void _on_typing_stop(const json::Node& data);
    void _on_ready(const QJsonObject& data);
    void _on_message(const QJsonObject& data);
    void _on_message_delete(const QJsonObject& data);
    void _on_message_react(const QJsonObject& data);
    void _on_message_unreact(const QJsonObject& data);
    void _on_typing_start(const QJsonObject& data);
    void _on_typing_stop(const QJsonObject& data);
    // Where the conversion takes reply previews from: the cache, then the service; or the cache alone
    // (on the UI thread, for messages whose previews a worker fetched beforehand).
    enum class ReplyLookup { fetch, cached_only };
    // The message conversion for the content of `into`; throws json::JsonError for a member of the
    // wrong kind. Without `into`: for the current channel. The message's reactions and attachments
    // become the timeline's side entries for it.
    MessageRecord convert_message(const json::Node& msg, const QString& date_str, const ChannelRef& into,
                                  ReplyLookup replies = ReplyLookup::fetch);
    MessageRecord convert_message(const QJsonObject& msg, const QString& date_str, const ChannelRef& into,
                                  ReplyLookup replies = ReplyLookup::fetch);
    MessageRecord convert_message(const QJsonObject& msg, const QString& date_str);
    // The same conversion with the message's attachments, leaving the timeline as it is: the caller
    // hands the whole entry on (ChannelTimeline::append).
    // With `later` (live messages), previews that would have to be fetched are not: the record shows
    // the cached ones, and `later` says what to fetch for the rest (_fetch_reply_line).
    struct RepliesLater {
        QStringList named;     // every replied-to id, in the order the message names them
        QStringList to_fetch;  // those to ask the service for
    };
    MessageEntry convert_entry(const json::Node& msg, const QString& date_str, const ChannelRef& into,
                               ReplyLookup replies = ReplyLookup::fetch, RepliesLater* later = nullptr);
    // The previews of a live message taken in without them are fetched on the request runner; when
    // they come, the message's reply line shows them (a new revision of it). No line for a failed one.
    void _fetch_reply_line(const ChannelRef& into, const QString& msg_id, const RepliesLater& later);
    // The reply lines of the previews cached for these ids, in this order.
    QString cached_reply_text(const QStringList& named) const;
    // The preview of a message of `channel_id`; cached for later conversions.
    std::optional<ReplyPreview> get_reply_preview(const QString& channel_id, const QString& reply_id);
    // Replied-to messages that could not be had lately, by "{channel}/{id}"; shared with the history
    // workers, which may outlive the client.
    std::shared_ptr<FailedLookups> _failed_previews = std::make_shared<FailedLookups>();
    // Caches the preview of a fetched replied-to message (and its author, when unknown) and gives it;
    // throws json::JsonError for a member of the wrong kind.
    ReplyPreview _store_reply_preview(const QString& reply_id, const QJsonObject& msg);
    ReplyPreview _store_reply_preview(const QString& reply_id, const json::Node& msg);

    // --- UI-thread hooks ---------------------------------------------------------------------
    void update_typing_indicator();
    void _notify_ping(const QString& from_user);
    // A mention of the user in `channel_id` as a desktop notification, unless the user is looking at
    // that channel or the channel had one moments ago (client_desktop.cpp).
    void _notify_desktop(const QString& channel_id, const QString& from_user, const QString& text);
    // Activating that notification: the main window comes up with the channel selected.
    void _show_channel(const QString& channel_id);
    void refresh_ui();
    void refresh_messages();
    // The redraw now rather than after the merge delay: for a change the user asked for and waits on.
    void refresh_messages_now();
    // From any thread after a message went into the timeline: refresh_messages and refresh_ui on the
    // UI thread, once for all messages that arrive before that hand-off runs.
    void _hand_off_new_message();

    // --- Message view rendering (UI thread) ----------------------------------------------------
    void _do_refresh_messages();
    bool _is_user_at_bottom() const;
    // The redraw's planning steps: each appends its part of one message to the message's plan.
    void render_content(MessagePlan& plan, const QString& text);  // may start emoji downloads
    // The attachments of message plan.msg_id, as the timeline gave them.
    void render_attachments(MessagePlan& plan, const QList<AttachmentInfo>& attachments);
    void _render_media(MessagePlan& plan, const QString& path, const QString& content_type,
                       const QString& filename);
    // The emoji identifiers whose downloads have not ended (a copy).
    QSet<QString> _downloading_emojis() const;

    // --- History of the current channel ----------------------------------------------------------
    // The window's on_scroll_up: a page of older messages in front of the list. From the local store
    // when it holds them without a hole (drawn at once); otherwise ten from the service, fetched with
    // their reply previews on the request runner and put in front when they arrive if their channel is
    // still current then. One page at a time per channel; none once the channel's start is known.
    // UI thread.
    void load_older_messages();
    // The view's wheel turned down at the bottom of a list detached from the present: the messages
    // after its newest from the local store when it holds them without a hole (drawn at once), else
    // the channel's newest page, as a channel that becomes current gets it. The top message keeps its
    // pixel either way. UI thread.
    void load_newer_messages();
    // A list detached from the present by older pages gets the channel's newest page again, and the
    // view goes to its end. UI thread.
    void _jump_to_newest();
    // Asks for the current channel's newest page for a detached list, once until it has come.
    void _ask_newest_page();
    // A channel that has just become current gets its newest messages, fetched on the request runner and
    // put in the list when they arrive if `ref` is still current then. Any thread.
    void _prefill_channel(const ChannelRef& ref);

    // --- Navigation and logout (UI thread) ---------------------------------------------------
    void select_server(int idx);   // row of the server list
    void select_channel(int idx);  // row of the channel list (server channels, separator, DMs)
    // What both selections end with: the timeline starts over for `channel_id`, the directory takes it
    // (and `server_id`, when given) as current, and the channel's stored and newest messages are asked
    // for.
    void _make_current(const QString& channel_id, const std::optional<QString>& server_id);
    void logout();
    void _show_login();  // closes the main window and hands over to `after_logout`
    // Ends the event connection without waiting; `done` runs on the UI thread once its thread has
    // ended (at once without one). The client may be destroyed from then on without blocking.
    void stop_connection(std::function<void()> done);

    // --- Sending, commands and editing (UI thread) ---------------------------------------------
    // The composer's submission: a command, a search, an image path to upload, an edit or a new message.
    void send_text(const QString& text);
    // Uploads the submission's image path (if any) and posts the message to `api_url()`, on the request
    // runner after the earlier mutations; dropped without a channel. When the service does not take
    // it, `unsent` goes back into the composer (_put_back_unsent).
    void send_message(const Submission& submission, const UnsentSubmission& unsent);
    // A submission that failed returns (text, reply target, pending attachments) to an empty composer
    // while its channel is still current.
    void _put_back_unsent(const UnsentSubmission& unsent);

    // --- Composer attachments and pasting (UI thread) -------------------------------------------
    // The Attach button: the "Select file" dialog, then add_attachment with the chosen file.
    void attach_file();
    // Uploads the file (blocking) and makes it a pending attachment; true when it did. A failure is
    // logged and its reason shown for a while in the typing line.
    bool add_attachment(const QString& path);
    // Control+V or a right-click in the composer. True when the paste was handled here and the
    // composer's own handling must not run.
    bool on_paste(QInputEvent* event);
    // Has the window show the composer's pending attachments in the strip above it.
    void update_attachment_preview();
    void remove_attachment(const QString& att_id);

    // --- Message actions (UI thread) ------------------------------------------------------------
    // The emoji the picker offers, in order.
    static const QStringList common_emojis;
    void _on_context_menu(const QString& msg_id, int x, int y);
    void _open_react_picker(const QString& msg_id, int x, int y);
    void _start_reply(const QString& msg_id);
    // Escape in the composer or a click on the reply line: a pending edit is left (the composer gets
    // back what it held before it), else the reply ends.
    void _cancel_reply();
    void _start_edit(const QString& msg_id);
    void _delete_message(const QString& msg_id);
    void _do_react(const QString& msg_id, const QString& emoji);

    // --- Mention completion (UI thread) ------------------------------------------------------------
    // The users other than this one whose shown name contains `query` (any case), by label; at most 20.
    QList<MentionCandidate> _on_mention_query(const QString& query) const;
    // Replaces the composer's text from its last "@" on by the user's token and a blank.
    void insert_mention(const QString& user_id, const QString& username);

    // --- Viewer, profile and search windows (UI thread) ----------------------------------------
    void _open_attachment(const QString& att_id, const std::optional<QString>& att_path);
    void _show_user_profile(const QString& user_id);
    void open_search(const QString& query);
    void _run_search(const QString& query);  // the search window's action: in the current channel

    // --- Media (UI thread) ---------------------------------------------------------------------
    // Downloads an attachment into the media directory as "att_{att_id}{ext}" (no cache lookup);
    // absent on any failure. Blocks for the transfer.
    std::optional<QString> _download_attachment_sync(const QString& att_id);

private:
    MessageRendering& rendering();
    // Made after the timeline and the directory it switches.
    ChannelSwitch channel_switch_{timeline,
                                  directory,
                                  {[this](const ChannelRef& ref) { return _show_stored_history(ref); },
                                   [this](const ChannelRef& ref) { _prefill_channel(ref); }}};
    std::function<void()> after_logout_;
    // Expires with the client; queued UI callbacks check it before touching the client.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    int ping_notices_running_ = 0;              // UI: overlapping ping notices
    int composer_notices_shown_ = 0;            // UI: composer notices given to the typing line
    bool composer_notice_up_ = false;           // UI: the typing line shows the newest of them
    QString title_before_pings_;                // UI: the window's own title while notices run
    QHash<QString, qint64> desktop_notice_at_;  // UI: channel id -> when its last notification went out
    // What the message view shows and how it was drawn, and the emoji downloads (client_render.cpp).
    std::shared_ptr<MessageRendering> rendering_;
    // Send, edit, delete and react, one after the other in the order the user made them.
    net::RequestRunner::Lane mutations_;
    net::RequestRunner::Lane searches_;
    // Live messages whose reply line waits for a preview on its way, by "{channel}/{id}": a preview
    // is asked for once however many messages name it meanwhile. Connection and UI thread.
    struct PreviewWait {
        ChannelRef into;
        QString msg_id;
        QStringList named;
    };
    std::mutex preview_waits_mutex_;
    QHash<QString, QList<PreviewWait>> preview_waits_;
};

template <class Work, class Done>
void PelchClient::_request(Work work, Done done, Lane lane) {
    auto task = [work = std::move(work), done = std::move(done),
                 post = ui_poster()](net::RequestRunner::Hold hold) mutable {
        // What the work holds goes here, before its result is handed on: its texts may share their
        // data with the UI thread's, which may free them once the result has been handled.
        auto result = [&] {
            Work w = std::move(work);
            return std::make_shared<decltype(w())>(w());
        }();
        post([done = std::move(done), result, hold = std::move(hold)] { done(std::move(*result)); });
    };
    if (lane == Lane::none)
        net::RequestRunner::submit(std::move(task));
    else
        net::RequestRunner::submit(lane == Lane::mutations ? mutations_ : searches_, std::move(task));
}

}  // namespace pelch
