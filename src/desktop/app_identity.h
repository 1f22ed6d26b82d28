#pragma once
// Who the program is to the desktop: the names, version and desktop entry that window managers, task
// bars and notification services group and label it by, and its icon.

#include <QIcon>
#include <QString>

namespace pelch::desktop {

// The reverse-DNS id: the desktop entry's base name and the icon's name in the icon theme.
QString app_id();
QString app_version();

// Sets the application's name, organisation, version and desktop file name. Works before the
// application object exists (as --help and --version need).
void set_app_identity();

// The program's icon: the installed theme icon, else the copy built into the program.
QIcon app_icon();

// Makes `app_icon()` the application's window icon once the first window has been drawn. Looking it
// up in the icon theme and preparing the built-in copy takes tens of milliseconds that the first window
// need not wait for; every window takes the application's icon when it is set.
void set_app_icon_after_first_window();

}  // namespace pelch::desktop
