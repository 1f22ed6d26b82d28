#include "core/media_listing.h"

#include <QDir>
#include <QDirIterator>

#include <system_error>

namespace pelch {

const QSet<QString>& MediaListing::names(const QString& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto changed = fs::last_write_time(fs::path(dir.toStdU16String()), error);
    if (error) {
        dir_.clear();
        names_.clear();
        return names_;
    }
    if (dir == dir_ && changed == changed_ && listed_at_ - changed_ >= kQuietBeforeListing) return names_;
    listed_at_ = fs::file_time_type::clock::now();
    changed_ = changed;
    dir_ = dir;
    names_.clear();
    QDirIterator it(dir, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        names_.insert(it.fileName());
    }
    return names_;
}

}  // namespace pelch
