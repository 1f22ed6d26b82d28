/*
 * Holds the client's lifetime rules and its small read-only queries. Work posted to the UI thread
 * carries a weak pointer to alive_ and is dropped once the client is gone, so callers may capture
 * the client in it. The queries answer from the directory and the session fields.
 */
#include "client/pelch_client.h"

#include "core/settings.h"
#include "core/shown_name.h"
#include "core/ui_thread.h"
#include "net/pelch_ws.h"
#include "net/rest_api.h"
#include "store/history_store.h"
#include "ui/pelch_ui.h"

namespace pelch {

namespace {
std::atomic<int> live_clients{0};
}  // namespace

PelchClient::PelchClient(std::function<void()> after_logout) : after_logout_(std::move(after_logout)) {
    ++live_clients;
}

int PelchClient::instances() {
    return live_clients;
}

void PelchClient::post_ui(std::function<void()> fn) const {
    // What ui_poster() does, without wrapping the poster itself in a function object per call.
    post_to_ui([alive = std::weak_ptr<const bool>(alive_), fn = std::move(fn)] {
        // Tested when the function runs, not when it is posted. This works only while no strong
        // copy of alive_ outlives the client.
        if (alive.lock()) fn();
    });
}

// The returned function holds the weak pointer but not `this`, so it may be kept and called after
// the client is destroyed.
std::function<void(std::function<void()>)> PelchClient::ui_poster() const {
    return [alive = std::weak_ptr<const bool>(alive_)](std::function<void()> fn) {
        post_to_ui([alive, fn = std::move(fn)] {
            if (alive.lock()) fn();
        });
    };
}

void PelchClient::post_ui_later(int ms, std::function<void()> fn) const {
    post_to_ui_later(ms, [alive = std::weak_ptr<const bool>(alive_), fn = std::move(fn)] {
        if (alive.lock()) fn();
    });
}

PelchClient::~PelchClient() {
    if (ws) ws->stop();
    // No handler runs any more: the store writes what is queued and closes.
    timeline.set_journal(nullptr);
    // The journal holds a shared pointer to the store as well, so it is detached first; otherwise
    // this reset would not release the store.
    history_store.reset();
    --live_clients;
}

UserView PelchClient::get_user(const QString& user_id) const {
    return directory.user_view(user_id);
}

QString PelchClient::_get_status_text() const {
    if (!connected) return QStringLiteral("Disconnected");
    const QString username = shown_name(session_username);
    if (!username.isEmpty()) return QStringLiteral("Connected | %1").arg(username);
    return QStringLiteral("Connected");
}

QString PelchClient::current_channel() const {
    return directory.current_channel();
}

ChannelRef PelchClient::current_ref() const {
    return directory.current_ref();
}

QString PelchClient::api_url() const {
    const QString channel_id = directory.current_channel();
    return channel_id.isEmpty() ? QString() : rest::channel_messages_url(channel_id);
}

// Built from the session as it is now. Requests take the result along as a copy, so their work
// does not read session_token itself.
net::Headers PelchClient::_get_headers() const {
    net::Headers h;
    h.emplace_back("Content-Type", "application/json");
    h.emplace_back("Origin", endpoints().web_origin.toUtf8());
    if (!session_token.isEmpty()) h.emplace_back("X-Session-Token", session_token.toUtf8());
    return h;
}

}  // namespace pelch
