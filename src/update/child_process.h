#pragma once
// The dialog programs and the replacement script, started as core/child_program starts every child:
// directly (no shell), with arguments, and with none of this program's open files but the standard
// input, output and error.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace pelch::updater {

// Starts `program` (a path) in a session of its own, with this program's standard streams, and does not
// wait for it. Empty on success, else the error's text.
QString start_detached(const QString& program, const QStringList& args);

// Runs `program` with this program's standard streams and waits, without limit, until it exits; its
// exit status does not matter. False when it could not be started.
bool run_to_exit(const QString& program, const QStringList& args);

// A program whose standard input, output and error are pipes; only its input is ever written to.
class DialogProcess {
public:
    DialogProcess() = default;
    ~DialogProcess();  // closes the pipes; a program that has not exited is left running
    DialogProcess(const DialogProcess&) = delete;
    DialogProcess& operator=(const DialogProcess&) = delete;

    bool start(const QString& program, const QStringList& args);  // false when it cannot be started
    // Writes all of `data`; false once the program's input can no longer be written.
    bool write(const QByteArray& data);
    void close_input();
    // Waits until the program has exited, at most `timeout_ms` (-1: no limit). True once it has.
    bool wait(int timeout_ms);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

}  // namespace pelch::updater
