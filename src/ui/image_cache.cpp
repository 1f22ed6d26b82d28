#include "ui/image_cache.h"

#include "ui/attachment_viewer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace pelch {

namespace {

// Files named in a cache that grows without bound would be a slow leak over a long session.
constexpr qsizetype kDescribedKept = 4096;

// The whole factor by which an inline image of `width` pixels is reduced.
int reduction(int width) {
    return width > ImageCache::kInlineMaxWidth ? width / ImageCache::kInlineMaxWidth : 1;
}

qint64 bytes_of(const QImage& image) {
    return image.sizeInBytes();
}

}  // namespace

QString ShownImage::key() const {
    return QStringLiteral("%1|%2|%3|%4").arg(reduced ? 'm' : 'e').arg(ratio).arg(version).arg(path);
}

std::optional<ShownImage> ImageCache::describe(const QString& path, bool reduced, qreal ratio) {
    const QFileInfo info(path);
    const qint64 version = info.lastModified().toMSecsSinceEpoch() * 1000003 + info.size();
    const QString key = QStringLiteral("%1|%2|%3").arg(reduced ? 'm' : 'e').arg(ratio).arg(path);
    auto it = described_.constFind(key);
    if (it != described_.constEnd() && it->version == version) {
        if (it->shown && failed_.contains(it->shown->key())) return std::nullopt;
        return it->shown;
    }

    if (described_.size() >= kDescribedKept) described_.clear();
    Described d;
    d.version = version;
    QImageReader reader(path);
    QSize size = reader.canRead() ? reader.size() : QSize();
    QImage decoded;
    if (!size.isValid() && reader.canRead()) {
        // A format that does not say its size up front: decode it now, once.
        decoded = reader.read();
        size = decoded.size();
    }
    if (size.isValid() && !size.isEmpty()) {
        ShownImage shown;
        shown.path = path;
        shown.reduced = reduced;
        shown.ratio = ratio;
        shown.version = version;
        const int f = reduced ? reduction(size.width()) : 1;
        shown.size = QSizeF((size.width() + f - 1) / f, (size.height() + f - 1) / f);
        d.shown = shown;
        if (!decoded.isNull()) hold(shown.key(), decode(shown));
    }
    return described_.insert(key, d)->shown;
}

QImage ImageCache::decode(const ShownImage& shown) const {
    QImageReader reader(shown.path);
    QImage image = reader.read();
    if (image.isNull()) return image;
    const int f = shown.reduced ? reduction(image.width()) : 1;
    if (f > 1) {
        // A screen with more pixels per point keeps as many more of the image's pixels, so that the
        // picture stays sharp there.
        image = subsample(image, std::max(1, static_cast<int>(f / shown.ratio)));
    }
    image.setDevicePixelRatio(image.width() / shown.size.width());
    return image;
}

void ImageCache::hold(const QString& key, const QImage& image) {
    auto it = held_.find(key);
    if (it != held_.end()) bytes_ -= bytes_of(it->image);
    held_.insert(key, Held{image, paint_});
    bytes_ += bytes_of(image);
}

QImage ImageCache::pixels(const ShownImage& shown) {
    const QString key = shown.key();
    auto it = held_.find(key);
    if (it == held_.end()) {
        const QImage image = decode(shown);
        if (image.isNull() && !failed_.contains(key)) {
            if (failed_.size() >= kDescribedKept) failed_.clear();
            failed_.insert(key);
            ++failures_;
        }
        hold(key, image);
        it = held_.find(key);
    }
    it->last_paint = paint_;
    return it->image;
}

void ImageCache::trim() {
    if (bytes_ <= kBudgetBytes) return;
    std::vector<std::pair<quint64, QString>> old;
    for (auto it = held_.cbegin(); it != held_.cend(); ++it)
        if (it->last_paint < paint_) old.emplace_back(it->last_paint, it.key());
    std::sort(old.begin(), old.end());
    qint64 freed = 0;
    for (const auto& [painted, key] : old) {
        if (bytes_ <= kBudgetBytes) break;
        const qint64 n = bytes_of(held_.value(key).image);
        bytes_ -= n;
        freed += n;
        held_.remove(key);
    }
#if defined(__GLIBC__)
    // Pictures are large blocks that the allocator would otherwise keep for itself: the memory goes
    // back to the system once they are out of sight.
    if (freed >= kReturnedBytes) malloc_trim(0);
#endif
}

}  // namespace pelch
