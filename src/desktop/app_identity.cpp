#include "desktop/app_identity.h"

#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>

namespace pelch::desktop {

QString app_id() {
    return QStringLiteral(PELCH_APP_ID);
}

QString app_version() {
    return QStringLiteral(PELCH_VERSION);
}

void set_app_identity() {
    QCoreApplication::setApplicationName(QStringLiteral("pelch_client"));
    QCoreApplication::setOrganizationName(QStringLiteral("Pelch"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pelch.example"));
    QCoreApplication::setApplicationVersion(app_version());
    QGuiApplication::setDesktopFileName(app_id());
}

QIcon app_icon() {
    QIcon built_in;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        built_in.addFile(QStringLiteral(":/pelch/icons/%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(app_id(), built_in);
}

namespace {

// Watches the application's events until a window is first exposed (its first drawing is done while
// that event is handled), then sets the icon on the next turn of the event loop and goes away.
class FirstExposeWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose && !done_) {
            const auto* window = qobject_cast<QWindow*>(watched);
            if (window && window->isExposed()) {
                done_ = true;
                QTimer::singleShot(0, this, [this] {
                    QGuiApplication::setWindowIcon(app_icon());
                    deleteLater();
                });
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done_ = false;
};

}  // namespace

void set_app_icon_after_first_window() {
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new FirstExposeWatcher(app));
}

}  // namespace pelch::desktop
