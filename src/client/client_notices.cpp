// The UI-thread side of the event handlers: the typing line and the ping notice.

#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "core/settings.h"
#include "ui/pelch_ui.h"

namespace pelch {

void PelchClient::update_typing_indicator() {
    assert_ui_thread();
    if (!ui) return;
    if (composer_notice_up_) return;  // it ends by asking again
    const QStringList names = directory.typing_labels();
    QString line;
    if (names.size() == 1) {
        line = QStringLiteral("%1 is typing...").arg(names[0]);
    } else if (names.size() == 2) {
        line = QStringLiteral("%1 and %2 are typing...").arg(names[0], names[1]);
    } else if (names.size() > 2) {
        line = QStringLiteral("%1 people are typing...").arg(names.size());
    }
    ui->set_typing_line(line);
}

void PelchClient::_notify_ping(const QString& from_user) {
    assert_ui_thread();
    if (!ui || !ui->is_open()) return;
    // Notices may overlap; only the last one to end puts the window's own title back.
    if (ping_notices_running_++ == 0) title_before_pings_ = ui->title();
    ui->set_title(QStringLiteral("PING from %1!").arg(from_user));
    ui->set_status(QStringLiteral("PING from %1").arg(from_user));
    ui->beep();

    post_ui_later(timing().ping_title_ms, [this] {
        if (--ping_notices_running_ == 0 && ui) ui->set_title(title_before_pings_);
    });
    post_ui_later(timing().ping_status_ms, [this] {
        if (ui) ui->set_status(_get_status_text());
    });
}

}  // namespace pelch
