#include "core/launchable_content.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>

namespace pelch {

namespace {

// Enough for every magic rule of the database that matters here.
constexpr qint64 kHeadSize = 64 * 1024;

// Types (and their subtypes: scripts of every language inherit application/x-executable) that the
// desktop starts, installs or follows rather than shows. Some are aliases of others in some versions
// of the database; they are resolved before the comparison.
const char* const kLaunchable[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-shellscript",
    "application/x-ms-dos-executable",
    "application/x-msdownload",
    "application/vnd.microsoft.portable-executable",
    "application/x-ms-ne-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-desktop",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/x-bat",
    "application/x-msdos-program",
    "text/vbscript",
};

std::optional<QString> launchable(const QMimeDatabase& db, const QMimeType& type) {
    if (!type.isValid()) return std::nullopt;
    for (const char* name : kLaunchable) {
        const QMimeType listed = db.mimeTypeForName(QString::fromLatin1(name));
        const QString listed_name = listed.isValid() ? listed.name() : QString::fromLatin1(name);
        if (type.name() == listed_name || type.inherits(listed_name)) return type.name();
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> launchable_type(const QString& file_name, const QByteArray& head) {
    const QMimeDatabase db;
    if (std::optional<QString> t = launchable(db, db.mimeTypeForData(head))) return t;
    for (const QMimeType& type : db.mimeTypesForFileName(file_name))
        if (std::optional<QString> t = launchable(db, type)) return t;
    return std::nullopt;
}

std::optional<QString> launchable_file_type(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray head = file.read(kHeadSize);
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return launchable_type(QFileInfo(path).fileName(), head);
}

}  // namespace pelch
