#pragma once
// The themed pop-up menu of the message actions and the emoji picker.

#include <QMenu>
#include <QPoint>

namespace pelch {

// A menu without a tear-off entry in the pop-up colours, owned by `parent` (the main window).
QMenu* make_popup_menu(QWidget* parent);

// Takes a posted menu down and lets it go; a menu that is already gone is ignored.
void take_down(QMenu* menu);

}  // namespace pelch
