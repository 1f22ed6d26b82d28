#pragma once
// Handing files to the desktop's default application. The opener can be replaced, so that tests see
// the call instead of a program starting. (Links go to the browser from the message view itself.)
// UI thread only.

#include <QString>

#include <functional>

namespace pelch::desktop {

using Opener = std::function<void(const QString&)>;

// Opens a local file with the desktop's default application. On Windows through the shell's file
// association; elsewhere by running `xdg-open` with the path as its only argument (no shell) and waiting
// until it returns. A failure, a missing `xdg-open` included, is silent.
void open_file(const QString& path);

// Replaces the opener; an empty function restores the desktop's own.
void set_file_opener(Opener opener);

}  // namespace pelch::desktop
