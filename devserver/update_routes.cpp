/*
 * Keeps named files in memory behind a mutex and serves them through one GET route. The route
 * holds a reference to the store and looks the name up on every request, so a changed file shows
 * in the next answer, and the store must outlive the router.
 */
#include "update_routes.h"

namespace pelch::dev {

void UpdateFiles::set(const QString& name, const QByteArray& content) {
    std::lock_guard lock(mutex_);
    files_.insert(name, content);
}

void UpdateFiles::remove(const QString& name) {
    std::lock_guard lock(mutex_);
    files_.remove(name);
}

// Returns a copy made under the lock, so the caller can use it while another thread replaces or
// removes the entry.
std::optional<QByteArray> UpdateFiles::get(const QString& name) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.constFind(name);
    return it == files_.cend() ? std::nullopt : std::optional<QByteArray>(*it);
}

void add_update_routes(Router& router, UpdateFiles& files) {
    router.add("GET", QString(kUpdatePrefix) + "/([^/]+)", [&files](const RouteRequest& r) {
        const std::optional<QByteArray> content = files.get(r.args[0]);
        CannedResponse answer;
        answer.content_type = "text/plain; charset=utf-8";
        if (!content) {
            answer.status = 404;
            answer.body = "Not Found\n";
            return answer;
        }
        // Names ending in .txt stay plain text; others, such as pelch_client.sig, go out as raw
        // bytes.
        if (!r.args[0].endsWith(".txt")) answer.content_type = "application/octet-stream";
        answer.body = *content;
        return answer;
    });
}

}  // namespace pelch::dev
