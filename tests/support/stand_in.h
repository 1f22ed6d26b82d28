#pragma once
// Stand-in programs put first on PATH, so that tests see exactly how the program starts the desktop's
// dialog programs, without any real one running.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pelch::test {

// Writes an executable `bin/name` that records each run in `record_dir`: its arguments (one per
// entry, exactly as received) and, when it was started as a progress dialog, everything written to
// its standard input up to the end. `then` is shell code run after recording (an exit status, say).
void write_recorder(const QString& bin, const QString& name, const QString& record_dir,
                    const QByteArray& then = {});
// Writes an executable `bin/name` whose interpreter does not exist: installed, but it cannot start.
void write_unstartable(const QString& bin, const QString& name);
// Writes an executable shell script with this body.
void write_script(const QString& path, const QByteArray& body);

// How often `name` ran, and what its n-th run (from 1) received.
int recorded_runs(const QString& record_dir, const QString& name);
QStringList recorded_args(const QString& record_dir, const QString& name, int run = 1);
QByteArray recorded_input(const QString& record_dir, const QString& name, int run = 1);

// Sets an environment variable for the fixture's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

}  // namespace pelch::test
