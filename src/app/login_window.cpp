#include "app/login_window.h"

#include "core/log.h"

namespace pelch {

// The login window is not built yet; without a stored session there is nothing to start.
void show_login() { log_line("[ERROR] login: no stored session and no login window yet"); }

}  // namespace pelch
