#pragma once
// What the client knows besides the messages: who is typing where, and which servers and channels
// mention the user. One lock guards it all; readers get copies, writers are single operations.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

namespace pelch {

namespace test {
struct DirectoryAccess;
}

class Directory {
public:
    // Everything the directory holds, as one value.
    struct State {
        QHash<QString, QStringList> typing;  // channel id -> user ids, no repeats
        QSet<QString> pinged_servers;
        QSet<QString> pinged_channels;
    };

    // --- Typing --------------------------------------------------------------------------------
    // A user starts or stops typing in a channel; the list keeps each user once, in order of arrival.
    void set_typing(const QString& channel_id, const QString& user_id, bool typing);
    // The users typing in a channel, in order.
    QStringList typing_in(const QString& channel_id) const;

    // --- Ping marks ------------------------------------------------------------------------------
    // A mention of the user in a channel that is not the current one marks the channel and the
    // servers that list it.
    void mark_pinged(const QString& channel_id, const QStringList& server_ids);
    void clear_server_ping(const QString& server_id);
    void clear_channel_ping(const QString& channel_id);
    QSet<QString> pinged_servers() const;
    QSet<QString> pinged_channels() const;

    // Forgets the marks (logout).
    void clear();

private:
    friend struct test::DirectoryAccess;  // tests set up and inspect the whole state
    mutable std::mutex mutex_;
    State s_;
};

}  // namespace pelch
