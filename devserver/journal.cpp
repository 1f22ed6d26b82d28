#include "journal.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

namespace pelch::dev {

void Journal::changed() {
    ++version_;
    cv_.notify_all();
}

void Journal::add_request(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.append(request);
    changed();
}

// Readers get a list of their own: a copy that shared the list's array with the server thread would
// copy that array outside the lock the first time the reader iterated it without const.
QList<RecordedRequest> Journal::requests() const {
    std::lock_guard lock(mutex_);
    QList<RecordedRequest> copy = requests_;
    copy.detach();
    return copy;
}

void Journal::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    changed();
}

bool Journal::wait_for_requests(int n, int timeout_ms) const {
    return wait_until(
        [&] {
            std::lock_guard lock(mutex_);
            return requests_.size() >= n;
        },
        timeout_ms);
}

void Journal::add_frame(const QByteArray& frame) {
    std::lock_guard lock(mutex_);
    frames_.append(frame);
    changed();
}

QList<QByteArray> Journal::frames() const {
    std::lock_guard lock(mutex_);
    QList<QByteArray> copy = frames_;
    copy.detach();
    return copy;
}

void Journal::clear_frames() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    changed();
}

std::optional<QByteArray> Journal::wait_for_frame(const std::function<bool(const QByteArray&)>& pred,
                                                  int timeout_ms) const {
    std::optional<QByteArray> found;
    wait_until(
        [&] {
            // The predicate is the caller's code: it runs without the lock held.
            for (const QByteArray& f : frames()) {
                if (pred(f)) {
                    found = f;
                    return true;
                }
            }
            return false;
        },
        timeout_ms);
    return found;
}

void Journal::set_open_sockets(int n) {
    std::lock_guard lock(mutex_);
    open_sockets_ = n;
    changed();
}

int Journal::open_sockets() const {
    std::lock_guard lock(mutex_);
    return open_sockets_;
}

bool Journal::wait_for_sockets(int n, int timeout_ms) const {
    return wait_until(
        [&] {
            std::lock_guard lock(mutex_);
            return open_sockets_ >= n;
        },
        timeout_ms);
}

bool Journal::wait_until(const std::function<bool()>& check, int timeout_ms) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    QCoreApplication* app = QCoreApplication::instance();
    const bool main_thread = app && QThread::currentThread() == app->thread();
    // On the main thread the slice is short, so that its queued work keeps flowing.
    const auto slice = main_thread ? std::chrono::milliseconds(5) : std::chrono::milliseconds(100);
    for (;;) {
        quint64 seen = 0;
        {
            std::lock_guard lock(mutex_);
            seen = version_;
        }
        if (check()) return true;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        if (main_thread) QCoreApplication::processEvents();
        std::unique_lock lock(mutex_);
        cv_.wait_until(lock, std::min(deadline, now + slice), [&] { return version_ != seen; });
    }
}

}  // namespace pelch::dev
