/*
 * Keeps a bounded list of one channel's records and, beside it, a hash by message id that holds
 * reactions, attachments, a revision and a record count. Live messages enter through add_live;
 * pages of history and stored messages are merged into a new list, which reset_records installs
 * while bringing the hash in line. When older pages push the newest records out, live ones wait in
 * newer_ until append_newer or fill_newest joins them on again. Public methods take the lock and
 * private helpers expect it held; the mutex is not recursive, so no method may call a public one
 * while holding it.
 */
#include "client/channel_timeline.h"

#include <algorithm>

namespace pelch {

using Lock = std::lock_guard<std::mutex>;

quint64 ChannelTimeline::generation() const {
    Lock lock(mutex_);
    return generation_;
}

// The revision, arrival and link counters are not reset here, so a key or mark taken before the
// switch cannot match a later one by coincidence.
quint64 ChannelTimeline::restart(const QString& channel_id) {
    Lock lock(mutex_);
    channel_id_ = channel_id;
    provisional_.clear();
    records_.clear();
    sides_.clear();
    orphans_.clear();
    detached_ = false;
    newer_.clear();
    present_id_.clear();
    deleted_.clear();
    deletion_order_.clear();
    // What the store holds of the new channel may be old: its next live message starts a run.
    follows_live_ = false;
    return ++generation_;
}

void ChannelTimeline::set_journal(std::shared_ptr<TimelineJournal> journal) {
    Lock lock(mutex_);
    journal_ = std::move(journal);
}

void ChannelTimeline::link_changed() {
    Lock lock(mutex_);
    // A LiveMark taken before this no longer matches link_, so a page asked for earlier cannot
    // make fill_newest claim an unbroken run.
    ++link_;
    follows_live_ = false;
    // A message may be missing between present_id_ and the ones kept aside, so append_newer may no
    // longer join them on at present_id_; it has to read up to the newest one aside.
    aside_follows_ = false;
}

LiveMark ChannelTimeline::live_mark() const {
    Lock lock(mutex_);
    return {arrivals_, link_};
}

bool ChannelTimeline::append(quint64 generation, const MessageRecord& record) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    add_live(record, nullptr);
    return true;
}

bool ChannelTimeline::append(quint64 generation, const MessageEntry& entry) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    add_live(entry.record, &entry.attachments);
    return true;
}

void ChannelTimeline::add_live(const MessageRecord& record, const QList<AttachmentInfo>* files) {
    const QString& id = record.msg_id;
    // The flag is read before it is set: after a restart or a link change the first live message
    // is journalled with follows false, the next one with true.
    const bool follows = follows_live_;
    follows_live_ = true;
    // The count before the increment is the arrival number. A mark taken when arrivals_ is 5 is
    // thus matched by the next live record, which gets 5, and by later ones, but not by number 4.
    const quint64 arrival = arrivals_++;
    if (detached_) {
        // Not behind a hole in the list: aside, with its side entries, until the list reaches it.
        Side& s = sides_[id];
        // Built before the side is cleared below, because without files the reactions and
        // attachments put there earlier are read from it.
        MessageEntry entry = files ? MessageEntry{record, *files} : entry_with(record, &s);
        // With no listed record the waiting entry carries the reactions and attachments itself, so
        // the side keeps only the arrival. If an older record with this id is still listed, the
        // side goes on serving that one and must stay.
        if (s.held == 0) {
            s.drop_entries();
        } else if (files) {
            s.reactions = record.reactions;
            s.attachments = *files;
            s.revision = ++next_revision_;
        }
        s.arrived = arrival;
        if (journal_ && !channel_id_.isEmpty()) journal_->appended(channel_id_, entry, follows);
        newer_.append(std::move(entry));
        if (newer_.size() > kMaxMessages) {
            // Once the oldest waiting messages are cut, the rest no longer start right after
            // present_id_, so reaching that id does not close the gap any more.
            aside_follows_ = false;
            const qsizetype drop = newer_.size() - kMaxMessages;
            for (qsizetype i = 0; i < drop; ++i) {
                const auto gone = sides_.find(newer_[i].record.msg_id);
                // An id that is still listed keeps its arrival; otherwise the number goes with the
                // waiting message, and the side too if nothing else is in it.
                if (gone != sides_.end() && gone->held == 0) {
                    gone->arrived.reset();
                    tidy(gone);
                }
            }
            newer_.remove(0, drop);
        }
        return;
    }
    Side& s = sides_[id];
    s.arrived = arrival;
    ++s.held;
    // A converted message overwrites what the side had, even with empty values. A bare record only
    // fills in reactions when none are set, so those put by put_reactions before the append win.
    if (files) {
        s.reactions = record.reactions;
        s.attachments = *files;
    } else if (!s.reactions && !record.reactions.empty()) {
        s.reactions = record.reactions;
    }
    s.revision = ++next_revision_;
    if (journal_ && !channel_id_.isEmpty()) journal_->appended(channel_id_, entry_with(record, &s), follows);
    records_.append(record);
    // The id now has a record, so its side entries must survive the next drop_orphans.
    if (!orphans_.isEmpty()) orphans_.remove(id);
    // A live copy confirms a message that so far came only from the store.
    if (!provisional_.isEmpty()) provisional_.remove(id);
    // Trims from the old end: with 501 records, one goes. Sides count records per id, so an id
    // listed twice keeps its side until the second record is cut.
    if (records_.size() > kMaxMessages) {
        const qsizetype drop = records_.size() - kMaxMessages;
        for (qsizetype i = 0; i < drop; ++i) {
            const auto gone = sides_.find(records_[i].msg_id);
            // Its last record goes: everything kept of it goes with it.
            if (gone != sides_.end() && --gone->held == 0) sides_.erase(gone);
        }
        records_.remove(0, drop);
        drop_orphans();
    }
}

