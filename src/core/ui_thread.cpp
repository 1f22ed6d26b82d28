#include "core/ui_thread.h"

#include <QCoreApplication>
#include <QTimer>

namespace pelch {

void post_to_ui(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void post_to_ui_later(int ms, std::function<void()> fn) {
    post_to_ui([ms, fn = std::move(fn)]() mutable {
        QTimer::singleShot(ms, QCoreApplication::instance(), std::move(fn));
    });
}

}  // namespace pelch
