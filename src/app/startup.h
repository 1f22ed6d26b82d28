#pragma once

#include "core/media_cache.h"  // avatar_dir()

#include <QString>

namespace pelch {

// The start-up sequence and the application's event loop; returns the program's exit status when it
// is to end.
int run_main();

}  // namespace pelch
