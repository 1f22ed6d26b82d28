#pragma once
// What the devserver saw: requests, inbound frames and the number of open event sockets, with waits
// that block until a condition holds. Written on the server's thread, read from any thread.

#include "dev_server.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace pelch::dev {

class Journal {
public:
    void add_request(const RecordedRequest& request);
    QList<RecordedRequest> requests() const;
    void clear_requests();
    bool wait_for_requests(int n, int timeout_ms) const;

    void add_frame(const QByteArray& frame);
    QList<QByteArray> frames() const;
    void clear_frames();
    std::optional<QByteArray> wait_for_frame(const std::function<bool(const QByteArray&)>& pred,
                                             int timeout_ms) const;

    void set_open_sockets(int n);
    int open_sockets() const;
    bool wait_for_sockets(int n, int timeout_ms) const;

private:
    // Polls `check` (which takes the lock itself) until it holds or the time is up, waking on every
    // change. On the application's main thread it also processes that thread's events.
    bool wait_until(const std::function<bool()>& check, int timeout_ms) const;
    void changed();  // under mutex_

    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    quint64 version_ = 0;  // counts changes, so that a wait never misses one
    QList<RecordedRequest> requests_;
    QList<QByteArray> frames_;
    int open_sockets_ = 0;
};

}  // namespace pelch::dev
