#include "core/files.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace pelch {

bool make_dirs(const QString& path, bool owner_only) {
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir()) return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !make_dirs(parent, owner_only)) return false;
    const QFileDevice::Permissions owner =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    if (owner_only)
        QDir().mkdir(clean, owner);  // exactly these, whatever the umask
    else
        QDir().mkdir(clean);
    return QFileInfo(clean).isDir();
}

AtomicFile::AtomicFile(const QString& path, QFileDevice::Permissions permissions) : file_(path) {
    if (file_.open(QIODevice::WriteOnly)) file_.setPermissions(permissions);
}

bool AtomicFile::write(const char* data, qint64 size) {
    return file_.isOpen() && file_.write(data, size) == size;
}

bool AtomicFile::commit() {
    return file_.isOpen() && file_.commit();
}

void write_file_atomically(const QString& path, const QByteArray& data,
                           QFileDevice::Permissions permissions) {
    AtomicFile file(path, permissions);
    if (!file.write(data.constData(), data.size()) || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.error().toStdString());
}

}  // namespace pelch
