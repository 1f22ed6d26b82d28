#pragma once
// What the client knows besides the messages: the servers, channels and direct messages of the last
// Ready, the users met so far, the user's own id, which server and channel are current, who is typing
// where, and which servers and channels mention the user. One lock guards it all; readers get copies or
// small values, writers are single operations, and nothing outside the directory runs under its lock.
//
// The current channel is kept with the timeline generation its content belongs to (ChannelRef), so that
// work for a channel can be checked against the timeline. A selection starts the timeline over first and
// then tells the directory; a selection made for an older generation than the one held is refused, so
// that the directory always names the channel of the timeline's latest start.

#include "client/channel_timeline.h"
#include "client/records.h"
#include "core/ordered_map.h"
#include "core/user_view.h"
#include "ui/ui_callbacks.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>

namespace pelch {

namespace test {
struct DirectoryAccess;
}

// A server as its list row shows it.
struct ServerEntry {
    QString id;    // empty when the service gave none
    QString name;  // empty when the service gave none (the row says "Unknown")
    bool operator==(const ServerEntry&) const = default;
};

// A named channel of a server.
struct ChannelEntry {
    enum class Kind { text, direct_message, other };
    QString id;
    QString name;
    Kind kind = Kind::other;
    bool operator==(const ChannelEntry&) const = default;
};

// A direct-message channel, labelled by its recipients.
struct DmEntry {
    QString id;
    QString name;            // empty when it has none
    QStringList recipients;  // user ids, in the order given
    bool operator==(const DmEntry&) const = default;
};

class Directory {
public:
    // Everything the directory holds, as one value.
    struct State {
        QList<ServerEntry> servers;                           // in the order of the Ready
        QHash<QString, QList<ChannelEntry>> server_channels;  // server id -> its named channels, in order
        QHash<QString, QString> channel_names;                // channel id -> name; kept across Readys
        QList<DmEntry> dms;
        OrderedMap<QString, UserEntry> users;  // in order of arrival
        QString my_user_id;                    // null until a Ready names it
        QString current_server;                // null = none selected
        ChannelRef current;                    // null channel = none selected
        QHash<QString, QStringList> typing;    // channel id -> user ids, no repeats
        QSet<QString> pinged_servers;
        QSet<QString> pinged_channels;
    };

    Directory() = default;
    // Starts with no channel selected, for the timeline's generation `current.generation`.
    explicit Directory(const ChannelRef& current);

    // --- Ready -----------------------------------------------------------------------------------
    // What a Ready brings, as far as it could be read: a member of the wrong kind ends the reading,
    // and what came before it still counts.
    struct Ready {
        QList<QPair<QString, UserEntry>> users;  // in the order given; an id may repeat
        std::optional<QString> my_user_id;
        std::optional<QList<ServerEntry>> servers;  // absent: the list could not be read
        struct Channels {
            QHash<QString, QList<ChannelEntry>> by_server;
            QList<DmEntry> dms;
            QList<QPair<QString, QString>> names;  // id, name
        };
        std::optional<Channels> channels;  // absent: the list could not be read
        bool complete = false;             // everything was read: a first selection may follow
    };
    struct ReadyOutcome {
        QList<QPair<QString, UserEntry>> changed_users;  // new or different ones, for the history store
        bool first_server_without_id = false;            // no selection could be made
        QString server_id;                               // the server made current, if any
        // The channel that the Ready makes current: the timeline starts over for it, then select().
        std::optional<QString> switch_to;
        ChannelRef current;  // otherwise the current channel as it is
    };
    // Takes the Ready's users (what the service sends wins), lists and own id. With no server selected
    // yet and the Ready complete, its first server becomes current, and its first text channel is to.
    ReadyOutcome apply_ready(Ready ready);

