#pragma once
// The local history of one signed-in user: per channel the newest messages as the client recorded
// them (ready to be drawn again without the service), and the users seen. One database file, owner
// only, in write-ahead-log mode.
//
// Writes are queued from any thread and carried out in order on the store's own thread, in one
// transaction per batch (whatever queues up within a short delay of the batch's first write). Reads take a
// connection of their own and are meant to be short: the newest page of the channel that opens, or a
// page of older messages for the view.
//
// Each stored message records whether the message stored just before it in its channel is known to be
// the one that came just before it: true inside a page of the service's history and between live
// messages of one unbroken connection, false after a reconnect, at a page that does not reach what was
// stored, and for rows of files written before the store recorded it. The runs read for the view never
// cross a message without it, so a stored hole is never shown as history.
//
// The store never stops the program: a file that is no database of ours (damaged, another program's,
// another schema version) is moved aside and a new one made; a folder or disk that refuses writes
// turns the store off. Each says so in one log line.

#include "core/message_record.h"
#include "core/user_entry.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace pelch::store {

class SqliteDb;

// A user with its id, as the user directory lists them.
using StoredUser = QPair<QString, UserEntry>;

struct StoreOptions {
    // Tests: a cap on the database's pages stands for a disk that fills up (0 = none).
    qint64 max_page_count = 0;
};

class HistoryStore {
public:
    // Messages kept per channel; older ones are trimmed after each batch.
    static constexpr int kMessagesPerChannel = 2000;
    // The schema this program writes; a file with another is moved aside, except version 1, which is
    // brought up to date (its messages count as not following their predecessors).
    static constexpr int kSchemaVersion = 2;

    // The database of `user_id` in the folder above the media folder; empty for an empty id.
    static QString path_for_user(const QString& user_id);

    // Starts the store's thread, which opens (or makes) the database; returns at once.
    explicit HistoryStore(const QString& path, StoreOptions options = {});
    // Writes what is queued, then ends the store's thread.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    QString path() const { return path_; }
    // False once the store has been turned off (or its database removed).
    bool enabled() const;

    // --- Writes: any thread, carried out in the order queued ---------------------------------------
    // A message at the newest end of its channel (or updated in place when it is there already).
    // `follows`: the channel's newest stored message is known to be the one just before it.
    void append(const QString& channel_id, const MessageEntry& message, bool follows = false);
    // The channel's newest messages (oldest first, without holes) replace what the store holds from
    // the first of them on; when that first one is not stored, they go after what is stored, behind a
    // hole.
    void replace_newest(const QString& channel_id, const QList<MessageEntry>& messages);
    // A page of older messages (oldest first) that precedes `before_id` without a hole.
    void prepend(const QString& channel_id, const QString& before_id, const QList<MessageEntry>& page);
    void remove(const QString& msg_id);  // in whichever channel; its successor inherits its hole
    void edit(const QString& msg_id, const QString& content);
    void react(const QString& msg_id, const QString& emoji_id, const QString& user_id);
    void unreact(const QString& msg_id, const QString& emoji_id, const QString& user_id);
    void put_users(const QList<StoredUser>& users);

    // --- Reads: any thread; nothing while the database is not (yet) open ---------------------------
    // The channel's newest `n` messages, oldest first, holes or not.
    QList<MessageEntry> newest(const QString& channel_id, int n);
    // At most `n` of the channel's newest messages that follow each other without a hole, oldest first.
    QList<MessageEntry> newest_run(const QString& channel_id, int n);
    // At most `n` messages just before `before_id`, oldest first, as far as each is known to be the
    // predecessor of the next; empty when `before_id` is not stored or its predecessor is not known.
    QList<MessageEntry> older_run(const QString& channel_id, const QString& before_id, int n);
    // At most `n` messages just after `after_id`, oldest first, as far as each is known to follow the one
    // before it; empty when `after_id` is not stored or its successor lies behind a hole.
    QList<MessageEntry> newer_run(const QString& channel_id, const QString& after_id, int n);
    // Every stored user, handed to `done` on the store's thread once the database is open.
    void load_users(std::function<void(const QList<StoredUser>&)> done);

    // Logout: the database and its companion files go; nothing is written or read afterwards.
    void remove_database();
    // Waits until everything queued so far is written (or the store is off); false on time-out.
    bool sync(int timeout_ms = 10000);
    // The program ends: writes everything queued so far, then closes the database (which folds the
    // write-ahead log back into it); nothing is written or read afterwards. False on time-out.
    bool close(int timeout_ms = 5000);

private:
    // The newest `n` messages, oldest first; with `up_to_a_hole`, only those after the newest hole.
    QList<MessageEntry> newest_of(const QString& channel_id, int n, bool up_to_a_hole);
    class Writer;
    void queue(std::function<void(Writer&)> op);
    // Runs `step` on the store's thread after what is queued so far and waits for it.
    bool run_on_writer(std::function<void(Writer&)> step, int timeout_ms);
    // Runs `query` on the reader connection (opened when needed); nothing while the database is not open,
    // and a failure gives nothing too (a damaged file is handed to the writer to replace).
    QList<MessageEntry> read(const QString& channel_id,
                             const std::function<QList<MessageEntry>(SqliteDb&)>& query);

    const QString path_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<Writer> writer_;
};

}  // namespace pelch::store
