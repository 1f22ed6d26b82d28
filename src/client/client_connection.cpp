// The client's side of the event connection: opening it and showing its up/down reports.
#include "client/pelch_client.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "net/pelch_ws.h"
#include "ui/pelch_ui.h"

namespace pelch {

void PelchClient::_connect_ws() {
    if (ui) ui->set_status(QStringLiteral("Connecting..."));

    ws = std::make_unique<PelchWS>(
        endpoints().ws_url, session_token, event_handlers(),
        [this](bool is_connected) { _on_ws_status(is_connected); },
        [](const QString& line) { log_line(line); });
    ws->start();
}

PelchWS::Handlers PelchClient::event_handlers() {
    return {
        {"Ready", [this](const json::Node& data) { _on_ready(data); }},
        {"Message", [this](const json::Node& data) { _on_message(data); }},
        {"MessageDelete", [this](const json::Node& data) { _on_message_delete(data); }},
        {"MessageReact", [this](const json::Node& data) { _on_message_react(data); }},
        {"MessageUnreact", [this](const json::Node& data) { _on_message_unreact(data); }},
        {"ChannelStartTyping", [this](const json::Node& data) { _on_typing_start(data); }},
        {"ChannelStopTyping", [this](const json::Node& data) { _on_typing_stop(data); }},
    };
}

// Connection thread: the flag is set here, the status line on the UI thread.
void PelchClient::_on_ws_status(bool is_connected) {
    connected = is_connected;
    // Live messages after this may not follow those before: some may have come while it was down.
    timeline.link_changed();
    // The stop events of those typing now would come over the lost connection: the line empties.
    if (!is_connected) directory.clear_typing();
    post_ui([this, is_connected] {
        if (ui) ui->set_status(_get_status_text());
        if (!is_connected) update_typing_indicator();
    });
}

}  // namespace pelch
