/*
 * Reduces wide images by dropping pixels and shows an image in a window of its own. The window
 * does not reduce what it is given: a caller gets the factor from the image's width, passes it to
 * subsample() and hands over the result.
 */
#include "ui/attachment_viewer.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelch {

int viewer_subsample_factor(int width) {
    // Rounding down can leave the result wider than the limit: 2500 gives 3, and so 834 pixels.
    return width > kViewerMaxWidth ? std::max(1, width / kViewerMaxWidth) : 1;
}

QImage subsample(const QImage& image, int factor) {
    if (factor <= 1 || image.isNull()) return image;
    // Four bytes per pixel, so that rows can be read as QRgb below.
    const QImage src = image.convertToFormat(QImage::Format_ARGB32);
    // Rounded up to keep a last partial step: 2500 by 3 gives 834 columns, the last read from 833
    // * 3 = 2499, still inside the row.
    const int w = (src.width() + factor - 1) / factor;
    const int h = (src.height() + factor - 1) / factor;
    QImage out(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        const auto* in_row = reinterpret_cast<const QRgb*>(src.constScanLine(y * factor));
        auto* out_row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) out_row[x] = in_row[x * factor];
    }
    return out;
}

AttachmentViewer::AttachmentViewer(const QString& att_id, const QImage& image, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    // Closing deletes the window, so it must be created with new, and pointers to it end there.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Attachment - ") + att_id);
    theme::apply_main_window(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    image_label_ = new QLabel(this);
    image_label_->setPixmap(QPixmap::fromImage(image));
    image_label_->setAlignment(Qt::AlignCenter);
    image_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(image_label_, 1);

    close_button_ = new QPushButton(QStringLiteral("Close"), this);
    theme::apply_button(close_button_);
    auto* button_cell = new QVBoxLayout;
    button_cell->setContentsMargins(0, 5, 0, 5);
    button_cell->addWidget(close_button_);
    layout->addLayout(button_cell);
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

}  // namespace pelch
