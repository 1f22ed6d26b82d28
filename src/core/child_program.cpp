/*
 * Starts a program through posix_spawn and later collects it. start_child turns the launch
 * description into file actions, attributes and an argument vector and returns a pid; the caller
 * passes that pid to wait_child, which reaps the child so that it does not stay a zombie. The two
 * share nothing but the pid.
 */
#include "core/child_program.h"

#ifndef Q_OS_WIN

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelch {

namespace {

// How often a wait with a deadline looks whether the child has ended.
constexpr int kWaitStepMs = 5;

// Ties both spawn objects to a scope, so that either return of start_child destroys them; a copy
// would destroy them twice.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

pid_t start_child(const ChildLaunch& launch, int* error) {
    SpawnSetup s;
    for (int i = 0; i < 3; ++i) {
        if (launch.stdio[i] == kStreamNull)
            posix_spawn_file_actions_addopen(&s.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (launch.stdio[i] >= 0)
            posix_spawn_file_actions_adddup2(&s.actions, launch.stdio[i], i);
    }
    // Descriptors opened without close-on-exec (by any library of this program) stay behind.
    posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
    // A child inherits the calling thread's signal mask and its ignored signals, hence an empty
    // mask and default handling for the full set.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&s.attr, &none);
    posix_spawnattr_setsigdefault(&s.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (launch.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&s.attr, flags);

    const QByteArray path = QFile::encodeName(launch.path);
    // Owns the bytes that argv points into, so it must live until posix_spawn returns.
    std::vector<QByteArray> storage{launch.argv0.isEmpty() ? path : launch.argv0.toUtf8()};
    for (const QString& a : launch.args) storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number itself and does not report through errno.
    const int rc = posix_spawn(&pid, path.constData(), &s.actions, &s.attr, argv.data(), environ);
    if (rc != 0) {
        if (error) *error = rc;
        return -1;
    }
    return pid;
}

std::optional<int> wait_child(pid_t pid, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        // A negative timeout blocks here. Otherwise the call returns 0 while the child runs: with
        // 12 ms it looks at about 0, 5, 10 and 15 ms, then gives up.
        const pid_t r = ::waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return -1;  // not this program's child any more: gone all the same
        if (r == 0) {
            if (Clock::now() >= deadline) return std::nullopt;
            ::poll(nullptr, 0, kWaitStepMs);
        }
    }
}

}  // namespace pelch

#endif
