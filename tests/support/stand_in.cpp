/*
 * Writes shell scripts that pose as programs, and reads back what they left on disk. A script from
 * write_recorder gives each run the next free number and leaves its arguments, and for a progress
 * dialog its input, in files of the record folder. The recorded_ functions find these files by
 * building the same names, so the script text and run_file must change together. ScopedEnv works
 * apart from them, on the environment of the test process.
 */
#include "support/stand_in.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace pelch::test {

namespace {

// A path inside single quotes in a shell script.
QByteArray shell_quoted(const QString& path) {
    // Nothing can be escaped inside single quotes in sh, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    QByteArray q = path.toUtf8();
    q.replace('\'', "'\\''");
    return '\'' + q + '\'';
}

QString run_file(const QString& record_dir, const QString& name, int run, const char* what) {
    return QString("%1/%2.%3.%4").arg(record_dir, name).arg(run).arg(what);
}

}  // namespace

void write_script(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(body) != body.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    // Closed before anything starts it, because Linux refuses to execute a file that is still open
    // for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void write_recorder(const QString& bin, const QString& name, const QString& record_dir,
                    const QByteArray& then) {
    QDir().mkpath(bin);
    QDir().mkpath(record_dir);
    // PATH is reset so that cat and mv are the system's own, even with `bin` first on the caller's
    // PATH. The input is read to its end before the arguments are written, and these are renamed
    // into place last: once the args file exists, both records are complete.
    const QByteArray script =
        "#!/bin/sh\n"
        "PATH=/usr/bin:/bin\n"
        "dir=" +
        shell_quoted(record_dir) +
        "\n"
        "name=" +
        shell_quoted(name) +
        "\n"
        "n=1\n"
        "while [ -e \"$dir/$name.$n.args\" ]; do n=$((n + 1)); done\n"
        "progress=no\n"
        "for a in \"$@\"; do\n"
        "  case \"$a\" in --progress|--progressbar) progress=yes ;; esac\n"
        "done\n"
        "if [ $progress = yes ]; then cat > \"$dir/$name.$n.input\"; fi\n"
        "printf '%s\\0' \"$@\" > \"$dir/$name.$n.args.tmp\"\n"
        "mv \"$dir/$name.$n.args.tmp\" \"$dir/$name.$n.args\"\n" +
        then + "\n";
    write_script(bin + '/' + name, script);
}

void write_unstartable(const QString& bin, const QString& name) {
    QDir().mkpath(bin);
    write_script(bin + '/' + name, "#!/nonexistent/interpreter\n");
}

int recorded_runs(const QString& record_dir, const QString& name) {
    // With files for runs 1 and 2 but none for 3, the result is 2.
    int n = 0;
    while (QFile::exists(run_file(record_dir, name, n + 1, "args"))) ++n;
    return n;
}

QStringList recorded_args(const QString& record_dir, const QString& name, int run) {
    QFile f(run_file(record_dir, name, run, "args"));
    if (!f.open(QIODevice::ReadOnly)) return {"(not run)"};
    // The bytes "a\0b\0" split into "a", "b" and an empty rest, which is dropped.
    QStringList out;
    for (const QByteArray& a : f.readAll().split('\0')) out.append(QString::fromUtf8(a));
    out.removeLast();  // after the last terminator
    return out;
}

QByteArray recorded_input(const QString& record_dir, const QString& name, int run) {
    QFile f(run_file(record_dir, name, run, "input"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(nothing recorded)");
}

// `had_` is kept besides the value, as qgetenv gives an empty array both for an unset variable and
// for an empty one. Only the pointer `name` is stored, so the string must outlive the object.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        qputenv(name_, old_);
    else
        qunsetenv(name_);
}

}  // namespace pelch::test
