#pragma once

#include "core/media_cache.h"  // avatar_dir()

#include <QString>

#include <future>
#include <optional>

namespace pelch {

// The steps of the start-up sequence that need no application object, under way.
struct EarlyStart {
    std::future<std::optional<QString>> remote_version;  // the update server's answer
};

// The first steps of the start-up sequence, before the application object exists: the release build's
// check of its endpoints, the media cache folder, and the update server's request, which then runs
// while the application object connects to the display. Absent: the program is to end with status 1.
std::optional<EarlyStart> begin_start();

// Whether the toolkit will find a graphical display, decided before any application object exists: a
// widget application without one ends the program in the toolkit, before the update's terminal
// fallbacks could run. Looks at the platform the toolkit would pick (a -platform argument, else its
// own platform variable) and at what that platform needs.
bool display_available(int argc, char** argv);

// The rest of the start-up sequence and the application's event loop; returns the program's exit
// status when it is to end. Without a widget application (no display) only the update runs, on the
// terminal; the client then cannot start and the status is 1.
int run_main(EarlyStart early);

}  // namespace pelch
