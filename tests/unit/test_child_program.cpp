// How every child program starts: the exact argument bytes it receives, no descriptor of this program
// beyond its three streams, default signal handling whatever the starting thread blocks or ignores;
// waiting for it with and without a deadline; and the file opener run through it.

#include "core/child_program.h"
#include "desktop/opener.h"
#include "desktop/program_output.h"
#include "support/stand_in.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace pelch;

namespace {

// Runs the program and gives what it wrote to its standard output.
QByteArray program_output(const QString& path, const QStringList& args, const QString& argv0 = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "(no pipe)";
    ChildLaunch launch;
    launch.path = path;
    launch.argv0 = argv0;
    launch.args = args;
    launch.stdio[0] = kStreamNull;
    launch.stdio[1] = fds[1];
    int error = 0;
    const pid_t pid = start_child(launch, &error);
    ::close(fds[1]);
    QByteArray out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buffer, n);
    }
    ::close(fds[0]);
    if (pid < 0) return "(not started: " + QByteArray::number(error) + ")";
    const std::optional<int> status = wait_child(pid, -1);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "(failed)";
    return out;
}

// Runs /bin/sh with `script` and `args`.
QByteArray output_of(const QString& script, const QStringList& args = {}, const QString& argv0 = {}) {
    return program_output("/bin/sh", QStringList{"-c", script, "sh"} + args, argv0);
}

// The same through the runner of the clipboard's helper programs, which starts its children here too.
QByteArray run(const QString& via, const QString& script, const QStringList& args = {}) {
    if (via == "helper runner")
        return desktop::run_for_output("sh", QStringList{"-c", script, "sh"} + args, 10000)
            .value_or("(failed)");
    return output_of(script, args);
}

// The mask of one signal in the hexadecimal sets of /proc/<pid>/status.
quint64 bit(int signal) {
    return quint64(1) << (signal - 1);
}

quint64 status_field(const QByteArray& status, const QByteArray& name) {
    for (const QByteArray& line : status.split('\n'))
        if (line.startsWith(name + ":")) return line.mid(name.size() + 1).trimmed().toULongLong(nullptr, 16);
    return ~quint64(0);
}

}  // namespace

class TestChildProgram : public QObject {
    Q_OBJECT

    static void by_both() {
        QTest::addColumn<QString>("via");
        QTest::newRow("started directly") << "direct";
        QTest::newRow("through the helper runner") << "helper runner";
    }

private slots:
    void argument_bytes_data() { by_both(); }
    void no_inherited_descriptors_data() { by_both(); }
    void signal_handling_reset_data() { by_both(); }

    // The arguments arrive as UTF-8 bytes, one each, nothing split, quoted or expanded; argv[0] is the
    // name given, else the path.
    void argument_bytes() {
        QFETCH(QString, via);
        const QStringList args{"plain",
                               "two words",
                               QString::fromUtf8("\u00fc \u65e5\u672c \U0001F600"),
                               "$HOME `id` *",
                               "a\"b'c\\",
                               "",
                               "-n"};
        QByteArray expected("sh\0", 3);
        for (const QString& a : args) expected += a.toUtf8() + '\0';
        QCOMPARE(run(via, "printf '%s\\0' \"$0\" \"$@\"", args), expected);
        if (via != "direct") return;

        // argv[0] as the started program itself sees it.
        QCOMPARE(output_of("tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1", {}, "named"),
                 QByteArray("named\n"));
        QCOMPARE(output_of("tr '\\0' '\\n' < /proc/$$/cmdline | head -n 1"), QByteArray("/bin/sh\n"));
    }

    // A descriptor this program opened without close-on-exec does not reach the child.
    void no_inherited_descriptors() {
        QFETCH(QString, via);
        const int leaked = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40);  // no close-on-exec
        QVERIFY(leaked >= 40);
        const QByteArray fds = run(via, "ls /proc/$$/fd");
        ::close(leaked);
        QVERIFY2(fds.split('\n').contains("0") && fds.split('\n').contains("1"), fds.constData());
        QVERIFY2(!fds.split('\n').contains(QByteArray::number(leaked)), fds.constData());
    }

    // Nothing blocked and nothing ignored in the child, whatever the starting thread has.
    void signal_handling_reset() {
        QFETCH(QString, via);
        sigset_t block, old;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        sigaddset(&block, SIGTERM);
        QCOMPARE(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
        struct sigaction ignore = {}, old_action = {};
        ignore.sa_handler = SIG_IGN;
        QCOMPARE(::sigaction(SIGUSR2, &ignore, &old_action), 0);

        // The program's own status, read by itself: a shell blocks signals of its own while it waits.
        const QByteArray status =
            via == "direct"
                ? program_output("/bin/cat", {"/proc/self/status"})
                : desktop::run_for_output("cat", {"/proc/self/status"}, 10000).value_or("(failed)");

        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::sigaction(SIGUSR2, &old_action, nullptr);
        QCOMPARE(status_field(status, "SigBlk"), quint64(0));
        QCOMPARE(status_field(status, "SigIgn") & bit(SIGUSR2), quint64(0));
    }

    // A deadline leaves a running child running; without one the wait gives its end.
    void waiting() {
        ChildLaunch launch;
        launch.path = "/bin/sh";
        launch.args = {"-c", "exec sleep 30"};
        const pid_t sleeper = start_child(launch, nullptr);
        QVERIFY(sleeper > 0);
        QCOMPARE(wait_child(sleeper, 50), std::nullopt);
        ::kill(sleeper, SIGKILL);
        const std::optional<int> killed = wait_child(sleeper, -1);
        QVERIFY(killed && WIFSIGNALED(*killed) && WTERMSIG(*killed) == SIGKILL);

        launch.args = {"-c", "exit 3"};
        const pid_t quick = start_child(launch, nullptr);
        const std::optional<int> status = wait_child(quick, 10000);
        QVERIFY(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 3);

        int error = 0;
        launch.path = "/no/such/program";
        QCOMPARE(start_child(launch, &error), pid_t(-1));
        QCOMPARE(error, ENOENT);
    }

    // The file opener hands the path to xdg-open as its one argument and returns once it has ended
    // (the stand-in takes a moment before it records).
    void file_opener_runs_xdg_open() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath("bin");
        const QString record = dir.filePath("record");
        test::write_script(
            bin + "/xdg-open",
            QStringLiteral("#!/bin/sh\nsleep 0.2\nprintf '%s|' \"$@\" > '%1'\n").arg(record).toUtf8());
        const test::ScopedEnv path_env("PATH", (bin + ":/usr/bin:/bin").toUtf8());
        const QString file = dir.filePath(QString::fromUtf8("a file \u00fc.png"));
        desktop::open_file(file);
        QFile f(record);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), file.toUtf8() + "|");
    }
};

PELCH_TEST_GUILESS_MAIN(TestChildProgram)
#include "test_child_program.moc"
