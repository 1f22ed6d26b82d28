#pragma once

#include <QString>

#include <functional>

namespace pelch {

// Writes one whole line to standard output and flushes it; safe from any thread, lines never interleave.
void log_line(const QString& line);

// Tests observe the log through this hook (called under the same lock, after the line was written).
void set_log_observer(std::function<void(const QString&)> observer);

}  // namespace pelch