    // --- Users -----------------------------------------------------------------------------------
    std::optional<UserEntry> user(const QString& user_id) const;
    // The user as shown; an unknown id gives itself as its names.
    UserView user_view(const QString& user_id) const;
    // The label a user is shown with in the view, the lists and the typing line: the name as
    // shown_user_label gives it (the id for an unknown user), with the user name after it when
    // another known user's label looks the same. Empty for a known user whose names show as nothing.
    QString shown_label(const QString& user_id) const;
    // Adds or replaces a user learned from the service; true when it was new or differed.
    bool put_user(const QString& user_id, UserEntry entry);
    // Adds the users not known yet (from the history store, or a fetched author); known ones stay.
    void add_missing_users(const QList<QPair<QString, UserEntry>>& users);
    QString my_user_id() const;
    // The users other than the signed-in one whose shown name contains `needle_lower` (compared in
    // lower case), in the directory's order: id, the label they are listed with (shown_label, else
    // the id), display name as shown.
    QList<MentionCandidate> users_named(const QString& needle_lower) const;
    // What a message's text becomes for the current names: the text with "<#channel>" and "<@user>"
    // tokens rewritten, and whether the raw text named the signed-in user.
    struct MessageText {
        QString content;
        bool mentions_me = false;
    };
    MessageText message_text(const QString& raw) const;

    // --- Lists and selection -----------------------------------------------------------------------
    // What the server and channel lists show.
    struct ListedDm {
        QString id;
        QString label;  // the first other recipient's name, else the channel's name, else "DM"
    };
    struct Lists {
        QList<ServerEntry> servers;
        QList<ChannelEntry> channels;  // of the current server
        QList<ListedDm> dms;
        QString server_id;   // current
        QString channel_id;  // current
        QSet<QString> pinged_servers;
        QSet<QString> pinged_channels;
    };
    Lists lists() const;
    // The server of a row of the server list, and the channel that choosing it makes current: its
    // first text channel, else the current one. Absent for a row that is not there.
    struct ServerPick {
        QString server_id;
        QString channel_id;
    };
    std::optional<ServerPick> server_at_row(int row) const;
    // The channel of a row of the channel list: the current server's channels, a separator row when
    // both blocks are there, then the direct messages. Absent for the separator or a row not there.
    std::optional<QString> channel_at_row(int row) const;
    // Where a channel is listed now: the server row to choose first (-1: its server is current, or it
    // is a direct message) and its channel row then. Absent when no list holds it.
    struct Place {
        int server_row = -1;
        int channel_row = -1;
    };
    std::optional<Place> place_of(const QString& channel_id) const;
    // Makes `channel` current (and `server_id`, when given); refused (false) when the directory holds a
    // selection for a newer generation of the timeline.
    bool select(const ChannelRef& channel, const std::optional<QString>& server_id = std::nullopt);
    ChannelRef current_ref() const;
    QString current_channel() const;
    QString current_server() const;

    // --- Typing --------------------------------------------------------------------------------
    // A user starts or stops typing in a channel; the list keeps each user once, in order of arrival.
    // True when the channel is the current one.
    bool set_typing(const QString& channel_id, const QString& user_id, bool typing);
    // The users typing in a channel, in order.
    QStringList typing_in(const QString& channel_id) const;
    // The names of the users typing in the current channel, in order.
    QStringList typing_labels() const;
    // The event connection went down: no stop event will come for anyone typing now.
    void clear_typing();

    // --- Ping marks ------------------------------------------------------------------------------
    // A mention of the user in a channel that is not the current one marks the channel and the
    // servers that list it.
    void mark_pinged(const QString& channel_id);
    void clear_server_ping(const QString& server_id);
    void clear_channel_ping(const QString& channel_id);
    QSet<QString> pinged_servers() const;
    QSet<QString> pinged_channels() const;

    // Logout: forgets the servers, channels, users, selection (for the timeline's generation
    // `generation`), typing lists and marks. The direct messages and the own id stay until the window
    // goes.
    void clear(quint64 generation);

private:
    friend struct test::DirectoryAccess;  // tests set up and inspect the whole state
    // Callers hold mutex_.
    UserView user_view_locked(const QString& user_id) const;
    QString shown_label_locked(const QString& user_id) const;
    QString shown_label_locked(const QString& user_id, const UserEntry& user) const;
    // Keeps label_uses_ in step with a user who comes (+1) or goes (-1).
    void count_label_locked(const UserEntry& user, int change);
    void recount_labels_locked();
    std::optional<QString> first_text_channel_locked(const QString& server_id) const;
    QString dm_label_locked(const DmEntry& dm) const;

    mutable std::mutex mutex_;
    State s_;
    // How many known users show each label: a label that two of them share is told apart.
    QHash<QString, int> label_uses_;
    // Labels worked out since the users last changed, by user id.
    static constexpr qsizetype kShownLabelsKept = 4096;
    mutable QHash<IdKey, QString> shown_labels_;
};

}  // namespace pelch
