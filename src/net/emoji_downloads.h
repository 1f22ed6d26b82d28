#pragma once
// Custom-emoji images being downloaded into the media directory: at most one download per identifier
// at a time, each on a detached thread of its own, so that the caller never waits for the network.

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pelch::net {

class EmojiDownloads {
public:
    // Called on the download's thread once it has ended and its identifier has left the set: the
    // cached file, or absent when the download failed. It may run after this object is gone, so it
    // must reach its owner through something that knows whether the owner still lives.
    using Done = std::function<void(const std::optional<QString>& file)>;

    EmojiDownloads();
    ~EmojiDownloads();
    EmojiDownloads(const EmojiDownloads&) = delete;
    EmojiDownloads& operator=(const EmojiDownloads&) = delete;

    // Starts fetching `emoji_id` into `dir` unless a download of it is in flight. False when one is, or
    // when no thread could be had; `done` is then never called.
    bool start(const QString& emoji_id, const QString& dir, const QString& token, Done done);

    // The identifiers whose downloads have not ended.
    QSet<QString> in_flight() const;

private:
    struct InFlight;
    // Shared with the running downloads, which take their identifiers out when they end.
    std::shared_ptr<InFlight> in_flight_;
};

}  // namespace pelch::net
