// The server and channel lists, selection of a server or channel, and logout. UI thread only; what
// the lists show comes from the directory as copies.

#include "client/pelch_client.h"

#include "core/json.h"
#include "core/settings.h"
#include "core/shown_name.h"
#include "core/ui_thread.h"
#include "desktop/clipboard.h"
#include "net/pelch_ws.h"
#include "store/history_store.h"
#include "ui/pelch_ui.h"

namespace pelch {

namespace {

const QString kDmSeparator = QStringLiteral("--- DMs ---");

// "{marker}{n}. {name}{ping}"
QString row_text(bool current, int position, const QString& name, bool pinged) {
    return (current ? QStringLiteral("> ") : QStringLiteral("  ")) + QString::number(position) +
           QStringLiteral(". ") + name + (pinged ? QStringLiteral(" [!] ") : QString());
}

// Servers and server channels show a ping in red before they show being current.
ListRow server_or_channel_row(const QString& name_given, int position, bool current, bool pinged) {
    // Cut before the row is made: a list measures every row's whole text.
    const QString shown = shown_name(name_given);
    const QString name = shown.isEmpty() ? QStringLiteral("Unknown") : shown;
    const ListRow::Look look = pinged    ? ListRow::Look::pinged
                               : current ? ListRow::Look::current
                                         : ListRow::Look::plain;
    return {row_text(current, position, name, pinged), look};
}

}  // namespace

void PelchClient::refresh_ui() {
    assert_ui_thread();
    if (!ui || !ui->has_lists()) return;

    const Directory::Lists lists = directory.lists();
    const QString& server_id = lists.server_id;
    const QString& channel_id = lists.channel_id;

    QList<ListRow> server_rows;
    server_rows.reserve(lists.servers.size());
    for (int i = 0; i < lists.servers.size(); ++i) {
        const ServerEntry& s = lists.servers[i];
        server_rows.append(server_or_channel_row(s.name, i + 1, !server_id.isEmpty() && s.id == server_id,
                                                 lists.pinged_servers.contains(s.id)));
    }

    QList<ListRow> channel_rows;
    channel_rows.reserve(lists.channels.size() + lists.dms.size() + 1);
    for (int i = 0; i < lists.channels.size(); ++i) {
        const ChannelEntry& c = lists.channels[i];
        channel_rows.append(server_or_channel_row(c.name, i + 1, !channel_id.isEmpty() && c.id == channel_id,
                                                  lists.pinged_channels.contains(c.id)));
    }
    if (!lists.dms.isEmpty()) {
        if (!channel_rows.isEmpty()) channel_rows.append({kDmSeparator, ListRow::Look::list_default});
        for (int i = 0; i < lists.dms.size(); ++i) {
            const Directory::ListedDm& dm = lists.dms[i];
            const bool current = !channel_id.isEmpty() && dm.id == channel_id;
            // A pinged direct message carries the mark but not the pinged colours.
            channel_rows.append({row_text(current, i + 1, dm.label, lists.pinged_channels.contains(dm.id)),
                                 current ? ListRow::Look::current : ListRow::Look::plain});
        }
    }
    ui->set_server_rows(server_rows);
    ui->set_channel_rows(channel_rows);

    ui->set_status(_get_status_text());
}

void PelchClient::select_server(int idx) {
    assert_ui_thread();
    const std::optional<Directory::ServerPick> pick = directory.server_at_row(idx);
    if (!pick) return;
    directory.clear_server_ping(pick->server_id);
    // The first text channel becomes current; a server without one leaves the channel as it was.
    _make_current(pick->channel_id, pick->server_id);
}

void PelchClient::select_channel(int idx) {
    assert_ui_thread();
    const std::optional<QString> channel_id = directory.channel_at_row(idx);
    if (!channel_id) return;
    directory.clear_channel_ping(*channel_id);
    _make_current(*channel_id, std::nullopt);
}

void PelchClient::_make_current(const QString& channel_id, const std::optional<QString>& server_id) {
    assert_ui_thread();
    // Each channel keeps what its composer holds; the one that becomes current brings back its own.
    _switch_composer(current_channel(), channel_id);
    channel_switch_.to(channel_id, server_id);
    refresh_ui();
    refresh_messages();
}

void PelchClient::logout() {
    assert_ui_thread();
    connected = false;
    if (ws) {
        json::Object logout_message;
        logout_message.add("type", "Logout");
        ws->send(logout_message);
        ws->stop_async({});  // the "Logout" queued before it goes out first
    }
    // The token given up must not sign the next start in again, and the history read here goes too.
    remove_config();
    timeline.set_journal(nullptr);
    if (history_store) history_store->remove_database();
    desktop::remove_private_temp_dir();  // images pasted in this session
    channel_switch_.to_none();
    timeline.clear_reply_previews();
    // What was typed, answered, edited or attached in any channel goes with the session.
    composer = ComposerState();
    composer_drafts.clear();
    if (ui) ui->set_composer_text(QString());
    if (ui) ui->hide_mention_dropdown();
    _show_reply_line();
    update_attachment_preview();
    refresh_ui();
    refresh_messages();

    // The window stays up a moment showing the emptied lists.
    post_ui_later(timing().logout_close_ms, [this] { _show_login(); });
}

void PelchClient::_show_login() {
    assert_ui_thread();
    // A window the user closed meanwhile has ended the program instead.
    if (!ui || !ui->is_open()) return;
    // Destroyed rather than closed: closing the main window is how the user ends the program.
    ui->close();
    if (after_logout_) after_logout_();
}

void PelchClient::stop_connection(std::function<void()> done) {
    // Holds nothing of this client: the connection thread calls it while the client may be going.
    auto on_ended = [post = ui_poster(), done = std::move(done)]() mutable { post(std::move(done)); };
    if (ws)
        ws->stop_async(std::move(on_ended));
    else
        on_ended();
}

}  // namespace pelch
