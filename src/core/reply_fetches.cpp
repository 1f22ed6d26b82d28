#include "core/reply_fetches.h"

#include "core/settings.h"

namespace pelch {

QStringList reply_ids_to_fetch(const QStringList& named, qsizetype max) {
    QStringList out;
    for (const QString& id : named) {
        if (out.size() == max) break;
        if (!out.contains(id)) out.append(id);
    }
    return out;
}

bool FailedLookups::recently_failed(const QString& key) const {
    const Clock::time_point now = Clock::now();
    const auto retry = std::chrono::milliseconds(timing().reply_retry_ms);
    std::lock_guard lock(mutex_);
    const auto it = failed_.constFind(key);
    if (it == failed_.constEnd()) return false;
    if (now - it.value() < retry) return true;
    failed_.erase(it);
    return false;
}

void FailedLookups::note_failure(const QString& key) {
    const Clock::time_point now = Clock::now();
    const auto retry = std::chrono::milliseconds(timing().reply_retry_ms);
    std::lock_guard lock(mutex_);
    // What has run out is dropped now and then, so that a long session does not keep every id it met.
    if (failed_.size() >= 1024) {
        for (auto it = failed_.begin(); it != failed_.end();)
            it = now - it.value() >= retry ? failed_.erase(it) : ++it;
    }
    failed_.insert(key, now);
}

}  // namespace pelch