bool ChannelTimeline::prepend(quint64 generation, const QList<MessageRecord>& given) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    const QList<MessageRecord> page = without_deleted(given);
    // Taken before the list changes, as the journal needs the id that the page was put in front
    // of. It is null when the list was empty, and then nothing is journalled.
    const QString before_id = records_.isEmpty() ? QString() : records_.first().msg_id;
    QList<MessageRecord> records = page + records_;
    if (records.size() > kMaxMessages) {
        // Cuts at the new end: a page of 50 in front of 480 records makes 530, and the 30 newest
        // go.
        records.resize(kMaxMessages);
        if (!detached_) {
            // Reads the old list, which still ends with the present. A further prepend while
            // detached must not overwrite it, since by then the list's last record is older than
            // that.
            present_id_ = records_.last().msg_id;
            aside_follows_ = true;
        }
        detached_ = true;
    }
    // In front of stored records, a page is history the service's newest page has yet to confirm too.
    const bool provisional = !provisional_.isEmpty();
    for (const MessageRecord& r : page) {
        if (provisional)
            provisional_.insert(r.msg_id);
        else
            provisional_.remove(r.msg_id);
    }
    reset_records(std::move(records));
    if (journal_ && !channel_id_.isEmpty() && !before_id.isNull()) {
        QList<MessageEntry> entries;
        // Records of the page that did not fit are not reported.
        for (const MessageRecord& r : page)
            if (held(r.msg_id)) entries.append(entry_of(r));
        journal_->prepended(channel_id_, before_id, entries);
    }
    return true;
}

bool ChannelTimeline::replace_all(quint64 generation, const QList<MessageRecord>& given) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    const QList<MessageRecord> records = without_deleted(given);
    provisional_.clear();
    detached_ = false;
    // Emptied before reset_records runs, because that keeps the arrival number of every id it
    // finds in newer_.
    newer_.clear();
    present_id_.clear();
    follows_live_ = false;
    // Keeps the tail: of 620 records, mid(120) leaves the last 500.
    reset_records(records.size() > kMaxMessages ? records.mid(records.size() - kMaxMessages) : records);
    if (journal_ && !channel_id_.isEmpty()) journal_->filled(channel_id_, entries());
    return true;
}

