#include "desktop/opener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace pelch::desktop {

namespace {

void default_file_opener(const QString& path) {
#ifdef Q_OS_WIN
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
#else
    // Looked up first: QProcess would otherwise report a missing program only through a warning.
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (program.isEmpty()) return;
    QProcess process;
    process.start(program, {path});
    if (process.waitForStarted()) process.waitForFinished(-1);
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
