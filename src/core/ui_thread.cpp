#include "core/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace pelch {

namespace {
// Held while a call is built and queued, and taken by the receiving thread before it touches the call.
// Never held for longer than that, so it cannot block either side.
std::mutex& handoff_fence() {
    static std::mutex m;
    return m;
}
}  // namespace

void assert_ui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(app && QThread::currentThread() == app->thread(), "assert_ui_thread",
               "called from a thread other than the UI thread");
    Q_UNUSED(app);
}

void post_to(QObject* target, std::function<void()> fn) {
    std::lock_guard fence(handoff_fence());
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)] {
            { std::lock_guard seen(handoff_fence()); }
            fn();
        },
        Qt::QueuedConnection);
}

void post_to_ui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    post_to(app, std::move(fn));
}

void post_to_ui_later(int ms, std::function<void()> fn) {
    post_to_ui([ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn));
    });
}

}  // namespace pelch
