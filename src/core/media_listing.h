#pragma once
// The names of the files in the media directory, listed again only when the directory changed.

#include <QSet>
#include <QString>

#include <chrono>
#include <filesystem>

namespace pelch {

// Files come into the media directory by a rename, which changes the directory's time, so the names are
// listed again only when that time moved. File times may be coarser than the clock: a listing is trusted
// only when the directory had been quiet for a while before it was taken, and a rename within the same
// tick is told by its writer through note_media_written().
class MediaListing {
public:
    // The file names (hidden ones too) in `dir`; empty when it cannot be read. Valid until the next call.
    const QSet<QString>& names(const QString& dir);
    // Another value each time the names were listed again (they may have changed).
    quint64 version() const { return version_; }

private:
    static constexpr std::chrono::milliseconds kQuietBeforeListing{200};
    QString dir_;
    std::filesystem::file_time_type changed_;
    std::filesystem::file_time_type listed_at_;
    quint64 written_ = 0;  // note_media_written() calls seen by the listing
    QSet<QString> names_;
    quint64 version_ = 0;
};

// Called from any thread by a writer that has just renamed a file into a media directory: every listing
// is taken again at its next use.
void note_media_written();

}  // namespace pelch
