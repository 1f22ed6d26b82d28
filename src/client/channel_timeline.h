#pragma once
// The messages of the current channel and everything that hangs off them: their reactions, their
// attachments and the reply previews. One lock guards it all; callers get values, never references
// into it.
//
// Every change of channel starts a new generation. Work that was started for one channel's content
// (a live message being converted, a page of history being fetched) carries the generation it was
// started in, and its results are dropped when the timeline has moved on meanwhile.

#include "client/records.h"
#include "core/id_key.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace pelch {

// A replied-to message as the reply lines show it: (author label, start of its text).
using ReplyPreview = QPair<QString, QString>;

// A channel, and the generation its content had when some work for it began.
struct ChannelRef {
    QString channel_id;  // null = no channel
    quint64 generation = 0;
    bool operator==(const ChannelRef&) const = default;
};

// Where the live messages stood when a page of the channel's newest was asked for.
struct LiveMark {
    quint64 arrivals = 0;  // live records taken in before it
    quint64 link = 0;      // the connection's breaks counted before it
};

// A held message and the revision of what the view shows of it: another value whenever its record,
// reactions or attachments may have changed.
struct TimelineKey {
    QString msg_id;
    quint64 revision = 0;
};

// Told of every change of the messages, in the order the changes happen (under the timeline's lock, so
// it must not block or call back into the timeline). Changes tied to the channel name it.
class TimelineJournal {
public:
    virtual ~TimelineJournal() = default;
    // `follows`: the message before it in the channel was told here too, with nothing missed between
    // (the connection has not broken since, and the channel stayed current).
    virtual void appended(const QString& channel_id, const MessageEntry& entry, bool follows) = 0;
    // The channel's newest messages as the list now holds them (oldest first), after a fill.
    virtual void filled(const QString& channel_id, const QList<MessageEntry>& entries) = 0;
    virtual void prepended(const QString& channel_id, const QString& before_id,
                           const QList<MessageEntry>& page) = 0;
    virtual void removed(const QString& msg_id) = 0;
    virtual void edited(const QString& msg_id, const QString& content) = 0;
    virtual void reaction_changed(const QString& msg_id, const QString& emoji_id, const QString& user_id,
                                  bool added) = 0;
};

class ChannelTimeline {
public:
    // At most this many records are kept; the side entries of dropped records go with them.
    static constexpr qsizetype kMaxMessages = 500;
    static constexpr qsizetype kMaxDeletions = 1000;

    quint64 generation() const;
    // Empties the records and their side entries for another channel (or none); gives the new
    // generation. Reply previews are kept: they name messages, not channels.
    quint64 restart(const QString& channel_id = QString());
    // Receives every change from now on; null = none.
    void set_journal(std::shared_ptr<TimelineJournal> journal);
    // The live connection went down or came up: live messages from now on may have missed some before
    // them. Any thread.
    void link_changed();
    // To be taken when a page of the newest is asked for, and handed to fill_newest with the page.
    LiveMark live_mark() const;

    // --- Writers tied to one generation: each does nothing and answers false when it is stale ----
    // Appends a live record; the oldest records go beyond kMaxMessages. While detached, the record
    // goes to the journal and is kept aside as a newer message instead.
    bool append(quint64 generation, const MessageRecord& record);
    // The same for a live message just converted, with the side entries its conversion makes (its
    // reactions and attachments, empty ones too), all in one step.
    bool append(quint64 generation, const MessageEntry& entry);
    // Puts a page of older records (oldest first) in front; beyond kMaxMessages the newest go, and the
    // list is detached from the present: it no longer ends with the channel's newest message.
    bool prepend(quint64 generation, const QList<MessageRecord>& page);
    // While detached, the messages that follow the newest held one (oldest first, without a hole, as the
    // local store gives them) go after it; beyond kMaxMessages the oldest go. Once the page reaches the
    // newest message known (the last one held before the list was detached, then the newer messages
    // kept aside), those kept aside follow and the list is attached again. Ids held already are left out.
    bool append_newer(quint64 generation, const QList<MessageEntry>& page);
    // Replaces every record (oldest first); beyond kMaxMessages the oldest go.
    bool replace_all(quint64 generation, const QList<MessageRecord>& records);
    // A page of the channel's newest messages (oldest first) replaces the records, followed by the
    // records held now that the page does not carry (live messages that came in while it was
    // fetched; not those that came from the local store), or when detached by the newer messages kept
    // aside that it does not carry; beyond kMaxMessages the oldest go. The list is attached again.
    // Records the service gave before that lead up to the page's first one stay in front of it. With
    // `asked` (the mark taken when the page was asked for), only records that came live since then
    // follow the page: older ones the page does not carry are behind it or gone.
    bool fill_newest(quint64 generation, const QList<MessageRecord>& page,
                     std::optional<LiveMark> asked = std::nullopt);
    // Messages from the local store (oldest first) go in front of what the list holds, until the
    // service's answer replaces them; ones already held are left out.
    bool show_stored(quint64 generation, const QList<MessageEntry>& stored);
    // The side entries a conversion makes before its record is added.
    bool put_reactions(quint64 generation, const QString& msg_id, const ReactionMap& reactions);
    bool put_attachments(quint64 generation, const QString& msg_id, const QList<AttachmentInfo>& files);

