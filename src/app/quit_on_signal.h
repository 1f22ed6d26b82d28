#pragma once
// A desktop session that ends, or a package manager's script, asks the program to end with SIGTERM
// (a terminal with SIGINT): the application's loop then ends as if the user had closed the window.

namespace pelch {

// Call once, after the application object exists.
void quit_on_terminate_signals();

}  // namespace pelch
