#include "core/settings.h"
#include "update/child_process.h"
#include "update/progress_display.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace pelch::updater {

namespace {

// The paths arrive as arguments only ($1 the download, $2 the executable), each quoted as one word,
// so that no file name can become part of the script.
constexpr char kHelperScript[] =
    "#!/bin/bash\n"
    "sleep 0.5\n"
    "mv -f -- \"$1\" \"$2\"\n"
    "chmod +x -- \"$2\"\n"
    "exec -- \"$2\"\n";

QString errno_text(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// Creates the script exclusively (never through a name someone else put there), owner-only.
QString write_script(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return QString("cannot create %1: %2").arg(path, errno_text(errno));
    // The umask may have taken the execute bit.
    bool ok = ::fchmod(fd, 0700) == 0;
    const char* p = kHelperScript;
    size_t left = sizeof kHelperScript - 1;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    const int saved = errno;
    if (::close(fd) != 0 && ok) return QString("cannot write %1: %2").arg(path, errno_text(errno));
    if (!ok) return QString("cannot write %1: %2").arg(path, errno_text(saved));
    return {};
}

}  // namespace

std::optional<QString> get_binary_path() {
    const UpdateSettings& settings = update_settings();
    if (!settings.packaged) return std::nullopt;
    QString path = settings.executable_path;
    if (path.isEmpty() && QCoreApplication::instance()) path = QCoreApplication::applicationFilePath();
    if (path.isEmpty()) return std::nullopt;
    return QFileInfo(path).absoluteFilePath();
}

void replace_binary_with_helper(const QString& old_path, const QString& new_path) {
    const QString script = QDir::tempPath() + "/pelch_update_" + QString::number(::getpid()) + ".sh";
    QString error = write_script(script);
    if (error.isEmpty()) {
        const std::optional<QString> bash = _find_on_path("bash");
        error = bash ? start_detached(*bash, {script, new_path, old_path})
                     : QString("bash not found on the search path");
    }
    if (!error.isEmpty()) log("Failed to start updater helper: " + error);
}

}  // namespace pelch::updater
