#include "core/files.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace pelch {

namespace {
[[noreturn]] void fail(const char* what, const QString& path) {
    throw std::runtime_error(std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno));
}
}  // namespace

bool make_dirs(const QString& path, bool owner_only) {
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir()) return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !make_dirs(parent, owner_only)) return false;
    if (::mkdir(QFile::encodeName(clean).constData(), owner_only ? 0700 : 0777) != 0 && errno != EEXIST)
        return false;
    if (owner_only) ::chmod(QFile::encodeName(clean).constData(), 0700);  // umask may have narrowed or not
    return QFileInfo(clean).isDir();
}

void write_file_atomically(const QString& path, const QByteArray& data, unsigned mode) {
    const QByteArray target = QFile::encodeName(path);
    QByteArray tmp = target + ".tmp-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) fail("cannot create a temporary file for", path);
    bool ok = ::fchmod(fd, mode) == 0;
    const char* p = data.constData();
    qsizetype left = data.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmp.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::unlink(tmp.constData());
        errno = saved;
        fail("cannot write", path);
    }
}

}  // namespace pelch
