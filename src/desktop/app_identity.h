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

}  // namespace pelch::desktop
