// Pending attachments of the composer: added through the file dialog or a paste, kept in the composer
// state and shown by the window in the strip above the composer.

#include "client/pelch_client.h"

#include "core/log.h"
#include "core/log_text.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "desktop/clipboard.h"
#include "net/file_transfer.h"
#include "ui/pelch_ui.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace pelch {

namespace {

// Pasted text splits into lines at every kind of line break.
const QRegularExpression& line_breaks() {
    static const QRegularExpression re(
        QStringLiteral("\\r\\n|[\\n\\r\\x{0b}\\x{0c}\\x{1c}\\x{1d}\\x{1e}\\x{85}\\x{2028}\\x{2029}]"));
    return re;
}

// A line names a file to attach when it is an existing regular file with an image name.
bool names_image_file(const QString& line) {
    return QFileInfo(line).isFile() && is_image_path(line);
}

}  // namespace

void PelchClient::update_attachment_preview() {
    assert_ui_thread();
    if (!ui) return;
    ui->show_pending_attachments(composer.pending_attachments(),
                                 [this](const QString& att_id) { remove_attachment(att_id); });
}

void PelchClient::attach_file() {
    assert_ui_thread();
    if (!ui || !ui->is_open()) return;
    auto chosen = [this, alive = std::weak_ptr<const bool>(alive_)](const QString& path) {
        if (alive.lock() && !path.isEmpty()) add_attachment(path);
    };
    ui->choose_file(chosen);
}

bool PelchClient::add_attachment(const QString& path) {
    assert_ui_thread();
    try {
        const QString att_id = net::upload_image(path, session_token);
        if (att_id.isEmpty()) return false;
        composer.add_attachment(att_id, path);
        update_attachment_preview();
        return true;
    } catch (const std::exception& e) {
        const QString reason = net_text(QString::fromUtf8(e.what()));
        log_line(QStringLiteral("[ERROR] ") + reason);
        _show_composer_notice(reason);
    }
    return false;
}

void PelchClient::_show_composer_notice(const QString& text) {
    assert_ui_thread();
    if (!ui) return;
    ui->set_typing_line(text);
    composer_notice_up_ = true;
    const int shown = ++composer_notices_shown_;
    // A later notice keeps the line for its own full time.
    post_ui_later(timing().composer_notice_ms, [this, shown] {
        if (shown != composer_notices_shown_) return;
        composer_notice_up_ = false;
        update_typing_indicator();
    });
}

bool PelchClient::on_paste(QInputEvent*) {
    assert_ui_thread();

    if (const std::optional<QString> image = desktop::get_clipboard_image()) {
        try {
            // Only an image that went up is marked in the text.
            if (add_attachment(*image) && ui && ui->has_composer()) {
                const int cursor = ui->composer_cursor();
                const QString marker = QStringLiteral("[Image] ");
                ui->set_composer_text(marker + ui->composer_text());
                ui->set_composer_cursor(cursor + int(marker.size()));
            }
        } catch (const std::exception& e) {
            log_line(QStringLiteral("[ERROR] paste image: ") + net_text(QString::fromUtf8(e.what())));
        }
        return true;
    }

    const QString text = desktop::get_clipboard_text().trimmed();
    if (text.isEmpty()) return false;  // the composer pastes as it always does

    QStringList items;
    for (const QString& raw : text.split(line_breaks())) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (!names_image_file(line))
            items.append(line);
        else if (add_attachment(line))
            items.append(QStringLiteral("[Image]"));
        // An image whose upload failed leaves nothing: its reason is in the typing line.
    }
    // The paste replaces what was typed: one line of items, ready for more text after it. A paste of
    // nothing but failed images leaves the composer as it was.
    if (ui && !items.isEmpty()) ui->set_composer_text(items.join(QLatin1Char(' ')) + QLatin1Char(' '));
    return true;
}

void PelchClient::remove_attachment(const QString& att_id) {
    assert_ui_thread();
    composer.remove_attachment(att_id);
    update_attachment_preview();
}

}  // namespace pelch