// Builds the list as confirmed history, then the page, then what came after it. Say the list holds
// 7 8 9 10 11 12 15, the page is 10 to 14, and 15 came live after the mark: the result is 7 to 15.
// If 8 came from the store, only 9 stays in front, and 7 goes as well because it did not arrive
// since the mark.
bool ChannelTimeline::fill_newest(quint64 generation, const QList<MessageRecord>& given,
                                  std::optional<LiveMark> asked) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    // The page was read before a deletion that came while it was on its way.
    const QList<MessageRecord> page = without_deleted(given);
    QSet<QString> in_page;
    for (const MessageRecord& r : page) in_page.insert(r.msg_id);
    // A record that came live after the page was asked for (any, without a mark) comes after it.
    const auto came_since = [&](const QString& id) {
        if (!asked) return true;
        // A record that did not come live has no arrival number, so with a mark it never counts as
        // newer than the page.
        const Side* s = side_of(id);
        return s && s->arrived && *s->arrived >= asked->arrivals;
    };
    // The records the service gave that lead up to the page's first one: history the page continues.
    QList<MessageRecord> records;
    QSet<QString> in_front;
    // Looks for the place where the page begins in the present list. Without a match, at ends at
    // the list's size and nothing is kept in front, since there may be a gap between the old
    // records and the page.
    qsizetype at = 0;
    while (!page.isEmpty() && at < records_.size() && records_[at].msg_id != page.first().msg_id) ++at;
    if (!page.isEmpty() && at < records_.size()) {
        // Walks back from the join and stops at the first stored record or one the page carries
        // itself, so the part kept in front is an unbroken stretch of confirmed records without
        // duplicates.
        qsizetype from = at;
        while (from > 0 && !provisional_.contains(records_[from - 1].msg_id) &&
               !in_page.contains(records_[from - 1].msg_id))
            --from;
        for (qsizetype i = from; i < at; ++i) {
            records.append(records_[i]);
            in_front.insert(records_[i].msg_id);
        }
    }
    records += page;
    QList<MessageEntry> newer;
    // While detached, the listed records end before the present, so only the messages kept aside
    // can follow the page.
    if (detached_) {
        for (const MessageEntry& e : std::as_const(newer_))
            if (!in_page.contains(e.record.msg_id) && !in_front.contains(e.record.msg_id) &&
                came_since(e.record.msg_id)) {
                records.append(e.record);
                newer.append(e);
            }
    } else {
        for (const MessageRecord& r : std::as_const(records_))
            if (!in_page.contains(r.msg_id) && !in_front.contains(r.msg_id) &&
                !provisional_.contains(r.msg_id) && came_since(r.msg_id))
                records.append(r);
    }
    // The list ends with the present as the page showed it and every live message since, unless the
    // connection changed meanwhile.
    follows_live_ = asked && asked->link == link_;
    if (records.size() > kMaxMessages) records.remove(0, records.size() - kMaxMessages);
    provisional_.clear();
    reset_records(std::move(records));
    // The newer messages kept aside come back with their reactions and attachments.
    for (const MessageEntry& e : std::as_const(newer)) {
        const auto it = sides_.find(e.record.msg_id);
        // An id cut off by the size limit has no listed record, and giving it attachments here
        // would leave an entry that belongs to nothing.
        if (it == sides_.end() || it->held == 0) continue;
        if (!e.record.reactions.empty() && !it->reactions) it->reactions = e.record.reactions;
        if (!e.attachments.isEmpty() && !it->attachments) it->attachments = e.attachments;
    }
    detached_ = false;
    newer_.clear();
    present_id_.clear();
    if (journal_ && !channel_id_.isEmpty()) journal_->filled(channel_id_, entries());
    return true;
}

