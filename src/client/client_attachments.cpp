// Pending attachments of the composer: added through the file dialog or a paste, shown in the strip
// above the composer with one preview and one remove button each.

#include "client/pelch_client.h"

#include "core/log.h"
#include "core/media_cache.h"
#include "core/ui_thread.h"
#include "desktop/clipboard.h"
#include "net/file_transfer.h"
#include "ui/accessible.h"
#include "ui/attachment_viewer.h"
#include "ui/pelch_ui.h"
#include "ui/theme.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>

namespace pelch {

namespace {

// Previews keep every fourth pixel of every fourth row, whatever the image's size.
constexpr int kPreviewSubsample = 4;

QWidget* preview_for(const QString& path, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, theme::kFieldBg);
    p.setColor(QPalette::WindowText, theme::kText);
    label->setPalette(p);
    QImage image;
    if (!path.isEmpty() && QFileInfo(path).isFile()) image.load(path);
    describe(label, QFileInfo(path).fileName(), QStringLiteral("Attachment that goes with the next message"));
    if (image.isNull()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QStringLiteral("[img]"));
    } else {
        label->setPixmap(QPixmap::fromImage(subsample(image, kPreviewSubsample)));
    }
    return label;
}

// The toolkit's file dialog, window-modal over `parent` without a loop of its own: the choice arrives
// once the dialog has closed, so that the upload does not run under a dialog that looks stuck.
void show_select_file_dialog(QWidget* parent, std::function<void(const QString&)> chosen) {
    auto* dialog = new QFileDialog(parent, QStringLiteral("Select file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(
        dialog, &QFileDialog::fileSelected, parent,
        [chosen = std::move(chosen)](const QString& path) { chosen(path); }, Qt::QueuedConnection);
    dialog->open();
}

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
    if (!ui || !ui->attachment_frame) return;
    QFrame* strip = ui->attachment_frame;
    auto* layout = qobject_cast<QBoxLayout*>(strip->layout());
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Later: the remove button that asked for this rebuild is still in its click handler.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const QString& att_id : ui->attachment_ids) {
        QWidget* preview = preview_for(ui->attachment_paths.value(att_id), strip);
        layout->addSpacing(2);
        layout->addWidget(preview);
        layout->addSpacing(2);

        auto* remove = new QPushButton(QStringLiteral("X"), strip);
        remove->setObjectName(QStringLiteral("remove_attachment"));
        describe(remove, QStringLiteral("Remove attachment"),
                 QStringLiteral("Do not send %1 with the next message")
                     .arg(QFileInfo(ui->attachment_paths.value(att_id)).fileName()));
        theme::apply_remove_button(remove);
        remove->setFixedWidth(2 * remove->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4);
        layout->addSpacing(1);
        layout->addWidget(remove);
        layout->addSpacing(1);
        QObject::connect(remove, &QPushButton::clicked, strip, [this, att_id] { remove_attachment(att_id); });
    }
}

void PelchClient::attach_file() {
    assert_ui_thread();
    if (!ui || !ui->root) return;
    auto chosen = [this, alive = std::weak_ptr<const bool>(alive_)](const QString& path) {
        if (alive.lock() && !path.isEmpty()) add_attachment(path);
    };
    if (open_file_dialog)
        open_file_dialog(ui->root, chosen);
    else
        show_select_file_dialog(ui->root, chosen);
}

void PelchClient::add_attachment(const QString& path) {
    assert_ui_thread();
    try {
        const QString att_id = net::upload_image(path, session_token);
        if (att_id.isEmpty() || !ui) return;
        ui->attachment_ids.append(att_id);
        ui->attachment_paths.insert(att_id, path);
        update_attachment_preview();
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] ") + QString::fromUtf8(e.what()));
    }
}

bool PelchClient::on_paste(QInputEvent*) {
    assert_ui_thread();
    QLineEdit* entry = ui ? ui->input_entry.data() : nullptr;

    if (const std::optional<QString> image = desktop::get_clipboard_image()) {
        try {
            add_attachment(*image);
            if (entry) {
                const int cursor = entry->cursorPosition();
                const QString marker = QStringLiteral("[Image] ");
                entry->setText(marker + entry->text());
                entry->setCursorPosition(cursor + marker.size());
            }
        } catch (const std::exception& e) {
            log_line(QStringLiteral("[ERROR] paste image: ") + QString::fromUtf8(e.what()));
        }
        return true;
    }

    const QString text = desktop::get_clipboard_text().trimmed();
    if (text.isEmpty()) return false;  // the composer pastes as it always does

    QStringList items;
    for (const QString& raw : text.split(line_breaks())) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (names_image_file(line)) {
            add_attachment(line);
            items.append(QStringLiteral("[Image]"));
        } else {
            items.append(line);
        }
    }
    // The paste replaces what was typed: one line of items, ready for more text after it.
    if (entry) entry->setText(items.join(QLatin1Char(' ')) + QLatin1Char(' '));
    return true;
}

void PelchClient::remove_attachment(const QString& att_id) {
    assert_ui_thread();
    if (!ui) return;
    ui->attachment_ids.removeOne(att_id);
    ui->attachment_paths.remove(att_id);
    update_attachment_preview();
}

}  // namespace pelch
