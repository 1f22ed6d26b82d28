#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QSaveFile>
#include <QString>

#include <optional>

namespace pelch {

// Read and write for the owner only.
inline constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates `path` with its parents; folders it creates are owner-only when `owner_only`. True if it exists.
bool make_dirs(const QString& path, bool owner_only);

// The first of `path` and the folders above it up to the program's folder ~/.pelch_client (itself
// included) that is a symbolic link, dangling or not; absent when there is none. Outside that folder
// only `path` itself is looked at. The program's own files are never written through a link: whoever can
// plant one would choose where the service's bytes, or the session token, end up.
std::optional<QString> symbolic_link_on_path(const QString& path);

// `text` with control characters written as \xNN, fit for one log line.
QString printable(const QString& text);

// A file that appears under its name whole or not at all: written under a temporary name in the same
// folder and renamed over the final one by `commit` (which replaces an existing file on every
// platform). Dropped without a trace when it is not committed. A path with a symbolic link on it
// (symbolic_link_on_path) is refused with one "[ERROR] ..." line: the file is not opened.
class AtomicFile {
public:
    explicit AtomicFile(const QString& path, QFileDevice::Permissions permissions = kOwnerOnly);
    bool is_open() const { return file_.isOpen(); }
    bool write(const char* data, qint64 size);
    bool commit();
    QString error() const { return refused_.isEmpty() ? file_.errorString() : refused_; }

private:
    QSaveFile file_;
    QString refused_;
};

// Writes `data` to `path` through an AtomicFile. Throws std::runtime_error.
void write_file_atomically(const QString& path, const QByteArray& data,
                           QFileDevice::Permissions permissions = kOwnerOnly);

}  // namespace pelch
