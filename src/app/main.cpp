#include "app/command_line.h"
#include "app/quit_on_signal.h"
#include "app/startup.h"
#include "desktop/app_identity.h"
#include "desktop/clipboard.h"
#include "desktop/desktop_notifier.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

int main(int argc, char** argv) {
    pelch::desktop::set_app_identity();
    if (const auto exit_code = pelch::handle_info_options(argc, argv)) return *exit_code;
    std::optional<pelch::EarlyStart> early = pelch::begin_start();
    if (!early) return 1;
    // Without a display a widget application would end the program in the toolkit; the update still
    // runs then, on the terminal.
    std::unique_ptr<QCoreApplication> app;
    if (pelch::display_available(argc, argv)) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);  // the start-up sequence decides when it ends
        pelch::desktop::set_app_icon_after_first_window();
        pelch::desktop::use_session_notifier();
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    pelch::quit_on_terminate_signals();
    const int status = pelch::run_main(std::move(*early));
    // Pasted images go with the program: the fast exit below runs no destructors.
    pelch::desktop::remove_private_temp_dir();
    // The connection thread and workers are background threads: the program ends without waiting
    // for them, even when one is blocked in a network call.
    std::fflush(stdout);
    std::_Exit(status);
}
