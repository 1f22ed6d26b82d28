// The server and channel lists, selection of a server or channel, and logout. UI thread only; the
// shared containers are read and written under state_mutex, the widgets outside it.

#include "client/pelch_client.h"

#include "core/json.h"
#include "core/json_read.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "desktop/clipboard.h"
#include "net/pelch_ws.h"
#include "net/rest_api.h"
#include "store/history_store.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"

namespace pelch {

namespace {

const QString kDmSeparator = QStringLiteral("--- DMs ---");

QString id_of(const QJsonObject& o) {
    return o.value(QLatin1String("_id")).toString();
}

// "{marker}{n}. {name}{ping}"
QString row_text(bool current, int position, const QString& name, bool pinged) {
    return (current ? QStringLiteral("> ") : QStringLiteral("  ")) + QString::number(position) +
           QStringLiteral(". ") + name + (pinged ? QStringLiteral(" [!] ") : QString());
}

// Servers and server channels show a ping in red before they show being current.
ListRow server_or_channel_row(const QJsonObject& o, int position, bool current, bool pinged) {
    const QString name = json::loose_text(o, "name", QStringLiteral("Unknown"));
    const ListRow::Look look = pinged    ? ListRow::Look::pinged
                               : current ? ListRow::Look::current
                                         : ListRow::Look::plain;
    return {row_text(current, position, name, pinged), look};
}

}  // namespace

void PelchClient::refresh_ui() {
    assert_ui_thread();
    if (!ui || !ui->server_listbox || !ui->channel_listbox) return;

    QList<QJsonObject> server_list, channel_list, dm_list;
    QString server_id, channel_id;
    {
        std::lock_guard lock(state_mutex);
        server_list = servers;
        if (!current_server_id.isEmpty()) channel_list = server_channels.value(current_server_id);
        dm_list = dms;
        server_id = current_server_id;
        channel_id = current_channel_id;
    }
    const QSet<QString> servers_pinged = directory.pinged_servers();
    const QSet<QString> channels_pinged = directory.pinged_channels();
    QStringList dm_names;
    for (const QJsonObject& dm : dm_list) dm_names.append(_get_dm_name(dm));  // takes the lock itself

    QList<ListRow> server_rows;
    server_rows.reserve(server_list.size());
    for (int i = 0; i < server_list.size(); ++i) {
        const QString id = id_of(server_list[i]);
        server_rows.append(server_or_channel_row(
            server_list[i], i + 1, !server_id.isEmpty() && id == server_id, servers_pinged.contains(id)));
    }

    QList<ListRow> channel_rows;
    channel_rows.reserve(channel_list.size() + dm_list.size() + 1);
    for (int i = 0; i < channel_list.size(); ++i) {
        const QString id = id_of(channel_list[i]);
        channel_rows.append(server_or_channel_row(
            channel_list[i], i + 1, !channel_id.isEmpty() && id == channel_id, channels_pinged.contains(id)));
    }
    if (!dm_list.isEmpty()) {
        if (!channel_rows.isEmpty()) channel_rows.append({kDmSeparator, ListRow::Look::list_default});
        for (int i = 0; i < dm_list.size(); ++i) {
            const QString id = id_of(dm_list[i]);
            const bool current = !channel_id.isEmpty() && id == channel_id;
            // A pinged direct message carries the mark but not the pinged colours.
            channel_rows.append({row_text(current, i + 1, dm_names[i], channels_pinged.contains(id)),
                                 current ? ListRow::Look::current : ListRow::Look::plain});
        }
    }
    ui->set_server_rows(server_rows);
    ui->set_channel_rows(channel_rows);

    if (ui->status_var) ui->status_var->set(_get_status_text());
}

void PelchClient::select_server(int idx) {
    assert_ui_thread();
    ChannelRef shown;
    {
        std::lock_guard lock(state_mutex);
        if (idx < 0 || idx >= servers.size()) return;
        const QString server_id = id_of(servers[idx]);
        current_server_id = server_id;
        directory.clear_server_ping(server_id);
        // The first text channel becomes current; a server without one leaves the channel as it was.
        for (const QJsonObject& channel : server_channels.value(server_id)) {
            if (channel.value(QLatin1String("channel_type")).toString() == QLatin1String("TextChannel")) {
                current_channel_id = id_of(channel);
                api_url = rest::channel_messages_url(current_channel_id);
                break;
            }
        }
        shown = {current_channel_id, timeline.restart(current_channel_id)};
    }
    _show_stored_history(shown);
    _prefill_channel(shown);
    refresh_ui();
    refresh_messages();
}

void PelchClient::select_channel(int idx) {
    assert_ui_thread();
    ChannelRef shown;
    {
        std::lock_guard lock(state_mutex);
        const bool has_server = !current_server_id.isEmpty();
        const QList<QJsonObject> channels =
            has_server ? server_channels.value(current_server_id) : QList<QJsonObject>();
        const qsizetype n = channels.size();
        const qsizetype m = dms.size();
        QJsonObject chosen;
        if (has_server && idx >= 0 && idx < n) {
            chosen = channels[idx];
        } else {
            // With both blocks present the separator row sits between them.
            const qsizetype k = (n > 0 && m > 0) ? idx - n - 1 : idx;
            if (idx < 0 || k < 0 || k >= m) return;
            chosen = dms[k];
        }
        current_channel_id = id_of(chosen);
        directory.clear_channel_ping(current_channel_id);
        api_url = rest::channel_messages_url(current_channel_id);
        shown = {current_channel_id, timeline.restart(current_channel_id)};
    }
    _show_stored_history(shown);
    _prefill_channel(shown);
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
    {
        std::lock_guard lock(state_mutex);
        servers.clear();
        server_channels.clear();
        channel_names.clear();
        timeline.restart();
        timeline.clear_reply_previews();
        current_server_id = QString();
        current_channel_id = QString();
        user_cache.clear();
        directory.clear();
    }
    refresh_ui();
    refresh_messages();

    // The window stays up a moment showing the emptied lists.
    post_ui_later(timing().logout_close_ms, [this] { _show_login(); });
}

void PelchClient::_show_login() {
    assert_ui_thread();
    // A window the user closed meanwhile has ended the program instead.
    if (!ui || !ui->root) return;
    // Destroyed rather than closed: closing the main window is how the user ends the program.
    delete ui->root.data();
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