bool ChannelTimeline::append_newer(quint64 generation, const QList<MessageEntry>& given) {
    Lock lock(mutex_);
    if (generation != generation_ || !detached_) return false;
    const QList<MessageEntry> page = without_deleted(given);
    // The id at which the gap is closed for certain: the last message kept aside or, with none
    // aside, the newest one held before the list was detached.
    const QString newest_known = newer_.isEmpty() ? present_id_ : newer_.last().record.msg_id;
    QList<MessageRecord> records = records_;
    QList<MessageEntry> added;
    QSet<QString> taken;
    bool reached = false;
    const auto take = [&](const MessageEntry& e) {
        // held() still answers for the old list until reset_records runs, so taken catches ids
        // that come twice within the page and the messages kept aside.
        if (held(e.record.msg_id) || taken.contains(e.record.msg_id)) return;
        taken.insert(e.record.msg_id);
        records.append(e.record);
        added.append(e);
    };
    for (const MessageEntry& e : page) {
        // Taken before the end is tested, so the message that closes the gap is itself in the
        // list.
        take(e);
        if (e.record.msg_id == newest_known) {
            reached = true;
            break;
        }
        // The page has reached the old present and the messages aside follow it without a gap, so
        // they can be joined on even if the page does not carry them.
        if (e.record.msg_id == present_id_ && aside_follows_) {
            for (const MessageEntry& aside : std::as_const(newer_)) take(aside);
            reached = true;
            break;
        }
    }
    // Nothing new and no end reached leaves the list as it was. A page of ids already held can
    // still end the detachment when it reaches the newest known message.
    if (added.isEmpty() && !reached) return false;
    if (records.size() > kMaxMessages) records.remove(0, records.size() - kMaxMessages);
    reset_records(std::move(records));
    for (const MessageEntry& e : std::as_const(added)) {
        const auto it = sides_.find(e.record.msg_id);
        if (it == sides_.end() || it->held == 0) continue;
        if (!e.attachments.isEmpty() && !it->attachments) it->attachments = e.attachments;
    }
    if (reached) {
        detached_ = false;
        newer_.clear();
        present_id_.clear();
    }
    return true;
}

bool ChannelTimeline::show_stored(quint64 generation, const QList<MessageEntry>& given) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    const QList<MessageEntry> stored = without_deleted(given);
    QList<MessageRecord> records;
    for (const MessageEntry& e : stored) {
        const QString& id = e.record.msg_id;
        if (held(id)) continue;
        records.append(e.record);
        // Marked before the list is built; reset_records later removes the mark from ids that the
        // size limit cut off.
        provisional_.insert(id);
        if (!e.attachments.isEmpty()) {
            Side& s = sides_[id];
            // Attachments already known for the id are kept over the stored ones.
            if (!s.attachments) s.attachments = e.attachments;
        }
    }
    if (records.isEmpty()) return false;
    records += records_;
    // Stored messages stand at the front, so they are the first to be cut and do not push out what
    // the list already held.
    if (records.size() > kMaxMessages) records.remove(0, records.size() - kMaxMessages);
    reset_records(std::move(records));
    return true;
}

bool ChannelTimeline::put_reactions(quint64 generation, const QString& msg_id, const ReactionMap& reactions) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    // Creates the side if there is none. For an id without a record it lasts only until the next
    // drop_orphans, so the append it belongs to should follow soon.
    sides_[msg_id].reactions = reactions;
    note_entry(msg_id);
    return true;
}

bool ChannelTimeline::put_attachments(quint64 generation, const QString& msg_id,
                                      const QList<AttachmentInfo>& files) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    sides_[msg_id].attachments = files;
    note_entry(msg_id);
    return true;
}

void ChannelTimeline::remove(const QString& msg_id) {
    Lock lock(mutex_);
    // Noted even when the id is unknown here, because a page that carries it may still be on its
    // way.
    remember_deleted(msg_id);
    const auto it = sides_.find(msg_id);
    if (it != sides_.end()) {
        // The count spares a search through the list when no record carries the id.
        if (it->held > 0) records_.removeIf([&msg_id](const MessageRecord& r) { return r.msg_id == msg_id; });
        sides_.erase(it);
    }
    newer_.removeIf([&msg_id](const MessageEntry& e) { return e.record.msg_id == msg_id; });
    orphans_.remove(msg_id);
    provisional_.remove(msg_id);
    if (journal_) journal_->removed(msg_id);
}

bool ChannelTimeline::edit(const QString& msg_id, const QString& content) {
    Lock lock(mutex_);
    // The service took the edit: a stored copy changes also when the list does not hold the message.
    if (journal_) journal_->edited(msg_id, content);
    for (MessageRecord& r : records_) {
        if (r.msg_id == msg_id) {
            r.content = content;
            touch(msg_id);
            return true;
        }
    }
    return false;
}

