/*
 * Counts attempts in a row to widen the range of the wait; each call for a wait uses up the
 * recorded opening.
 */
#include "core/reconnect_backoff.h"

#include <QRandomGenerator>

#include <algorithm>
#include <utility>

namespace pelch {

ReconnectBackoff::ReconnectBackoff(int base_ms, int max_ms, int reset_ms, Jitter jitter)
    : base_ms_(std::max(0, base_ms)),
      max_ms_(std::max(base_ms_, max_ms)),
      reset_ms_(reset_ms),
      jitter_(std::move(jitter)) {}

void ReconnectBackoff::opened(qint64 now_ms) {
    opened_at_ = now_ms;
}

int ReconnectBackoff::next_delay_ms(qint64 now_ms) {
    if (opened_at_ && now_ms - *opened_at_ >= reset_ms_) step_ = 0;
    // Without this, a later failed opening would be timed from an old connection and could restart
    // the sequence.
    opened_at_.reset();
    if (step_ == 0 || base_ms_ == 0) {
        step_ = 1;
        return base_ms_;
    }
    // Doubling stops once the maximum is reached, so the shift never overflows.
    qint64 cap = base_ms_;
    // With base 1000 and maximum 30000 the caps run 2000, 4000, 8000, 16000, 30000.
    for (int i = 0; i < step_ && cap < max_ms_; ++i) cap *= 2;
    const int capped = static_cast<int>(std::min<qint64>(cap, max_ms_));
    if (cap < max_ms_) ++step_;
    const int drawn = jitter_ ? jitter_(capped) : uniform_jitter(capped);
    return std::clamp(drawn, 0, capped);
}

int ReconnectBackoff::uniform_jitter(int cap_ms) {
    if (cap_ms <= 0) return 0;
    // bounded() excludes its limit; adding 1 as unsigned keeps INT_MAX from overflowing.
    return static_cast<int>(QRandomGenerator::global()->bounded(static_cast<quint32>(cap_ms) + 1));
}

}  // namespace pelch
