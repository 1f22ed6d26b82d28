#include "ui/popup_menu.h"

#include "ui/theme.h"

namespace pelch {

QMenu* make_popup_menu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setTearOffEnabled(false);
    theme::apply_popup(menu);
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