bool ChannelTimeline::set_reply_text(quint64 generation, const QString& msg_id, const QString& reply_text) {
    Lock lock(mutex_);
    if (generation != generation_) return false;
    bool found = false;
    for (MessageRecord& r : records_) {
        if (r.msg_id != msg_id) continue;
        r.reply_text = reply_text;
        found = true;
    }
    // Messages kept aside are changed too, so they show the text when they join the list.
    for (MessageEntry& e : newer_) {
        if (e.record.msg_id != msg_id) continue;
        e.record.reply_text = reply_text;
        found = true;
    }
    if (found) touch(msg_id);
    return found;
}

void ChannelTimeline::react(const QString& msg_id, const QString& emoji_id, const QString& user_id) {
    Lock lock(mutex_);
    std::optional<ReactionMap>& reactions = sides_[msg_id].reactions;
    if (!reactions) reactions.emplace();
    (*reactions)[emoji_id].append(user_id);
    note_entry(msg_id);
    if (journal_) journal_->reaction_changed(msg_id, emoji_id, user_id, true);
}

void ChannelTimeline::unreact(const QString& msg_id, const QString& emoji_id, const QString& user_id) {
    Lock lock(mutex_);
    // Told before the early return, so the journal hears of the removal even when no reactions are
    // kept here for the message.
    if (journal_) journal_->reaction_changed(msg_id, emoji_id, user_id, false);
    const auto it = sides_.find(msg_id);
    if (it == sides_.end() || !it->reactions) return;
    QStringList* users = it->reactions->find(emoji_id);
    if (users) users->removeOne(user_id);
    // An emptied map stays set rather than being reset; otherwise reset_records would take the
    // reactions a fetched record carries as the first ones for this message.
    if (!users || users->isEmpty()) it->reactions->erase(emoji_id);
    it->revision = ++next_revision_;
}

std::optional<ReplyPreview> ChannelTimeline::reply_preview(const QString& reply_id) const {
    Lock lock(mutex_);
    const auto it = reply_previews_.constFind(reply_id);
    if (it == reply_previews_.constEnd()) return std::nullopt;
    return *it;
}

// Takes no generation: a preview belongs to a message id and stays usable after a change of
// channel.
void ChannelTimeline::put_reply_preview(const QString& reply_id, const ReplyPreview& preview) {
    Lock lock(mutex_);
    reply_previews_.insert(reply_id, preview);
}

void ChannelTimeline::clear_reply_previews() {
    Lock lock(mutex_);
    reply_previews_.clear();
}

qsizetype ChannelTimeline::reply_preview_count() const {
    Lock lock(mutex_);
    return reply_previews_.size();
}

QList<MessageEntry> ChannelTimeline::newest(qsizetype n) const {
    Lock lock(mutex_);
    // With 500 records and n of 20 this starts at 480; an n above the size gives a negative
    // difference, which is raised to 0.
    const qsizetype from = std::max<qsizetype>(0, records_.size() - n);
    QList<MessageEntry> out;
    out.reserve(records_.size() - from);
    for (qsizetype i = from; i < records_.size(); ++i) out.append(entry_of(records_[i]));
    return out;
}

QList<TimelineKey> ChannelTimeline::newest_keys(qsizetype n) const {
    Lock lock(mutex_);
    const qsizetype from = std::max<qsizetype>(0, records_.size() - n);
    QList<TimelineKey> out;
    out.reserve(records_.size() - from);
    for (qsizetype i = from; i < records_.size(); ++i) {
        const QString& id = records_[i].msg_id;
        const Side* s = side_of(id);
        out.append({id, s ? s->revision : 0});
    }
    return out;
}

std::optional<MessageEntry> ChannelTimeline::entry(const QString& msg_id) const {
    Lock lock(mutex_);
    for (qsizetype i = records_.size() - 1; i >= 0; --i)
        if (records_[i].msg_id == msg_id) return entry_of(records_[i]);
    return std::nullopt;
}

std::optional<MessageEntry> ChannelTimeline::entry(const QString& msg_id, qsizetype nth) const {
    Lock lock(mutex_);
    // nth is only lowered on a matching id, because the comparison on the right is not reached
    // otherwise. With nth 1 the newest match is passed over and the next older one is returned.
    for (qsizetype i = records_.size() - 1; i >= 0; --i)
        if (records_[i].msg_id == msg_id && nth-- == 0) return entry_of(records_[i]);
    return std::nullopt;
}

