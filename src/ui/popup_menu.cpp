#include "ui/popup_menu.h"

#include "ui/accessible.h"
#include "ui/theme.h"

#include <QEvent>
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

}  // namespace

void set_transient_owner(QWidget* popup, QWidget* owner) {
    if (!popup || !owner || !popup->isWindow()) return;
    popup->installEventFilter(new TransientOwner(owner, popup));
}

QMenu* make_popup_menu(QWidget* parent, const QString& name, const QString& description) {
    auto* menu = new QMenu(parent);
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
