#include "ui/popup_menu.h"

#include "ui/accessible.h"
#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

namespace pelch {

namespace {

// Sets the owner when the pop-up is about to be shown: its window exists then and is not yet on
// screen. (Asking for the window earlier, through winId(), would make the owner's other children
// native windows as well.)
class TransientOwner : public QObject {
public:
    TransientOwner(QWidget* owner, QObject* parent) : QObject(parent), owner_(owner) {}

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Show && owner_) {
            QWindow* popup = static_cast<QWidget*>(obj)->windowHandle();
            QWindow* owner = owner_->window()->windowHandle();
            if (popup && owner && popup != owner) popup->setTransientParent(owner);
        }
        return QObject::eventFilter(obj, e);
    }

private:
    QPointer<QWidget> owner_;
};

// The release of a press given again below goes, as the window system sends it, to the menu that
// was closed by the press: it is handed to the widget that took the press instead, which then sees a
// whole click. Ends with that release, or with the next press from the window system.
class ReleaseForward : public QObject {
public:
    ReleaseForward(QWidget* target, Qt::MouseButton button)
        : QObject(qApp), target_(target), button_(button) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && e->spontaneous()) {
            deleteLater();
            return false;
        }
        if (e->type() != QEvent::MouseButtonRelease) return false;
        const auto* release = static_cast<QMouseEvent*>(e);
        if (release->button() != button_) return false;
        deleteLater();
        qApp->removeEventFilter(this);
        if (!target_) return false;
        const QPointF global = release->globalPosition();
        const QPointF local = target_->mapFromGlobal(global);
        // After the press, which is still queued when the release comes at once.
        QCoreApplication::postEvent(
            target_, new QMouseEvent(QEvent::MouseButtonRelease, local, local, global, release->button(),
                                     release->buttons(), release->modifiers(), release->pointingDevice()));
        return true;
    }

private:
    QPointer<QWidget> target_;
    Qt::MouseButton button_;
};

// A press outside a posted menu closes it and then goes on to what lies under the pointer, as if
// the menu had not been there: a right click on another message posts that one's menu, a click on a
// link opens it, a click on a list row selects it. The toolkit's own replay is off (it does not run
// on every platform, and would go to the widget that opened the menu); the press is given again here
// to the widget under the pointer once the menu is down, through the event queue.
class PopupMenu : public QMenu {
public:
    explicit PopupMenu(QWidget* parent) : QMenu(parent) { setAttribute(Qt::WA_NoMouseReplay); }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        const bool outside = !rect().contains(e->position().toPoint());
        QMenu::mousePressEvent(e);
        if (outside && !isVisible()) replay(*e);
    }

private:
    static void replay(const QMouseEvent& press) {
        const QPointF global = press.globalPosition();
        QWidget* under = QApplication::widgetAt(global.toPoint());
        if (!under || QApplication::activePopupWidget() || QApplication::activeModalWidget()) return;
        const QPointF local = under->mapFromGlobal(global);
        QCoreApplication::postEvent(
            under, new QMouseEvent(QEvent::MouseButtonPress, local, local, global, press.button(),
                                   press.buttons(), press.modifiers(), press.pointingDevice()));
        new ReleaseForward(under, press.button());
    }
};

}  // namespace

void set_transient_owner(QWidget* popup, QWidget* owner) {
    if (!popup || !owner || !popup->isWindow()) return;
    popup->installEventFilter(new TransientOwner(owner, popup));
}

QMenu* make_popup_menu(QWidget* parent, const QString& name, const QString& description) {
    auto* menu = new PopupMenu(parent);
    menu->setTearOffEnabled(false);
    theme::apply_popup(menu);
    if (!name.isEmpty()) describe(menu, name, description);
    set_transient_owner(menu, parent);
    // A menu taken down by a choice or a click elsewhere is not shown again; free it.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    return menu;
}

void take_down(QMenu* menu) {
    if (!menu) return;
    menu->hide();
    menu->deleteLater();
}

}  // namespace pelch
