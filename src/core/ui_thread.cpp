#include "core/ui_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <mutex>

#if defined(__SANITIZE_THREAD__)
#define PELCH_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELCH_TSAN 1
#endif
#endif

namespace pelch {

#ifdef PELCH_TSAN
namespace {
// Held while a call is built and queued, and taken by the receiving thread before it touches the call.
// The toolkit's event-queue lock already orders the two, but ThreadSanitizer cannot see that lock (the
// toolkit is not instrumented); this one shows it the same order. Only race-checking builds have it:
// elsewhere it would only make the two threads wait on each other at every call.
std::mutex& handoff_fence() {
    static std::mutex m;
    return m;
}
}  // namespace
#endif

void assert_ui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(app && QThread::currentThread() == app->thread(), "assert_ui_thread",
               "called from a thread other than the UI thread");
    Q_UNUSED(app);
}

void post_to(QObject* target, std::function<void()> fn) {
#ifdef PELCH_TSAN
    std::lock_guard fence(handoff_fence());
#endif
    QMetaObject::invokeMethod(
        target,
        [fn = std::move(fn)] {
#ifdef PELCH_TSAN
            { std::lock_guard seen(handoff_fence()); }
#endif
            fn();
        },
        Qt::QueuedConnection);
}

namespace {
// The calls of the batch open on this thread, if any.
thread_local std::vector<std::function<void()>>* open_calls = nullptr;
}  // namespace

UiHandoffBatch::UiHandoffBatch() {
    if (open_calls) return;
    outermost_ = true;
    open_calls = &calls_;
}

UiHandoffBatch::~UiHandoffBatch() {
    if (!outermost_) return;
    open_calls = nullptr;
    if (calls_.empty()) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (calls_.size() == 1) {
        post_to(app, std::move(calls_.front()));
        return;
    }
    post_to(app, [calls = std::move(calls_)] {
        for (const std::function<void()>& fn : calls) fn();
    });
}

void post_to_ui(std::function<void()> fn) {
    if (open_calls) {
        open_calls->push_back(std::move(fn));
        return;
    }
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
