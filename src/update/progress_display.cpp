/*
 * Runs an update task while showing its progress through an outside dialog program or as one
 * terminal line. A display calls the task itself and hands it a callback; each report the task
 * makes goes through that callback to the screen, and a false answer tells the task to stop. The
 * dialog displays share one runner that writes to the program's standard input and differ only in
 * arguments and line order. The result returned is the task's own, or false when no dialog could
 * be started.
 */
#include "update/progress_display.h"

#include "update/child_process.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>

namespace pelch::updater {

namespace {

// How long a progress dialog may take to go away once its input was closed.
constexpr int kDialogExitWaitMs = 120000;

// Runs the task while a dialog program shows its reports, fed line by line on its input.
bool run_under_dialog(const QString& program, const QStringList& args, bool percent_first,
                      const UpdateTask& task) {
    // Both failures here come before the task is called, so false then means that nothing was
    // downloaded.
    const std::optional<QString> path = _find_on_path(program);
    DialogProcess dialog;
    if (!path || !dialog.start(*path, args)) return false;
    // Once a write has failed this stays false, so a task that reports again is refused at once.
    bool taking = true;
    const bool ok = task([&](const UpdateProgress& p) {
        if (!taking) return false;
        const QByteArray text = "# " + p.text.toUtf8() + '\n';
        const QByteArray percent = QByteArray::number(progress_percent(p)) + '\n';
        taking = dialog.write(percent_first ? percent + text : text + percent);
        return taking;
    });
    // The end of input tells the dialog that no more reports follow. The wait is bounded to 120
    // seconds, and its outcome does not change the result.
    dialog.close_input();
    dialog.wait(kDialogExitWaitMs);
    return ok;
}

}  // namespace

int progress_percent(const UpdateProgress& p) {
    const double fraction =
        static_cast<double>(p.downloaded) / static_cast<double>(std::max<qint64>(p.total_bytes, 1));
    // The cast drops the fraction, so 999999 of 1000000 gives 99, not 100; zenity's --auto-close
    // closes the dialog at 100.
    return static_cast<int>(fraction * 100);
}

QString megabytes(qint64 bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

std::optional<QString> _find_on_path(const QString& cmd) {
    // Folders are tried in PATH order and the first match wins. Empty entries are skipped, and an
    // unset PATH gives no folders at all.
    const QStringList dirs = qEnvironmentVariable("PATH").split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& dir : dirs) {
        const QFileInfo candidate(QDir(dir), cmd);
        if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
    }
    return std::nullopt;
}

bool run_with_progress(const UpdateTask& func) {
#if defined(Q_OS_LINUX)
    if (_find_on_path("zenity")) return _show_progress_zenity(func);
    if (_find_on_path("kdialog")) return _show_progress_kdialog(func);
    return _show_progress_window(func);
#elif defined(Q_OS_WIN)
    return _show_progress_window(func);
#else
    return _show_progress_text(func);
#endif
}

bool _show_progress_zenity(const UpdateTask& task) {
    const QStringList args = {"--progress",
                              QString("--title=") + kProgressTitle,
                              QString("--text=") + kProgressText,
                              "--percentage=0",
                              "--auto-close",
                              "--auto-kill"};
    return run_under_dialog("zenity", args, false, task);
}

bool _show_progress_kdialog(const UpdateTask& task) {
    // The 100 is the bar's number of steps, which matches the whole percents sent to it.
    const QStringList args = {QString("--title=") + kProgressTitle, "--progressbar", kProgressText, "100"};
    return run_under_dialog("kdialog", args, true, task);
}

bool _show_progress_text(const UpdateTask& task) {
    const bool ok = task([](const UpdateProgress& p) {
        // Each report overwrites the previous one on the same terminal line.
        const QByteArray line =
            ("\r[" + megabytes(p.downloaded) + '/' + megabytes(p.total_bytes) + " MB] " + p.text).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        // The line has no line feed yet, so without the flush it could stay in the buffer.
        std::fflush(stdout);
        return true;
    });
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return ok;
}

}  // namespace pelch::updater
