#pragma once

namespace pelch {

// Runs the login window; returns when it is closed without a login, or after a successful login
// when the main window started from it has been closed.
void show_login();

}  // namespace pelch
