#pragma once
// Starting the programs this program runs (clipboard helpers, the file opener, dialog programs, the
// replacement script): directly (no shell), arguments as UTF-8 bytes, default signal handling with
// nothing blocked whatever the starting thread has, and none of this program's open files but the
// three standard streams. POSIX only.
//
// posix_spawn rather than QProcess: the toolkit (6.4) starts children through a vfork-style clone that
// ThreadSanitizer takes for a fork of the whole multi-threaded program, which the sanitizer then ends
// at its next new thread; the client always runs its connection thread beside the UI thread.

#include <QtGlobal>

#ifndef Q_OS_WIN

#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace pelch {

// What one of the child's standard streams is: this program's own, the null device, or a descriptor
// of this program's (>= 0) that the child gets in its place.
inline constexpr int kStreamInherit = -1;
inline constexpr int kStreamNull = -2;

struct ChildLaunch {
    QString path;      // the executable; not looked up on the search path
    QStringList args;  // after argv[0]
    QString argv0;     // empty: `path`
    int stdio[3] = {kStreamInherit, kStreamInherit, kStreamInherit};
    bool new_session = false;  // in a session of its own (it outlives this program's terminal)
};

// The started child's pid, or -1 with the error number in `*error`.
pid_t start_child(const ChildLaunch& launch, int* error);

// Waits until the child has ended, at most `timeout_ms` (-1: no limit), and reaps it: its wait status,
// or absent while it still runs at the deadline. A child already reaped elsewhere gives -1.
std::optional<int> wait_child(pid_t pid, int timeout_ms);

}  // namespace pelch

#endif