QList<MessageRecord> ChannelTimeline::records() const {
    Lock lock(mutex_);
    QList<MessageRecord> out;
    out.reserve(records_.size());
    for (const MessageRecord& r : records_) out.append(with_reactions(r));
    return out;
}

// Searches from the oldest record, unlike entry(): when two records share an id, the two methods
// return different ones.
std::optional<MessageRecord> ChannelTimeline::find(const QString& msg_id) const {
    Lock lock(mutex_);
    for (const MessageRecord& r : records_)
        if (r.msg_id == msg_id) return with_reactions(r);
    return std::nullopt;
}

bool ChannelTimeline::detached() const {
    Lock lock(mutex_);
    return detached_;
}

qsizetype ChannelTimeline::newer_count() const {
    Lock lock(mutex_);
    return newer_.size();
}

QString ChannelTimeline::oldest_id() const {
    Lock lock(mutex_);
    return records_.isEmpty() ? QString() : records_.first().msg_id;
}

QString ChannelTimeline::newest_id() const {
    Lock lock(mutex_);
    return records_.isEmpty() ? QString() : records_.last().msg_id;
}

qsizetype ChannelTimeline::size() const {
    Lock lock(mutex_);
    return records_.size();
}

bool ChannelTimeline::empty() const {
    // Leaves the locking to size(); taking the mutex here as well would lock it twice on one
    // thread.
    return size() == 0;
}

std::optional<ReactionMap> ChannelTimeline::reactions_of(const QString& msg_id) const {
    Lock lock(mutex_);
    const Side* s = side_of(msg_id);
    return s ? s->reactions : std::nullopt;
}

std::optional<QList<AttachmentInfo>> ChannelTimeline::attachments_of(const QString& msg_id) const {
    Lock lock(mutex_);
    const Side* s = side_of(msg_id);
    return s ? s->attachments : std::nullopt;
}

// Counts ids without a record too, and sets that are present but empty.
qsizetype ChannelTimeline::reaction_entries() const {
    Lock lock(mutex_);
    return std::count_if(sides_.cbegin(), sides_.cend(),
                         [](const Side& s) { return s.reactions.has_value(); });
}

qsizetype ChannelTimeline::attachment_entries() const {
    Lock lock(mutex_);
    return std::count_if(sides_.cbegin(), sides_.cend(),
                         [](const Side& s) { return s.attachments.has_value(); });
}

// The pointer leads into the hash, so it must not be used after an insertion or removal in sides_.
const ChannelTimeline::Side* ChannelTimeline::side_of(const QString& msg_id) const {
    const auto it = sides_.constFind(msg_id);
    return it == sides_.constEnd() ? nullptr : &*it;
}

bool ChannelTimeline::held(const QString& msg_id) const {
    const Side* s = side_of(msg_id);
    return s && s->held > 0;
}

// Returns the following entry in both cases, which lets the loop in reset_records erase while it
// walks.
ChannelTimeline::Sides::iterator ChannelTimeline::tidy(Sides::iterator it) {
    return it->unused() ? sides_.erase(it) : std::next(it);
}

MessageRecord ChannelTimeline::with_reactions(const MessageRecord& record) const {
    MessageRecord r = record;
    const Side* s = side_of(record.msg_id);
    r.reactions = s && s->reactions ? *s->reactions : ReactionMap();
    return r;
}

MessageEntry ChannelTimeline::entry_of(const MessageRecord& record) const {
    return entry_with(record, side_of(record.msg_id));
}

// The record's own reactions are always replaced, by an empty map if the side has none: a listed
// record may carry old ones, as react and unreact change only the side.
MessageEntry ChannelTimeline::entry_with(const MessageRecord& record, const Side* side) {
    MessageEntry e{record, side && side->attachments ? *side->attachments : QList<AttachmentInfo>()};
    e.record.reactions = side && side->reactions ? *side->reactions : ReactionMap();
    return e;
}

QList<MessageEntry> ChannelTimeline::entries() const {
    QList<MessageEntry> out;
    out.reserve(records_.size());
    for (const MessageRecord& r : records_) out.append(entry_of(r));
    return out;
}

