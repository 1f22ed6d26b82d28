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

}  // namespace

void PelchClient::_notify_desktop(const QString& channel_id, const QString& from_user, const QString& text) {
    assert_ui_thread();
    desktop::DesktopNotifier* notifier = desktop::session_notifier();
    if (!notifier || !ui || !ui->is_open()) return;
    // The user is reading that channel: the window's own notice is enough.
    if (ui->is_active() && current_channel() == channel_id) return;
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
    if (!ui || !ui->is_open()) return;
    ui->bring_to_front();

    // The channel's row in the lists as they are now: its server's channels, or the direct messages
    // below them.
    const std::optional<Directory::Place> place = directory.place_of(channel_id);
    if (!place) return;  // gone from the lists since
    if (place->server_row >= 0) select_server(place->server_row);
    if (current_channel() != channel_id) select_channel(place->channel_row);
}

}  // namespace pelch
