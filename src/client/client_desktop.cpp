// Mentions as desktop notifications, and what activating one does.

#include "client/pelch_client.h"

#include "core/settings.h"
#include "core/ui_thread.h"
#include "desktop/desktop_notifier.h"
#include "ui/pelch_ui.h"

#include <QElapsedTimer>

namespace pelch {

namespace {

// Long messages are cut: a notification is a glance, the window has the rest.
constexpr int kNoticeBodyChars = 200;

qint64 monotonic_ms() {
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

QString channel_id_of(const QJsonObject& channel) {
    return channel.value(QLatin1String("_id")).toString();
}

}  // namespace

void PelchClient::_notify_desktop(const QString& channel_id, const QString& from_user, const QString& text) {
    assert_ui_thread();
    desktop::DesktopNotifier* notifier = desktop::session_notifier();
    if (!notifier || !ui || !ui->root) return;
    // The user is reading that channel: the window's own notice is enough.
    if (ui->root->isActiveWindow() && current_channel() == channel_id) return;
    const qint64 now = monotonic_ms();
    const auto last = desktop_notice_at_.constFind(channel_id);
    if (last != desktop_notice_at_.constEnd() && now - *last < timing().desktop_notice_interval_ms) return;
    desktop_notice_at_.insert(channel_id, now);

    notifier->notify(
        from_user, desktop::DesktopNotifier::shortened(text, kNoticeBodyChars),
        [post = ui_poster(), this, channel_id] { post([this, channel_id] { _show_channel(channel_id); }); });
}

void PelchClient::_show_channel(const QString& channel_id) {
    assert_ui_thread();
    if (!ui || !ui->root) return;
    QWidget* window = ui->root;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();

    // The channel's row in the lists as they are now: its server's channels, or the direct messages
    // below them.
    int server_row = -1;
    int channel_row = -1;
    {
        std::lock_guard lock(state_mutex);
        for (int s = 0; s < servers.size() && channel_row < 0; ++s) {
            const QList<QJsonObject> channels = server_channels.value(channel_id_of(servers[s]));
            for (int c = 0; c < channels.size(); ++c) {
                if (channel_id_of(channels[c]) == channel_id) {
                    server_row = s;
                    channel_row = c;
                    break;
                }
            }
        }
        if (channel_row < 0) {
            for (int d = 0; d < dms.size(); ++d) {
                if (channel_id_of(dms[d]) != channel_id) continue;
                const qsizetype n =
                    current_server_id.isEmpty() ? 0 : server_channels.value(current_server_id).size();
                channel_row = static_cast<int>(n > 0 ? n + 1 + d : d);
                break;
            }
        }
        if (server_row >= 0 && channel_id_of(servers[server_row]) == current_server_id) server_row = -1;
    }
    if (channel_row < 0) return;  // gone from the lists since
    if (server_row >= 0) select_server(server_row);
    if (current_channel() != channel_id) select_channel(channel_row);
}

}  // namespace pelch