    // --- Writers for whatever the timeline holds now ------------------------------------------
    // Drops every record with this id and its side entries, listed or not. The id stays deleted for
    // the channel's generation: a page asked for before the deletion and given after it (the newest,
    // older ones, the store's) leaves it out. The newest kMaxDeletions deletions are kept.
    void remove(const QString& msg_id);
    // Replaces the content of the first record with this id; false when there is none.
    bool edit(const QString& msg_id, const QString& content);
    // The reply line of a message taken in before its previews came: the records with this id of
    // `generation` (listed or kept aside) show `reply_text` from now on; false when none does.
    bool set_reply_text(quint64 generation, const QString& msg_id, const QString& reply_text);
    // A reaction event: appends the user (again, if already there), making the entry when needed.
    void react(const QString& msg_id, const QString& emoji_id, const QString& user_id);
    // Removes one occurrence of the user; an emoji left without users goes.
    void unreact(const QString& msg_id, const QString& emoji_id, const QString& user_id);

    // --- Reply previews ---------------------------------------------------------------------------
    std::optional<ReplyPreview> reply_preview(const QString& reply_id) const;
    void put_reply_preview(const QString& reply_id, const ReplyPreview& preview);
    void clear_reply_previews();
    qsizetype reply_preview_count() const;

    // --- Readers (copies) -----------------------------------------------------------------------
    // The newest `n` messages, oldest first, with their reactions and attachments.
    QList<MessageEntry> newest(qsizetype n) const;
    // The same messages as keys only: what a redraw compares, without copying the records.
    QList<TimelineKey> newest_keys(qsizetype n) const;
    // The held message with this id (the newest record that carries it).
    std::optional<MessageEntry> entry(const QString& msg_id) const;
    // The `nth` record that carries this id, counted from the newest (0 = the newest).
    std::optional<MessageEntry> entry(const QString& msg_id, qsizetype nth) const;
    QList<MessageRecord> records() const;
    std::optional<MessageRecord> find(const QString& msg_id) const;
    QString oldest_id() const;  // null when empty
    QString newest_id() const;  // null when empty
    // The list no longer ends with the channel's newest message (a page of older ones pushed them out).
    bool detached() const;
    // Live messages that came while detached, kept aside (the newest kMaxMessages of them).
    qsizetype newer_count() const;
    qsizetype size() const;
    bool empty() const;
    std::optional<ReactionMap> reactions_of(const QString& msg_id) const;
    std::optional<QList<AttachmentInfo>> attachments_of(const QString& msg_id) const;
    qsizetype reaction_entries() const;
    qsizetype attachment_entries() const;

private:
    // What the timeline keeps of one message id besides its records. An id is listed while any of it is
    // set: one lookup per message serves every part.
    struct Side {
        int held = 0;                    // how many records carry the id
        quint64 revision = 0;            // 0: none given yet
        std::optional<quint64> arrived;  // a live record's count, while it is held or aside
        std::optional<ReactionMap> reactions;
        std::optional<QList<AttachmentInfo>> attachments;
        bool unused() const { return held == 0 && revision == 0 && !arrived && !reactions && !attachments; }
        // What shows of the message goes; its count and arrival stay.
        void drop_entries() {
            reactions.reset();
            attachments.reset();
            revision = 0;
        }
    };
    using Sides = QHash<IdKey, Side>;

    // Callers hold mutex_.
    const Side* side_of(const QString& msg_id) const;
    bool held(const QString& msg_id) const;
    // Erases the id's entry when nothing of it is left; gives the next one.
    Sides::iterator tidy(Sides::iterator it);
    // The live record taken in; with `files`, the conversion's side entries come with it.
    void add_live(const MessageRecord& record, const QList<AttachmentInfo>* files);
    MessageRecord with_reactions(const MessageRecord& record) const;
    // A side entry was made for this id: the held message changed, or the id is an orphan until a
    // record carries it.
    void note_entry(const QString& msg_id);
    void drop_entries(const QString& msg_id);
    // Something the view shows of this message changed.
    void touch(const QString& msg_id);
    void drop_orphans();
    // Makes `records` the list, dropping the side entries of every id it no longer carries.
    void reset_records(QList<MessageRecord> records);
    MessageEntry entry_of(const MessageRecord& record) const;
    // The same with the id's entry looked up already (null: none).
    static MessageEntry entry_with(const MessageRecord& record, const Side* side);
    QList<MessageEntry> entries() const;
    void remember_deleted(const QString& msg_id);
    // The given messages less those deleted in this generation.
    QList<MessageRecord> without_deleted(const QList<MessageRecord>& records) const;
    QList<MessageEntry> without_deleted(const QList<MessageEntry>& entries) const;

    mutable std::mutex mutex_;
    quint64 generation_ = 1;
    QString channel_id_;  // the channel of this generation; null when unknown
    std::shared_ptr<TimelineJournal> journal_;
    QSet<QString> provisional_;     // ids of records the store put there, not yet confirmed by the service
    QList<MessageRecord> records_;  // oldest first; their `reactions` are not read, the sides' are
    Sides sides_;
    QSet<QString> orphans_;      // ids with side entries and no record
    quint64 next_revision_ = 0;  // never goes back, across channels too
    QHash<QString, ReplyPreview> reply_previews_;
    bool detached_ = false;
    QSet<QString> deleted_;          // ids deleted since the channel became current
    QList<QString> deletion_order_;  // the same, oldest first, to forget the oldest beyond the cap
    QList<MessageEntry> newer_;      // oldest first
    QString present_id_;             // while detached: the newest record held before it was
    bool aside_follows_ = false;     // newer_ follows present_id_ with nothing missed between
    quint64 link_ = 0;               // counts the connection's changes
    quint64 arrivals_ = 0;           // counts live records taken in
    // The journal's newest message of the channel is followed by every live message since, as long as
    // the link does not change.
    bool follows_live_ = false;
};

}  // namespace pelch
