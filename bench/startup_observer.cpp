// Linked into pelch_client_startup, the program's own entry point with settings that point at a local
// devserver: prints a timestamped line when the login window or the main window is first exposed on
// the screen, and when the first Ready has been applied (the main window's lists get their first rows),
// each with the process's CPU time so far.
// bench/startup.py reads them. The program itself has none of this.

#include "core/log.h"
#include "ui/list_box.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <ctime>

namespace {

// The wall-clock time, and the CPU time the process has used so far (all its threads): on a shared
// machine the second says what the start-up cost when the first is stretched by waiting for a core.
void marker(const char* what) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    const long long cpu_us = static_cast<long long>(cpu.tv_sec) * 1000000 + cpu.tv_nsec / 1000;
    pelch::log_line(
        QStringLiteral("[bench-marker] %1 %2 cpu %3").arg(QLatin1String(what)).arg(us).arg(cpu_us));
}

class Observer : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Expose) return false;
        auto* window = qobject_cast<QWindow*>(watched);
        if (!window || !window->isExposed()) return false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowHandle() != window) continue;
            if (w->windowTitle() == QLatin1String("Pelch Login")) {
                if (!login_seen_) marker("login-window-shown");
                login_seen_ = true;
            } else if (const QList<pelch::ListBox*> lists = w->findChildren<pelch::ListBox*>();
                       !lists.isEmpty() && !main_seen_) {
                main_seen_ = true;
                marker("main-window-shown");
                for (pelch::ListBox* list : lists)
                    connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] {
                        if (ready_seen_) return;
                        ready_seen_ = true;
                        // After the list refresh that is filling the rows has returned.
                        QTimer::singleShot(0, [] { marker("ready-applied"); });
                    });
            }
        }
        return false;
    }

private:
    bool login_seen_ = false;
    bool main_seen_ = false;
    bool ready_seen_ = false;
};

void install() {
    QCoreApplication::instance()->installEventFilter(new Observer);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
