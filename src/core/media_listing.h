#pragma once
// The names of the files in the media directory, listed again only when the directory changed.

#include <QSet>
#include <QString>

#include <chrono>
#include <filesystem>

namespace pelch {

// Files come into the media directory by a rename, which always changes the directory's time, so the
// names are listed again only when that time moved. File times may be coarser than the clock: a listing
// is trusted only when the directory had been quiet for a while before it was taken.
class MediaListing {
public:
    // The file names (hidden ones too) in `dir`; empty when it cannot be read. Valid until the next call.
    const QSet<QString>& names(const QString& dir);

private:
    static constexpr std::chrono::milliseconds kQuietBeforeListing{200};
    QString dir_;
    std::filesystem::file_time_type changed_;
    std::filesystem::file_time_type listed_at_;
    QSet<QString> names_;
};

}  // namespace pelch
