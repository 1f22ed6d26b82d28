#pragma once
// The wait before each new attempt of a connection that keeps being lost. The first attempt after a
// loss waits the base delay; each further one in a row, with no lasting connection between them, waits
// a random time in [0, cap], the cap doubling from twice the base up to the maximum. Clients that all
// lose one service at once therefore do not all come back at the same moments. A connection that
// stayed up for the reset time starts the sequence again at the base delay.
//
// Threads: not synchronised; one owner calls it (the event connection's thread).

#include <QtGlobal>

#include <functional>
#include <optional>

namespace pelch {

class ReconnectBackoff {
public:
    // Gets the cap in milliseconds, returns a wait in [0, cap]; a value outside is clamped.
    using Jitter = std::function<int(int cap_ms)>;

    // An empty `jitter` draws uniformly from the system's random source.
    ReconnectBackoff(int base_ms, int max_ms, int reset_ms, Jitter jitter = {});

    // The connection opened at `now_ms` (any monotonic clock, the same for every call).
    void opened(qint64 now_ms);
    // The connection was lost, or an opening failed, at `now_ms`: the wait before the next attempt.
    int next_delay_ms(qint64 now_ms);

    // The default draw: uniform in [0, cap_ms].
    static int uniform_jitter(int cap_ms);

private:
    int base_ms_;
    int max_ms_;
    int reset_ms_;
    Jitter jitter_;
    int step_ = 0;  // attempts in a row since the last lasting connection
    std::optional<qint64> opened_at_;
};

}  // namespace pelch
