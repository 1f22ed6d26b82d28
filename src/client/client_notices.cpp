// The UI-thread side of the event handlers: the typing line and the ping notice.

#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "core/settings.h"
#include "ui/pelch_ui.h"

#include <QApplication>

namespace pelch {

void PelchClient::update_typing_indicator() {
    assert_ui_thread();
    if (!ui || !ui->typing_var) return;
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
    ui->typing_var->set(line);
}

void PelchClient::_notify_ping(const QString& from_user) {
    assert_ui_thread();
    if (!ui || !ui->root) return;
    QWidget* window = ui->root;
    // Notices may overlap; only the last one to end puts the window's own title back.
    if (ping_notices_running_++ == 0) title_before_pings_ = window->windowTitle();
    window->setWindowTitle(QStringLiteral("PING from %1!").arg(from_user));
    if (ui->status_var) ui->status_var->set(QStringLiteral("PING from %1").arg(from_user));
    QApplication::beep();

    post_ui_later(timing().ping_title_ms, [this] {
        if (--ping_notices_running_ == 0 && ui && ui->root) ui->root->setWindowTitle(title_before_pings_);
    });
    post_ui_later(timing().ping_status_ms, [this] {
        if (ui && ui->status_var) ui->status_var->set(_get_status_text());
    });
}

}  // namespace pelch
