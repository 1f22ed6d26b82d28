/*
 * Turns SIGTERM and SIGINT into an ordinary quit of the event loop: the handler writes one byte
 * into a socket pair, and a notifier on the other end reads it within the loop and calls quit().
 */
#include "app/quit_on_signal.h"

#include "core/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

namespace pelch {

namespace {

// A signal handler may only write to a descriptor; the event loop reads the other end.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[0], &byte, 1);
}

}  // namespace

void quit_on_terminate_signals() {
    // A second call finds the pair open and changes nothing.
    if (g_signal_pipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signal_pipe) != 0) {
        log_line("[ERROR] cannot watch for termination signals");
        return;
    }
    auto* notifier =
        new QSocketNotifier(g_signal_pipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        char byte;
        [[maybe_unused]] const ssize_t n = ::read(g_signal_pipe[1], &byte, 1);
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    // The handlers go in last, once the descriptor they write to is open; if socketpair() fails,
    // the signals keep their former action.
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace pelch
