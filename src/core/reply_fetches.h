#pragma once
// Which replied-to messages a message's previews may ask the service for. A message may name any
// number of them, and the same one many times; a service that is slow or refuses must not be asked
// again for each message that names the same one.

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>

namespace pelch {

// How many replied-to messages of one message are asked for.
inline constexpr qsizetype kMaxReplyFetches = 5;

// The first `max` distinct ids of `named`, in the order named.
QStringList reply_ids_to_fetch(const QStringList& named, qsizetype max = kMaxReplyFetches);

// Previews that could not be had, each remembered for Timing::reply_retry_ms from its failure. Safe
// from any thread.
class FailedLookups {
public:
    bool recently_failed(const QString& key) const;
    void note_failure(const QString& key);

private:
    using Clock = std::chrono::steady_clock;
    mutable std::mutex mutex_;
    mutable QHash<QString, Clock::time_point> failed_;  // key -> when it failed
};

}  // namespace pelch
