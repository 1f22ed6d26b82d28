#pragma once
// Handing files and links to the desktop: the default application for a file, the browser for a link.
// Both openers can be replaced, so that tests see the call instead of a program starting.
// UI thread only.

#include <QString>

#include <functional>

namespace pelch::desktop {

using Opener = std::function<void(const QString&)>;

// Opens a local file with the desktop's default application. On Windows through the shell's file
// association; elsewhere by running `xdg-open` with the path as its only argument (no shell) and waiting
// until it returns. A failure, a missing `xdg-open` included, is silent.
void open_file(const QString& path);

// Opens a web link in the user's browser; a failure is silent.
void open_url(const QString& url);

// Replace an opener; an empty function restores the desktop's own.
void set_file_opener(Opener opener);
void set_url_opener(Opener opener);

}  // namespace pelch::desktop
