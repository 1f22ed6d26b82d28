#pragma once
// The program's command line: --help and --version print and end the program before any window or
// network work. Every other argument is left alone (Qt's own, such as -platform, and whatever a
// launcher passes).

#include <optional>

namespace pelch {

// The exit code when an option asked only for information, which has then been printed.
std::optional<int> handle_info_options(int argc, char** argv);

}  // namespace pelch
