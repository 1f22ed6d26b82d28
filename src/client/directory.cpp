#include "client/directory.h"

namespace pelch {

void Directory::set_typing(const QString& channel_id, const QString& user_id, bool typing) {
    std::lock_guard lock(mutex_);
    if (typing) {
        QStringList& users = s_.typing[channel_id];
        if (!users.contains(user_id)) users.append(user_id);
    } else {
        const auto it = s_.typing.find(channel_id);
        if (it != s_.typing.end()) it->removeAll(user_id);
    }
}

QStringList Directory::typing_in(const QString& channel_id) const {
    std::lock_guard lock(mutex_);
    return s_.typing.value(channel_id);
}

void Directory::mark_pinged(const QString& channel_id, const QStringList& server_ids) {
    std::lock_guard lock(mutex_);
    s_.pinged_channels.insert(channel_id);
    for (const QString& id : server_ids) s_.pinged_servers.insert(id);
}

void Directory::clear_server_ping(const QString& server_id) {
    std::lock_guard lock(mutex_);
    s_.pinged_servers.remove(server_id);
}

void Directory::clear_channel_ping(const QString& channel_id) {
    std::lock_guard lock(mutex_);
    s_.pinged_channels.remove(channel_id);
}

QSet<QString> Directory::pinged_servers() const {
    std::lock_guard lock(mutex_);
    return s_.pinged_servers;
}

QSet<QString> Directory::pinged_channels() const {
    std::lock_guard lock(mutex_);
    return s_.pinged_channels;
}

void Directory::clear() {
    std::lock_guard lock(mutex_);
    s_.typing.clear();
    s_.pinged_servers.clear();
    s_.pinged_channels.clear();
}

}  // namespace pelch
