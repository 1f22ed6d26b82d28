#pragma once

#include <QString>

namespace pelch {

QString avatar_dir();  // AVATAR_DIR: "~/.pelch_client/avatars"

// The start-up sequence; returns when the program is to end.
void run_main();

}  // namespace pelch
