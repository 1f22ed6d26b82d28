/*
 * Starts a program with its standard output on a pipe and collects what it writes until end of
 * file, then checks how it ended. One deadline covers both the reading and the wait for exit.
 * Output is returned only after end of file and exit status 0; partial output is dropped.
 */
#include "desktop/program_output.h"

#ifndef Q_OS_WIN

#include "core/child_program.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelch::desktop {

namespace {

// A killed program has this long to be reaped; one stuck in the kernel is left behind.
constexpr int kReapWaitMs = 1000;

// Owns one file descriptor, so every early return closes the pipe; -1 means none, which makes a
// second close harmless.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Clamped at 0 because poll takes a negative time-out as no limit.
int remaining_ms(const QDeadlineTimer& deadline) {
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

}  // namespace

std::optional<QByteArray> run_for_output(const QString& program, const QStringList& args, int timeout_ms) {
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) return std::nullopt;
    const QDeadlineTimer deadline(timeout_ms);

    int pipe_fds[2];
    // Close-on-exec keeps other programs started meanwhile from inheriting the write end, which
    // would delay end of file.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor read_end(pipe_fds[0]);
    Descriptor write_end(pipe_fds[1]);

    ChildLaunch launch;
    launch.path = executable;
    launch.argv0 = program;
    launch.args = args;
    launch.stdio[0] = kStreamNull;
    launch.stdio[1] = write_end.get();
    launch.stdio[2] = kStreamNull;
    const pid_t pid = start_child(launch, nullptr);
    write_end.close();  // the child holds its own copy; end of output comes when it lets go
    if (pid < 0) return std::nullopt;

    QByteArray output;
    bool complete = false;
    for (;;) {
        // A hang-up is reported even though only POLLIN is requested, so a silent exit also wakes
        // the loop.
        pollfd p{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // time-out or failure
        char buffer[65536];
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, got);
        } else if (got == 0) {
            complete = true;
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }

    // End of file does not prove exit, since a program may close its output and run on. With 2000
    // ms allowed and 1500 spent reading, 500 remain here.
    std::optional<int> status = complete ? wait_child(pid, remaining_ms(deadline)) : std::nullopt;
    if (!status) {
        ::kill(pid, SIGKILL);
        wait_child(pid, kReapWaitMs);
        return std::nullopt;
    }
    if (*status == -1 || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
    return output;
}

}  // namespace pelch::desktop

#endif
