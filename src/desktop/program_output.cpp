#include "desktop/program_output.h"

#ifndef Q_OS_WIN

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pelch::desktop {

namespace {

// A killed program has this long to be reaped; one stuck in the kernel is left behind.
constexpr int kReapWaitMs = 1000;
constexpr int kReapPollMs = 2;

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

// Waits for the child to end until the deadline; true once it has been reaped, with its status.
bool reap(pid_t pid, const QDeadlineTimer& deadline, int* status) {
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid) return true;
        if (r < 0 && errno != EINTR) {
            *status = -1;  // not our child any more: its status is unknown
            return true;
        }
        if (deadline.hasExpired()) return false;
        ::poll(nullptr, 0, kReapPollMs);
    }
}

int remaining_ms(const QDeadlineTimer& deadline) {
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

}  // namespace

std::optional<QByteArray> run_for_output(const QString& program, const QStringList& args, int timeout_ms) {
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty()) return std::nullopt;
    const QDeadlineTimer deadline(timeout_ms);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
    Descriptor read_end(pipe_fds[0]);
    Descriptor write_end(pipe_fds[1]);

    const QByteArray path = QFile::encodeName(executable);
    std::vector<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString& a : args) encoded.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : encoded) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    write_end.close();  // the child holds its own copy; end of output comes when it lets go
    if (spawned != 0) return std::nullopt;

    QByteArray output;
    bool complete = false;
    for (;;) {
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

    int status = 0;
    if (!complete || !reap(pid, deadline, &status)) {
        ::kill(pid, SIGKILL);
        reap(pid, QDeadlineTimer(kReapWaitMs), &status);
        return std::nullopt;
    }
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace pelch::desktop

#endif
