#include "desktop/opener.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

#ifndef Q_OS_WIN
#include "core/child_program.h"
#endif

namespace pelch::desktop {

namespace {

void default_file_opener(const QString& path) {
#ifdef Q_OS_WIN
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#else
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) return;
    // What it prints is not ours to show: only whole lines of this program's own reach its output.
    ChildLaunch launch;
    launch.path = program;
    launch.argv0 = QStringLiteral("xdg-open");
    launch.args = {path};
    launch.stdio[0] = launch.stdio[1] = launch.stdio[2] = kStreamNull;
    const pid_t pid = start_child(launch, nullptr);
    if (pid > 0) wait_child(pid, -1);
#endif
}

Opener& file_opener() {
    static Opener opener;
    return opener;
}

}  // namespace

void open_file(const QString& path) {
    try {
        if (file_opener())
            file_opener()(path);
        else
            default_file_opener(path);
    } catch (const std::exception&) {
        // Nothing opens; the user sees no more than that.
    }
}

void set_file_opener(Opener opener) {
    file_opener() = std::move(opener);
}

}  // namespace pelch::desktop
