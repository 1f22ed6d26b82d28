/*
 * Sends whole lines to standard output under one process-wide mutex, which also guards the
 * observer hook.
 */
#include "core/log.h"

#include <cstdio>
#include <mutex>

namespace pelch {

namespace {
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}
std::function<void(const QString&)>& observer() {
    static std::function<void(const QString&)> o;
    return o;
}
}  // namespace

void log_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::lock_guard lock(log_mutex());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    // The mutex is still held and is not recursive, so an observer must not call log_line or
    // set_log_observer.
    if (observer()) observer()(line);
}

void set_log_observer(std::function<void(const QString&)> o) {
    std::lock_guard lock(log_mutex());
    observer() = std::move(o);
}

}  // namespace pelch
