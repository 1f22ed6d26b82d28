#pragma once
// Running a helper program for what it prints: started directly (no shell), looked up on the search
// path, standard input and standard error on the null device, bounded by a time-out. POSIX only.
//
// posix_spawn rather than QProcess: the toolkit (6.4) starts children through a vfork-style clone that
// ThreadSanitizer takes for a fork of the whole multi-threaded program, which the sanitizer then ends
// at its next new thread; the client always runs its connection thread beside the UI thread.

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace pelch::desktop {

// The program's standard output, or absent when it is not installed, cannot start, ends with a
// non-zero status or by a signal, or runs past `timeout_ms` (it is then killed).
std::optional<QByteArray> run_for_output(const QString& program, const QStringList& args, int timeout_ms);

}  // namespace pelch::desktop

#endif
