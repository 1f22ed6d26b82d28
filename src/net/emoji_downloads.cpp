#include "net/emoji_downloads.h"

#include "net/file_transfer.h"

#include <mutex>
#include <system_error>
#include <thread>

namespace pelch::net {

struct EmojiDownloads::InFlight {
    mutable std::mutex mutex;
    QSet<QString> ids;

    bool add(const QString& id) {
        std::lock_guard lock(mutex);
        if (ids.contains(id)) return false;
        ids.insert(id);
        return true;
    }
    void remove(const QString& id) {
        std::lock_guard lock(mutex);
        ids.remove(id);
    }
};

EmojiDownloads::EmojiDownloads() : in_flight_(std::make_shared<InFlight>()) {}

EmojiDownloads::~EmojiDownloads() = default;

bool EmojiDownloads::start(const QString& emoji_id, const QString& dir, const QString& token, Done done) {
    if (!in_flight_->add(emoji_id)) return false;
    try {
        std::thread([in_flight = in_flight_, emoji_id, dir, token, done = std::move(done)] {
            std::optional<QString> file;
            try {
                file = fetch_emoji(emoji_id, dir, token);
            } catch (...) {
                // A failed download is silent; a later start tries again.
            }
            in_flight->remove(emoji_id);
            if (done) done(file);
        }).detach();
    } catch (const std::system_error&) {
        in_flight_->remove(emoji_id);
        return false;
    }
    return true;
}

QSet<QString> EmojiDownloads::in_flight() const {
    std::lock_guard lock(in_flight_->mutex);
    // A set of its own: a shared copy would be read by the caller while a download edits the original.
    return QSet<QString>(in_flight_->ids.cbegin(), in_flight_->ids.cend());
}

}  // namespace pelch::net
