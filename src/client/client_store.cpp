// The local history store from the client's side: what the message list records is written to it, a
// channel that becomes current shows what it holds before the service answers, and the users seen are
// kept for the next start.

#include "client/pelch_client.h"

#include "store/history_store.h"

namespace pelch {

namespace {

// As many as a redraw draws: older stored messages would never show before the service answers.
constexpr int kStoredMessagesShown = 200;

// Queues each change of the message list for the store, in the order the list changed.
class StoreJournal : public TimelineJournal {
public:
    explicit StoreJournal(std::shared_ptr<store::HistoryStore> store) : store_(std::move(store)) {}

    void appended(const QString& channel_id, const MessageEntry& entry, bool follows) override {
        store_->append(channel_id, entry, follows);
    }
    void filled(const QString& channel_id, const QList<MessageEntry>& entries) override {
        store_->replace_newest(channel_id, entries);
    }
    void prepended(const QString& channel_id, const QString& before_id,
                   const QList<MessageEntry>& page) override {
        store_->prepend(channel_id, before_id, page);
    }
    void removed(const QString& msg_id) override { store_->remove(msg_id); }
    void edited(const QString& msg_id, const QString& content) override { store_->edit(msg_id, content); }
    void reaction_changed(const QString& msg_id, const QString& emoji_id, const QString& user_id,
                          bool added) override {
        if (added)
            store_->react(msg_id, emoji_id, user_id);
        else
            store_->unreact(msg_id, emoji_id, user_id);
    }

private:
    std::shared_ptr<store::HistoryStore> store_;
};

}  // namespace

void PelchClient::_open_history_store() {
    const QString path = store::HistoryStore::path_for_user(session_user_id);
    if (path.isEmpty() || history_store) return;
    history_store = std::make_shared<store::HistoryStore>(path);
    timeline.set_journal(std::make_shared<StoreJournal>(history_store));
    // Names for mentions and direct messages before the service sends its own; what it sends wins.
    store::HistoryStore* s = history_store.get();
    s->load_users([this, s](const QList<store::StoredUser>& users) {
        if (!s->enabled()) return;  // logged out meanwhile: the user list stays empty
        directory.add_missing_users(users);
    });
}

void PelchClient::close_history_store() {
    if (!history_store) return;
    timeline.set_journal(nullptr);
    history_store->close();
}

bool PelchClient::_show_stored_history(const ChannelRef& ref) {
    if (!history_store || ref.channel_id.isEmpty()) return false;
    // Up to the first stored hole: what lies behind it comes in pages, as any older history.
    const QList<MessageEntry> stored = history_store->newest_run(ref.channel_id, kStoredMessagesShown);
    return !stored.isEmpty() && timeline.show_stored(ref.generation, stored);
}

bool PelchClient::_older_from_store(const ChannelRef& ref, const QString& oldest_id) {
    if (!history_store) return false;
    const QList<MessageEntry> stored = history_store->older_run(ref.channel_id, oldest_id, kStoredPageSize);
    if (stored.isEmpty()) return false;
    QList<MessageRecord> records;
    records.reserve(stored.size());
    for (const MessageEntry& e : stored) {
        if (!e.attachments.isEmpty())
            timeline.put_attachments(ref.generation, e.record.msg_id, e.attachments);
        records.append(e.record);
    }
    return timeline.prepend(ref.generation, records);
}

bool PelchClient::_newer_from_store(const ChannelRef& ref, const QString& newest_id) {
    if (!history_store || newest_id.isNull()) return false;
    const QList<MessageEntry> stored = history_store->newer_run(ref.channel_id, newest_id, kStoredPageSize);
    return !stored.isEmpty() && timeline.append_newer(ref.generation, stored);
}

void PelchClient::_store_users(const QList<QPair<QString, UserEntry>>& users) {
    if (!history_store || users.isEmpty()) return;
    history_store->put_users(users);
}

}  // namespace pelch
