#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

namespace pelch {

// Read and write for the owner only.
inline constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates `path` with its parents; folders it creates are owner-only when `owner_only`. True if it exists.
bool make_dirs(const QString& path, bool owner_only);

// A file that appears under its name whole or not at all: written under a temporary name in the same
// folder and renamed over the final one by `commit` (which replaces an existing file on every
// platform). Dropped without a trace when it is not committed.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path, QFileDevice::Permissions permissions = kOwnerOnly);
    bool is_open() const { return file_.isOpen(); }
    bool write(const char* data, qint64 size);
    bool commit();
    QString error() const { return file_.errorString(); }

private:
    QSaveFile file_;
};

// Writes `data` to `path` through an AtomicFile. Throws std::runtime_error.
void write_file_atomically(const QString& path, const QByteArray& data,
                           QFileDevice::Permissions permissions = kOwnerOnly);

}  // namespace pelch
