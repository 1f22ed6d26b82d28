#pragma once
// The themed pop-up menu of the message actions and the emoji picker.

#include <QMenu>
#include <QPoint>

namespace pelch {

// A menu without a tear-off entry in the pop-up colours, owned by `parent` (the main window), which it
// opens over (also where windows have no global positions); `name` and `description` are what
// assistive technology reads for it.
QMenu* make_popup_menu(QWidget* parent, const QString& name = QString(),
                       const QString& description = QString());

// Makes a pop-up window belong to `owner`'s window, so that the window system places it next to it.
void set_transient_owner(QWidget* popup, QWidget* owner);

// Takes a posted menu down and lets it go; a menu that is already gone is ignored.
void take_down(QMenu* menu);

}  // namespace pelch
