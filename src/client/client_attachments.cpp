// The strip of pending attachments above the composer: one preview and one remove button each.

#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "ui/attachment_viewer.h"
#include "ui/pelch_ui.h"
#include "ui/theme.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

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
    if (image.isNull())
        label->setText(QStringLiteral("[img]"));
    else
        label->setPixmap(QPixmap::fromImage(subsample(image, kPreviewSubsample)));
    return label;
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
        theme::apply_remove_button(remove);
        remove->setFixedWidth(2 * remove->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4);
        layout->addSpacing(1);
        layout->addWidget(remove);
        layout->addSpacing(1);
        QObject::connect(remove, &QPushButton::clicked, strip, [this, att_id] { remove_attachment(att_id); });
    }
}

void PelchClient::remove_attachment(const QString& att_id) {
    assert_ui_thread();
    if (!ui) return;
    ui->attachment_ids.removeOne(att_id);
    ui->attachment_paths.remove(att_id);
    update_attachment_preview();
}

}  // namespace pelch
