#include "app/command_line.h"
#include "app/quit_on_signal.h"
#include "app/startup.h"
#include "desktop/app_identity.h"
#include "desktop/clipboard.h"
#include "desktop/desktop_notifier.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

int main(int argc, char** argv) {
    pelch::desktop::set_app_identity();
    if (const auto exit_code = pelch::handle_info_options(argc, argv)) return *exit_code;
    std::optional<pelch::EarlyStart> early = pelch::begin_start();
    if (!early) return 1;
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the start-up sequence decides when the program ends
    pelch::desktop::set_app_icon_after_first_window();
    pelch::quit_on_terminate_signals();
    pelch::desktop::use_session_notifier();
    const int status = pelch::run_main(std::move(*early));
    // Pasted images go with the program: the fast exit below runs no destructors.
    pelch::desktop::remove_private_temp_dir();
    // The connection thread and workers are background threads: the program ends without waiting
    // for them, even when one is blocked in a network call.
    std::fflush(stdout);
    std::_Exit(status);
}
