// The local history store from the client's side: what the message list records is written to it, a
// channel that becomes current shows what it holds before the service answers, and the users seen are
// kept for the next start.

#include "client/pelch_client.h"

#include "store/history_store.h"

namespace pelch {

namespace {

// As many as a redraw draws: older stored messages would never show before the service answers.
constexpr int kStoredMessagesShown = 200;

store::StoredMessage to_stored(const TimelineEntry& e) {
    const MessageRecord& r = e.record;
    store::StoredMessage m;
    m.msg_id = r.msg_id;
    m.user_id = r.user_id;
    m.name = r.name;
    m.content = r.content;
    m.date_str = r.date_str;
    m.reply_text = r.reply_text;
    m.mentions_me = r.mentions_me;
    m.reactions = r.reactions;
    for (const AttachmentInfo& a : e.attachments) m.attachments.append(a.object);
    return m;
}

QList<store::StoredMessage> to_stored(const QList<TimelineEntry>& entries) {
    QList<store::StoredMessage> out;
    out.reserve(entries.size());
    for (const TimelineEntry& e : entries) out.append(to_stored(e));
    return out;
}

TimelineEntry from_stored(const store::StoredMessage& m) {
    TimelineEntry e;
    MessageRecord& r = e.record;
    r.msg_id = m.msg_id;
    r.user_id = m.user_id;
    r.name = m.name;
    r.content = m.content;
    r.date_str = m.date_str;
    r.reply_text = m.reply_text;
    r.mentions_me = m.mentions_me;
    r.reactions = m.reactions;
    for (const QJsonObject& a : m.attachments) e.attachments.append(AttachmentInfo{a});
    return e;
}

// Queues each change of the message list for the store, in the order the list changed.
class StoreJournal : public TimelineJournal {
public:
    explicit StoreJournal(std::shared_ptr<store::HistoryStore> store) : store_(std::move(store)) {}

    void appended(const QString& channel_id, const TimelineEntry& entry, bool follows) override {
        store_->append(channel_id, to_stored(entry), follows);
    }
    void filled(const QString& channel_id, const QList<TimelineEntry>& entries) override {
        store_->replace_newest(channel_id, to_stored(entries));
    }
    void prepended(const QString& channel_id, const QString& before_id,
                   const QList<TimelineEntry>& page) override {
        store_->prepend(channel_id, before_id, to_stored(page));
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
        QList<QPair<QString, UserEntry>> known;
        known.reserve(users.size());
        for (const store::StoredUser& u : users)
            known.append(
                {u.user_id, UserEntry{u.username, u.discriminator, u.display_name, u.avatar, u.pronouns}});
        directory.add_missing_users(known);
    });
}

bool PelchClient::_show_stored_history(const ChannelRef& ref) {
    if (!history_store || ref.channel_id.isEmpty()) return false;
    // Up to the first stored hole: what lies behind it comes in pages, as any older history.
    const QList<store::StoredMessage> stored =
        history_store->newest_run(ref.channel_id, kStoredMessagesShown);
    if (stored.isEmpty()) return false;
    QList<TimelineEntry> entries;
    entries.reserve(stored.size());
    for (const store::StoredMessage& m : stored) entries.append(from_stored(m));
    return timeline.show_stored(ref.generation, entries);
}

bool PelchClient::_older_from_store(const ChannelRef& ref, const QString& oldest_id) {
    if (!history_store) return false;
    const QList<store::StoredMessage> stored =
        history_store->older_run(ref.channel_id, oldest_id, kStoredPageSize);
    if (stored.isEmpty()) return false;
    QList<MessageRecord> records;
    records.reserve(stored.size());
    for (const store::StoredMessage& m : stored) {
        TimelineEntry e = from_stored(m);
        if (!e.attachments.isEmpty()) timeline.put_attachments(ref.generation, m.msg_id, e.attachments);
        records.append(std::move(e.record));
    }
    return timeline.prepend(ref.generation, records);
}

void PelchClient::_store_users(const QList<QPair<QString, UserEntry>>& users) {
    if (!history_store || users.isEmpty()) return;
    QList<store::StoredUser> out;
    out.reserve(users.size());
    for (const auto& [id, e] : users)
        out.append({id, e.username, e.discriminator, e.display_name, e.avatar, e.pronouns});
    history_store->put_users(out);
}

}  // namespace pelch
