#pragma once

#include "core/media_cache.h"  // avatar_dir()

#include <QString>

namespace pelch {

// The start-up sequence and the application's event loop; returns when the program is to end.
void run_main();

}  // namespace pelch