void ChannelTimeline::note_entry(const QString& msg_id) {
    // A held message shows it at once; another one gets a new revision when it is added.
    const auto it = sides_.find(msg_id);
    if (it != sides_.end() && it->held > 0)
        it->revision = ++next_revision_;
    else
        orphans_.insert(msg_id);
}

void ChannelTimeline::drop_entries(const QString& msg_id) {
    const auto it = sides_.find(msg_id);
    if (it == sides_.end()) return;
    it->drop_entries();
    tidy(it);
}

void ChannelTimeline::touch(const QString& msg_id) {
    sides_[msg_id].revision = ++next_revision_;
}

// Runs when the list is trimmed or reset, which keeps entries for messages that never got a record
// from piling up.
void ChannelTimeline::drop_orphans() {
    // Usually empty: clearing would free the set's storage, which the next message allocates again.
    if (orphans_.isEmpty()) return;
    for (const QString& id : std::as_const(orphans_)) drop_entries(id);
    orphans_.clear();
}

// Callers finish their reads of the old list and of arrival numbers first, since both are replaced
// here. Duplicate ids are allowed and are counted in held.
void ChannelTimeline::reset_records(QList<MessageRecord> records) {
    // A message that stays as it was keeps its revision; a new or changed one gets another.
    QHash<IdKey, const MessageRecord*> before;
    before.reserve(records_.size());
    for (const MessageRecord& r : std::as_const(records_)) before.insert(r.msg_id, &r);
    QHash<IdKey, int> count;
    for (const MessageRecord& r : records) {
        ++count[r.msg_id];
        Side& s = sides_[r.msg_id];
        const MessageRecord* was = before.value(r.msg_id);
        if (!was || !(*was == r)) s.revision = ++next_revision_;
        // Reactions in a fetched record only serve as a start. Once a side has its own, kept
        // current by react and unreact, an older page does not overwrite them.
        if (!s.reactions && !r.reactions.empty()) s.reactions = r.reactions;
    }
    // Must come before drop_orphans, which would otherwise wipe the entries made ahead for
    // messages that are now listed.
    for (auto it = count.constBegin(); it != count.constEnd(); ++it) orphans_.remove(it.key().text);
    drop_orphans();
    // A live record's arrival is kept while it is held or aside.
    QSet<QString> aside;
    for (const MessageEntry& e : std::as_const(newer_)) aside.insert(e.record.msg_id);
    for (auto it = sides_.begin(); it != sides_.end();) {
        const int n = count.value(it.key());
        // Only ids that just lost their last record are cleared here; the side of a message kept
        // aside has no record and keeps its arrival.
        if (n == 0 && it->held > 0) it->drop_entries();
        it->held = n;
        if (n == 0 && it->arrived && !aside.contains(it.key().text)) it->arrived.reset();
        it = tidy(it);
    }
    records_ = std::move(records);
    for (auto it = provisional_.begin(); it != provisional_.end();) {
        if (count.contains(*it))
            ++it;
        else
            it = provisional_.erase(it);
    }
}

void ChannelTimeline::remember_deleted(const QString& msg_id) {
    // A repeated deletion keeps its first place in the order, so the set and the order list hold
    // the same ids.
    if (deleted_.contains(msg_id)) return;
    deleted_.insert(msg_id);
    deletion_order_.append(msg_id);
    // With the 1001st deletion the oldest one is forgotten, and a late page could bring that
    // message back.
    if (deletion_order_.size() > kMaxDeletions) deleted_.remove(deletion_order_.takeFirst());
}

QList<MessageRecord> ChannelTimeline::without_deleted(const QList<MessageRecord>& records) const {
    // The usual case: the list is returned as it is, and Qt shares its storage instead of copying
    // the records.
    if (deleted_.isEmpty()) return records;
    QList<MessageRecord> out = records;
    out.removeIf([this](const MessageRecord& r) { return deleted_.contains(r.msg_id); });
    return out;
}

QList<MessageEntry> ChannelTimeline::without_deleted(const QList<MessageEntry>& entries) const {
    if (deleted_.isEmpty()) return entries;
    QList<MessageEntry> out = entries;
    out.removeIf([this](const MessageEntry& e) { return deleted_.contains(e.record.msg_id); });
    return out;
}

}  // namespace pelch
