#pragma once
// The message view's pictures: custom emoji and inline images, described once per file version
// (size from the file's header) and decoded when painted. Pixels of pictures that have not been
// painted lately are let go once they exceed a budget, and decoded again if they come back into
// sight. UI thread only.

#include "ui/message_plan.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <optional>

namespace pelch {

class ImageCache {
public:
    // Wider inline images are reduced by a whole factor.
    static constexpr int kInlineMaxWidth = 300;
    // Decoded pixels kept for pictures out of sight; about forty inline images of 300 px.
    static constexpr qint64 kBudgetBytes = qint64(16) << 20;
    // Letting go of this much at once hands the memory back to the system.
    static constexpr qint64 kReturnedBytes = qint64(4) << 20;

    // The picture of a file for a screen of `ratio` device pixels per point; absent when the file
    // cannot be read as an image. Looks at the file's time and size on every call.
    std::optional<ShownImage> describe(const QString& path, bool reduced, qreal ratio);

    // The pixels, decoded when they are not held; null when the file no longer decodes. A file version
    // that does not decode is described as no image from then on.
    QImage pixels(const ShownImage& image);
    // How many file versions were found not to decode when painted; plans made before a change of it
    // may show pictures that draw nothing.
    quint64 failures() const { return failures_; }

    // A paint begins: what it draws counts as in sight until the next one.
    void begin_paint() { ++paint_; }
    // Lets go of pixels not drawn by the last paint, least recently drawn first, down to the budget.
    void trim();

    qint64 bytes_held() const { return bytes_; }
    qsizetype images_held() const { return held_.size(); }

private:
    struct Described {
        qint64 version = 0;
        std::optional<ShownImage> shown;
    };
    struct Held {
        QImage image;
        quint64 last_paint = 0;
    };

    QImage decode(const ShownImage& image) const;
    void hold(const QString& key, const QImage& image);

    QHash<QString, Described> described_;  // by path, reduction and ratio
    QHash<QString, Held> held_;            // by ShownImage::key()
    QSet<QString> failed_;                 // by ShownImage::key()
    quint64 failures_ = 0;
    quint64 paint_ = 0;
    qint64 bytes_ = 0;
};

}  // namespace pelch
