/*
 * Keeps one directory's file names and lists them again when the path, the directory's
 * modification time or the process-wide write counter differs, or when the last listing followed a
 * change too closely.
 */
#include "core/media_listing.h"

#include <QDir>
#include <QDirIterator>

#include <atomic>
#include <system_error>

namespace pelch {

namespace {
std::atomic<quint64> media_writes{0};
}  // namespace

void note_media_written() {
    media_writes.fetch_add(1, std::memory_order_release);
}

const QSet<QString>& MediaListing::names(const QString& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto changed = fs::last_write_time(fs::path(dir.toStdU16String()), error);
    if (error) {
        // The version moves only if something was held before, so repeated failures on the same
        // unreadable directory do not look like new changes.
        if (!dir_.isNull() || !names_.isEmpty()) ++version_;
        dir_.clear();
        names_.clear();
        return names_;
    }
    // Read before the listing: a write that lands while it is taken makes the next call list again.
    const quint64 written = media_writes.load(std::memory_order_acquire);
    // A listing taken 100 ms after the directory's last change falls short of the 200 ms and is
    // not reused, since a later write could carry the same time.
    if (dir == dir_ && changed == changed_ && written == written_ &&
        listed_at_ - changed_ >= kQuietBeforeListing)
        return names_;
    written_ = written;
    listed_at_ = fs::file_time_type::clock::now();
    changed_ = changed;
    dir_ = dir;
    ++version_;
    names_.clear();
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    while (it.hasNext()) {
        it.next();
        names_.insert(it.fileName());
    }
    return names_;
}

}  // namespace pelch
