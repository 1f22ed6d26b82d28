#pragma once
// The update server: the files the self-update fetches, under "/updates" (version.txt, update.txt,
// the executables and their ".sig" signatures). It holds only what a test or the demo put there;
// every other name answers 404.

#include "router.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

namespace pelch::dev {

inline constexpr const char* kUpdatePrefix = "/updates";

// Thread-safe: tests change it while the server's thread answers from it.
class UpdateFiles {
public:
    void set(const QString& name, const QByteArray& content);
    void remove(const QString& name);
    std::optional<QByteArray> get(const QString& name) const;

private:
    mutable std::mutex mutex_;
    QHash<QString, QByteArray> files_;
};

void add_update_routes(Router& router, UpdateFiles& files);

}  // namespace pelch::dev
