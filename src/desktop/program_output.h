#pragma once
// Running a helper program for what it prints: started as core/child_program starts every child,
// looked up on the search path, standard input and standard error on the null device, bounded by a
// time-out. POSIX only.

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
