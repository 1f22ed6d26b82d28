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

// The rest of the start-up sequence and the application's event loop; returns the program's exit
// status when it is to end.
int run_main(EarlyStart early);

}  // namespace pelch
