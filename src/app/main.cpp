#include "app/startup.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);  // the start-up sequence decides when the program ends
    const int status = pelch::run_main();
    // The connection thread and workers are background threads: the program ends without waiting
    // for them, even when one is blocked in a network call.
    std::fflush(stdout);
    std::_Exit(status);
}
