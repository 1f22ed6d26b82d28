#include "update/child_process.h"

#include "core/child_program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace pelch::updater {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    bool open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// `stdio`: the child's standard input, output and error, or -1 each for this program's own.
// Returns the child's pid, or -1 with `errno_out` set.
pid_t spawn(const QString& program, const QStringList& args, const int (&stdio)[3], bool new_session,
            int* errno_out) {
    ChildLaunch launch;
    launch.path = program;
    launch.args = args;
    for (int i = 0; i < 3; ++i) launch.stdio[i] = stdio[i] >= 0 ? stdio[i] : kStreamInherit;
    launch.new_session = new_session;
    return start_child(launch, errno_out);
}

bool wait_for(pid_t pid, int timeout_ms) {
    return wait_child(pid, timeout_ms).has_value();
}

}  // namespace

QString start_detached(const QString& program, const QStringList& args) {
    const int stdio[3] = {-1, -1, -1};
    int err = 0;
    if (spawn(program, args, stdio, true, &err) < 0)
        return QString("cannot start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(err)));
    return {};
}

bool run_to_exit(const QString& program, const QStringList& args) {
    const int stdio[3] = {-1, -1, -1};
    int err = 0;
    const pid_t pid = spawn(program, args, stdio, false, &err);
    return pid > 0 && wait_for(pid, -1);
}

DialogProcess::~DialogProcess() {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

bool DialogProcess::start(const QString& program, const QStringList& args) {
    Pipe in, out, err;
    const bool pipes = in.open() && out.open() && err.open();
    int error = 0;
    if (pipes) {
        const int stdio[3] = {in.read, out.write, err.write};
        pid_ = spawn(program, args, stdio, false, &error);
    }
    // The child's ends are its own now; output and error are kept open, never read, so that the
    // program's writes to them do not fail.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    in_ = in.write;
    out_ = out.read;
    err_ = err.read;
    if (pid_ > 0) return true;
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    return false;
}

bool DialogProcess::write(const QByteArray& data) {
    if (in_ < 0) return false;
    // A program that has gone away must give EPIPE here, not a SIGPIPE that ends this program. The
    // signal is blocked on this thread only, and one raised meanwhile is taken before unblocking.
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    sigset_t pending;
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

    const char* p = data.constData();
    qsizetype left = data.size();
    int error = 0;
    while (left > 0) {
        const ssize_t n = ::write(in_, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
    }
    const bool ok = left == 0;
    if (error == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!ok) close_fd(in_);
    return ok;
}

void DialogProcess::close_input() {
    close_fd(in_);
}

bool DialogProcess::wait(int timeout_ms) {
    if (pid_ <= 0) return false;
    if (!exited_) exited_ = wait_for(pid_, timeout_ms);
    return exited_;
}

}  // namespace pelch::updater
