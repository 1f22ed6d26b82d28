#pragma once
// A small window that shows one decoded image attachment with a "Close" button under it.

#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;

namespace pelch {

// Images wider than this are shown reduced by a whole factor.
inline constexpr int kViewerMaxWidth = 800;

// The whole factor by which an image of `width` pixels is reduced: 1 up to 1599 pixels, then
// width / 800 rounded down.
int viewer_subsample_factor(int width);

// Keeps every `factor`-th pixel of every `factor`-th row, starting with the first.
QImage subsample(const QImage& image, int factor);

class AttachmentViewer : public QWidget {
    Q_OBJECT
public:
    // A top-level window of `parent`, titled "Attachment - {att_id}", showing `image` as given.
    AttachmentViewer(const QString& att_id, const QImage& image, QWidget* parent);

    QLabel* image_label() const { return image_label_; }
    QPushButton* close_button() const { return close_button_; }

private:
    QLabel* image_label_;
    QPushButton* close_button_;
};

}  // namespace pelch
