#include "ui/popup_menu.h"

#include "ui/accessible.h"
#include "ui/theme.h"

#include <QWindow>

namespace pelch {

void set_transient_owner(QWidget* popup, QWidget* owner) {
    if (!popup || !owner) return;
    popup->winId();  // the pop-up's window exists from now on
    QWindow* owner_window = owner->window()->windowHandle();
    if (popup->windowHandle() && owner_window) popup->windowHandle()->setTransientParent(owner_window);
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
