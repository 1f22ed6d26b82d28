/*
 * Seeds a demo chat world in the constructor, then serves reads and changes from memory. The
 * snapshot in ready_ describes users, servers, channels and emoji for a client that connects;
 * separate tables hold users, profile texts, tokens, attachments and each channel's messages.
 * Messages are plain JSON objects appended to their channel's list, so list order stands for age,
 * and paging and search walk it backwards. After construction, public methods take mutex_ before
 * they touch a member and hand out copies, so a caller never holds a reference into the tables.
 */
#include "world.h"

#include "dev_server.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>
#include <utility>

namespace pelch::dev {

namespace {

QJsonObject user_object(const char* id, const char* username, const char* discriminator,
                        const char* display_name, const char* relationship) {
    return {{"_id", id},
            {"username", username},
            {"discriminator", discriminator},
            {"display_name", display_name},
            {"relationship", relationship}};
}

QJsonObject channel_object(const char* id, const char* type, const char* name, const char* server) {
    QJsonObject c{{"_id", id}, {"channel_type", type}, {"name", name}};
    // A null `server` leaves the key out altogether instead of storing a JSON null; the group
    // conversation is built that way.
    if (server) c["server"] = server;
    return c;
}

QJsonArray ids(std::initializer_list<const char*> list) {
    QJsonArray a;
    for (const char* s : list) a.append(s);
    return a;
}

// Each user is wrapped as an object with `_id` alone. add_reaction compares whole objects, so
// seeded entries need exactly this shape for a repeated reaction to be noticed.
QJsonArray reaction_users(std::initializer_list<const char*> list) {
    QJsonArray a;
    for (const char* s : list) a.append(QJsonObject{{"_id", s}});
    return a;
}

// The user object that a message carries: what the directory shows, nothing about the relationship.
QJsonObject message_user(QJsonObject u) {
    // `u` is a copy, so the directory entry keeps both members. Removing a key that is absent, as
    // `online` is for most users, does nothing.
    u.remove("relationship");
    u.remove("online");
    return u;
}

// The crowd of the demo: display names that share their beginnings, so that completing a mention
// after a few letters still leaves a choice (and two people go by the same name).
struct Person {
    const char* id;
    const char* username;
    const char* display_name;
};
constexpr Person kCrowd[] = {
    {"UALEX", "alex", "Alex"},
    {"UALEXA", "alexa", "Alexa"},
    {"UALEXANDER", "alexander", "Alexander"},
    {"UALEXANDRA", "alexandra", "Alexandra"},
    {"UALEXIS", "alexis", "Alexis"},
    {"USAM", "sam", "Sam"},
    {"USAMANTHA", "samantha", "Samantha"},
    {"USAMIR", "samir", "Samir"},
    {"USAMUEL", "samuel", "Samuel"},
    {"UJO", "jo", "Jo"},
    {"UJOK", "jo_k", "Jo"},
    {"UJOAN", "joan", "Joan"},
    {"UJOANNA", "joanna", "Joanna"},
    {"UJOHAN", "johan", "Johan"},
    {"UJOHN", "john", "John"},
    {"UJOHNNY", "johnny", "Johnny"},
    {"UCHRIS", "chris", "Chris"},
    {"UCHRISTA", "christa", "Christa"},
    {"UCHRISTIAN", "christian", "Christian"},
    {"UCHRISTINE", "christine", "Christine"},
    {"UMAR", "mar", "Mar"},
    {"UMARA", "mara", "Mara"},
    {"UMARC", "marc", "Marc"},
    {"UMARCO", "marco", "Marco"},
    {"UMARIA", "maria", "Maria"},
    {"UMARIE", "marie", "Marie"},
    {"UDAN", "dan", "Dan"},
    {"UDANA", "dana", "Dana"},
    {"UDANIEL", "daniel", "Daniel"},
    {"UDANIELLE", "danielle", "Danielle"},
};

// Between two messages of that history, so that it spans more than a week back.
constexpr qint64 kHistoryGapSecs = 40 * 60;

// The seeding loop picks from these with (i * 5) % 16. Since 5 and 16 share no factor, 16 messages
// in a row use each line once; another number of lines may break that. The text later passes
// through chained arg() calls, so a line must not contain a place marker such as a percent sign
// followed by a digit.
const char* const kChatter[] = {
    "Morning everyone!",
    "Did anyone keep the notes from yesterday?",
    "I pushed the fix, give it a try when you can.",
    "That took longer than I thought :EWAVE:",
    "Lunch in ten minutes?",
    "Has anyone seen the new map pack? https://pelch.example/maps",
    "Count me out tonight, sorry.",
    "Ha, that is brilliant :EPARTY:",
    "Can someone review my change before Friday?",
    "The build is green again.",
    "Which channel was the poll in?",
    "Scrolling back through all of this is oddly relaxing.",
    "I will bring snacks.",
    "Remind me on Monday, please.",
    "Weather is great here today.",
    "Who broke the coffee machine? Asking for a friend.",
};

// "2024-01-02T15:04:05+01:00": when a message of the demo history was sent, in local time.
QString sent_at(const QDateTime& now, qint64 secs_ago) {
    // The offset is taken from the moment itself and not from `now`, so a message from before a
    // clock change keeps the offset that applied then. The conversion matters because Qt's ISO
    // format writes no offset for a plain local time. With an offset of zero the text ends in "Z".
    const QDateTime t = now.addSecs(-secs_ago);
    return t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate);
}

// Linear scan that returns the first match, or -1. Callers that pass a list from channels_ hold
// mutex_ while it runs.
qsizetype index_of(const QList<QJsonObject>& list, const QString& message_id) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].value("_id").toString() == message_id) return i;
    return -1;
}

}  // namespace

// No lock is needed here, as no other thread can reach the object yet. The order matters: users_
// must be filled before the `history` lambda runs, because that copies the author's user object
// into each message.
World::World(int older_history) {
    QJsonObject demo = user_object(kDemoUserId, kDemoUsername, "0001", "Demo User", "User");
    demo["online"] = true;
    QJsonObject alice = user_object("UALICE", "alice", "1234", "Alice", "Friend");
    alice["pronouns"] = "she/her";
    alice["avatar"] = QJsonObject{
        {"_id", "AVALICE"}, {"tag", "avatars"}, {"filename", "alice.png"}, {"content_type", "image/png"}};
    alice["online"] = true;
    const QJsonObject bob = user_object("UBOB", "bob", "4242", "", "Friend");  // no display name of his own
    const QJsonObject carol = user_object("UCAROL", "carol", "7777", "Carol", "None");
    QJsonObject bot = user_object(kBotUserId, "pelchbot", "0000", "Pelch Bot", "None");
    bot["bot"] = QJsonObject{{"owner", "UALICE"}};
    QList<QJsonObject> users{demo, alice, bob, carol, bot};
    for (const Person& p : kCrowd)
        users.append(user_object(p.id, p.username, "1000", p.display_name, "None"));
    QJsonArray ready_users;
    // The snapshot's user array is built from the list and not from users_, since a QHash has no
    // fixed order. Both receive their own copy, so a later change to one does not reach the other.
    for (const QJsonObject& u : users) {
        users_.insert(u.value("_id").toString(), u);
        ready_users.append(u);
    }

    // The crowd gets no entries, so profile() answers nullopt for them, while an entry with blank
    // text still counts as a profile.
    profiles_.insert(kDemoUserId, "Just trying things out.");
    profiles_.insert("UALICE", "Photographer. Tea over coffee.\nAsk me about sunsets.");
    profiles_.insert("UBOB", "");
    profiles_.insert("UCAROL", "Keeper of the notes.");
    profiles_.insert(kBotUserId, "I talk, react and type now and then.");

    // login() hands out this same token without storing anything, so it has to be registered here
    // for user_for_token() to recognise it.
    tokens_.insert(kDemoToken, kDemoUserId);

    // Servers name their channels by id only. Each id must match an object in `channels` below,
    // whose `server` member points back.
    const QJsonArray servers{
        QJsonObject{{"_id", "SLOUNGE"},
                    {"name", "Pelch Lounge"},
                    {"owner", "UALICE"},
                    {"channels", ids({kGeneralChannelId, "CRANDOM", "CVOICE"})}},
        QJsonObject{
            {"_id", "SGAMES"}, {"name", "Game Night"}, {"owner", "UBOB"}, {"channels", ids({"CGAMES"})}},
    };
    QJsonObject group = channel_object("CGROUP", "DirectMessage", "Weekend plans", nullptr);
    group["recipients"] = ids({kDemoUserId, "UALICE", "UBOB"});
    // A direct message without a name: clients label it from its recipients.
    const QJsonObject dm{
        {"_id", "CDMALICE"}, {"channel_type", "DirectMessage"}, {"recipients", ids({kDemoUserId, "UALICE"})}};
    const QJsonArray channels{
        channel_object(kGeneralChannelId, "TextChannel", "general", "SLOUNGE"),
        channel_object("CRANDOM", "TextChannel", "random", "SLOUNGE"),
        channel_object("CVOICE", "VoiceChannel", "Voice Lounge", "SLOUNGE"),
        channel_object("CGAMES", "TextChannel", "games", "SGAMES"),
        group,
        dm,
    };
    const QJsonArray emojis{
        QJsonObject{{"_id", "EPARTY"},
                    {"name", "party"},
                    {"creator_id", "UALICE"},
                    {"parent", QJsonObject{{"type", "Server"}, {"id", "SLOUNGE"}}}},
        QJsonObject{{"_id", "EWAVE"},
                    {"name", "wave"},
                    {"creator_id", "UBOB"},
                    {"animated", true},
                    {"parent", QJsonObject{{"type", "Server"}, {"id", "SLOUNGE"}}}},
    };
    ready_ = QJsonObject{{"type", "Ready"},
                         {"users", ready_users},
                         {"servers", servers},
                         {"channels", channels},
                         {"emojis", emojis}};

    const QJsonObject sunset{{"_id", "ATTSUNSET"},
                             {"tag", "attachments"},
                             {"filename", "sunset.png"},
                             {"content_type", "image/png"},
                             {"size", 48213},
                             {"metadata", QJsonObject{{"type", "Image"}, {"width", 320}, {"height", 200}}}};
    attachments_.insert("ATTSUNSET", sunset);
    const QJsonObject hills{{"_id", "ATTHILLS"},
                            {"tag", "attachments"},
                            {"filename", "hills.png"},
                            {"content_type", "image/png"},
                            {"size", 61877},
                            {"metadata", QJsonObject{{"type", "Image"}, {"width", 640}, {"height", 360}}}};
    attachments_.insert("ATTHILLS", hills);

    // Each message carries the time it was sent in `nonce`; the newest was sent a few minutes ago.
    const QDateTime now = QDateTime::currentDateTime();
    // The 8 is the number of hand-written messages after the older ones and must follow their
    // count. Each call of `history` first takes off one gap of 2400 seconds, so the last message
    // lands at 0 + 300 seconds, five minutes ago. With 320 older messages the first is 327 * 2400
    // + 300 = 785100 seconds old, about nine days.
    qint64 secs_ago = (older_history + 8) * kHistoryGapSecs;
    // `secs_ago` is captured by reference and moves with each call, so calls must be made in the
    // order in which the messages are appended.
    auto history = [this, &now, &secs_ago](const QString& id, const QString& author, const QString& content) {
        secs_ago -= kHistoryGapSecs;
        QJsonObject m{{"_id", id},
                      {"channel", kGeneralChannelId},
                      {"author", author},
                      {"content", content},
                      {"nonce", sent_at(now, secs_ago + 5 * 60)},
                      {"mentions", QJsonArray{}},
                      {"replies", QJsonArray{}},
                      {"reactions", QJsonArray{}},
                      {"attachments", QJsonArray{}},
                      {"user", message_user(users_.value(author))}};
        return m;
    };
    // This reference stays valid because nothing below inserts another channel into channels_.
    QList<QJsonObject>& general = channels_[kGeneralChannelId];

    // Older history: its identifiers sort before the hand-written ones, as identifiers sort by age.
    // Every author of the crowd speaks; some messages answer an earlier one, mention someone, carry a
    // picture or have reactions.
    const qsizetype crowd = std::size(kCrowd);
    const QString thumbs = QString::fromUtf8("\xF0\x9F\x91\x8D");
    for (int i = 1; i <= older_history; ++i) {
        // Four padded digits make text order equal number order up to 9999: "H0009" sorts before
        // "H0010". The "H" sorts before the "M" of the hand-written and the posted messages.
        const QString id = QString("H%1").arg(i, 4, 10, QChar('0'));
        const Person& who = kCrowd[(i * 7) % crowd];
        QString content = QString::fromUtf8(kChatter[(i * 5) % std::size(kChatter)]);
        QJsonArray mentions;
        // The mention is written twice, as a token in the text and as an id in `mentions`, because
        // nothing parses seeded text. Multiples of 23 address the demo user; other multiples of 17
        // address someone from the crowd, for example i = 17 gives index 51 % 30 = 21, UMARA.
        if (i % 23 == 0) {
            content = QString("<@%1> %2").arg(kDemoUserId, content);
            mentions.append(kDemoUserId);
        } else if (i % 17 == 0) {
            const char* other = kCrowd[(i * 3) % crowd].id;
            content = QString("<@%1> %2").arg(other, content);
            mentions.append(other);
        }
        QJsonObject m = history(id, who.id, QString("%1 (#%2)").arg(content).arg(i));
        m["mentions"] = mentions;
        // The smallest i to get here is 9, which answers H0006, so the target has always been
        // appended already.
        if (i % 9 == 0) m["replies"] = QJsonArray{QString("H%1").arg(i - 3, 4, 10, QChar('0'))};
        // Odd multiples of 31 carry the sunset and even ones the hills: H0031 and H0062 are the
        // first of each.
        if (i % 31 == 0) m["attachments"] = QJsonArray{i % 2 ? sunset : hills};
        if (i % 6 == 0) {
            QJsonArray reactions{
                QJsonObject{{"emoji_id", thumbs}, {"users", reaction_users({"UALICE", "UBOB"})}}};
            // Every second message with a thumbs-up gets another reaction from one person of the
            // crowd. For i = 12 that is index 12, UJOANNA.
            if (i % 12 == 0)
                reactions.append(
                    QJsonObject{{"emoji_id", "EPARTY"}, {"users", reaction_users({kCrowd[i % crowd].id})}});
            m["reactions"] = reactions;
        }
        general.append(m);
    }

    general.append(history("M0001", "UALICE", "Welcome to the Pelch Lounge! :EPARTY:"));
    // The list stores copies, so the extra members have to be set before the message is appended.
    QJsonObject m2 = history("M0002", "UBOB", "Hi all! Has anyone tried the new build?");
    m2["reactions"] = QJsonArray{
        QJsonObject{{"emoji_id", QString::fromUtf8("\xF0\x9F\x91\x8D")},  // thumbs up
                    {"users", reaction_users({"UALICE", kDemoUserId})}},
        QJsonObject{{"emoji_id", "EWAVE"}, {"users", reaction_users({"UCAROL"})}},
    };
    general.append(m2);
    QJsonObject m3 = history("M0003", "UCAROL", "Hey <@UDEMO>, the release notes are in <#CRANDOM>.");
    m3["mentions"] = ids({kDemoUserId});
    general.append(m3);
    QJsonObject m4 = history("M0004", kDemoUserId, "Thanks, reading them now.");
    m4["replies"] = ids({"M0003"});
    general.append(m4);
    QJsonObject m5 = history("M0005", "UALICE", "Sunset from yesterday's walk");
    m5["attachments"] = QJsonArray{sunset};
    general.append(m5);
    general.append(history("M0006", kBotUserId, "Beep boop. Links work too: https://pelch.example/about"));
    QJsonObject m7 = history("M0007", "UBOB", "Anyone up for a game tonight?");
    m7.remove("user");  // some messages come without the author's user object
    general.append(m7);
    general.append(history("M0008", "UALICE", "Count me in :EWAVE:"));
}

QJsonObject World::ready_event() const {
    std::lock_guard lock(mutex_);
    return ready_;
}

// Replaces the snapshot only. users_, profiles_ and the stored messages stay as they are, so
// user() may go on answering for people whom the new snapshot does not list.
void World::set_ready_event(const QJsonObject& ready) {
    std::lock_guard lock(mutex_);
    ready_ = ready;
}

// Compares against constants and reads no member, which is why it takes no lock. Both comparisons
// are exact, including case.
std::optional<LoginResult> World::login(const QString& email, const QString& password) const {
    if (email != QLatin1String(kDemoEmail) || password != QLatin1String(kDemoPassword)) return std::nullopt;
    return LoginResult{kDemoToken, kDemoUserId, kDemoUsername};
}

// A token that is already known is moved to the new user. The user id is not checked against
// users_, and one user may have several tokens.
void World::add_token(const QString& token, const QString& user_id) {
    std::lock_guard lock(mutex_);
    tokens_.insert(token, user_id);
}

QString World::user_for_token(const QString& token) const {
    std::lock_guard lock(mutex_);
    // An empty token is answered without a lookup, so it stays unknown even if add_token() was
    // given one.
    return token.isEmpty() ? QString() : tokens_.value(token);
}

// Returns the full directory entry, `relationship` included, unlike the reduced object that
// message_user() puts into messages.
QJsonObject World::user(const QString& user_id) const {
    std::lock_guard lock(mutex_);
    return users_.value(user_id);
}

// Locks mutex_ itself, so it must be given a list already returned by history() or search(), not
// be called with the lock held. Authors come out in order of first appearance; those missing from
// users_ are skipped. Messages by UBOB, UALICE and UBOB again give UBOB, then UALICE.
QJsonArray World::authors_of(const QList<QJsonObject>& messages) const {
    std::lock_guard lock(mutex_);
    QJsonArray out;
    QStringList seen;
    for (const QJsonObject& m : messages) {
        const QString author = m.value("author").toString();
        if (author.isEmpty() || seen.contains(author) || !users_.contains(author)) continue;
        seen.append(author);
        out.append(message_user(users_.value(author)));
    }
    return out;
}

std::optional<QString> World::profile(const QString& user_id) const {
    std::lock_guard lock(mutex_);
    // Searches with an iterator, as value() would give an empty string both for a missing profile
    // and for a blank one.
    const auto it = profiles_.constFind(user_id);
    if (it == profiles_.cend()) return std::nullopt;
    return *it;
}

// Must not lock by itself: std::mutex is not recursive and the callers already hold it. The
// counter starts at 100, giving "M0100", clear of the seeded M0001 to M0008, and it never goes
// back, so the id of a deleted message is not handed out again.
QString World::next_message_id() {
    return QString("M%1").arg(next_id_++, 4, 10, QChar('0'));
}

QJsonObject World::post_message(const QString& channel_id, const QString& author_id, const QString& content,
                                const QJsonArray& attachment_ids, const QStringList& reply_ids) {
    // Matches "<@UBOB>" and captures "UBOB". A channel token such as "<#CRANDOM>" does not match,
    // nor does "<@>", as the id needs at least one character.
    static const QRegularExpression mention_token("<@([^<>@\\s]+)>");
    QJsonArray mentions;
    for (auto it = mention_token.globalMatch(content); it.hasNext();) {
        const QString id = it.next().captured(1);
        // Someone mentioned twice is listed once, at the first position. The ids are not looked
        // up, so unknown users are listed too.
        if (!mentions.contains(id)) mentions.append(id);
    }
    QJsonArray replies;
    for (const QString& id : reply_ids) replies.append(id);

    // Everything above works on the arguments alone; the lock starts where the tables and the id
    // counter come in. It is held until the message is appended, so the order of new ids matches
    // their order in the list.
    std::lock_guard lock(mutex_);
    QJsonArray attachments;
    for (const QJsonValue& a : attachment_ids) {
        const QString id = a.toString();
        // The object is copied into the message, so a file has to be registered before the message
        // is posted; registering it later leaves the bare id in place.
        attachments.append(attachments_.contains(id) ? QJsonValue(attachments_.value(id)) : QJsonValue(id));
    }
    // The time it was stored goes in `nonce`, as the seeded history has it: history pages take a
    // message's time label from there.
    QJsonObject m{{"_id", next_message_id()},
                  {"channel", channel_id},
                  {"author", author_id},
                  {"content", content},
                  {"nonce", sent_at(QDateTime::currentDateTime(), 0)},
                  {"mentions", mentions},
                  {"replies", replies},
                  {"reactions", QJsonArray{}},
                  {"attachments", attachments}};
    // A message by an unknown author is still stored, just without a `user` member.
    if (users_.contains(author_id)) m["user"] = message_user(users_.value(author_id));
    // operator[] creates the list on the first message, so a channel needs no registration and its
    // id is not checked.
    channels_[channel_id].append(m);
    return m;
}

// Stores the object much as given: an `_id` or `channel` it brings along is kept, even if
// `channel` differs from `channel_id`, which alone decides the list it joins. It goes to the end
// whatever its id or time, so callers add messages in order of age.
void World::add_message(const QString& channel_id, QJsonObject message) {
    std::lock_guard lock(mutex_);
    if (message.value("_id").toString().isEmpty()) message["_id"] = next_message_id();
    if (!message.contains("channel")) message["channel"] = channel_id;
    channels_[channel_id].append(message);
}

std::optional<QJsonObject> World::message(const QString& channel_id, const QString& message_id) const {
    std::lock_guard lock(mutex_);
    // value() gives an empty list for an unknown channel without adding one to the table; the copy
    // is cheap because Qt containers share their data until written.
    const QList<QJsonObject> list = channels_.value(channel_id);
    const qsizetype i = index_of(list, message_id);
    if (i < 0) return std::nullopt;
    return list[i];
}

std::optional<QJsonObject> World::edit_message(const QString& channel_id, const QString& message_id,
                                               const QString& content) {
    std::lock_guard lock(mutex_);
    QList<QJsonObject>& list = channels_[channel_id];
    const qsizetype i = index_of(list, message_id);
    if (i < 0) return std::nullopt;
    // Changes the stored message in place. `mentions`, `replies` and `nonce` keep what they had
    // when it was stored.
    list[i]["content"] = content;
    return list[i];
}

bool World::delete_message(const QString& channel_id, const QString& message_id) {
    std::lock_guard lock(mutex_);
    QList<QJsonObject>& list = channels_[channel_id];
    const qsizetype i = index_of(list, message_id);
    if (i < 0) return false;
    // Later messages move up one place and keep their order. Replies that name this id are left
    // untouched.
    list.removeAt(i);
    return true;
}

std::optional<bool> World::add_reaction(const QString& channel_id, const QString& message_id,
                                        const QString& emoji_id, const QString& user_id) {
    std::lock_guard lock(mutex_);
    QList<QJsonObject>& list = channels_[channel_id];
    const qsizetype i = index_of(list, message_id);
    if (i < 0) return std::nullopt;
    // Nested JSON values come out as copies, so a change has to be written back at each level:
    // users into the reaction, the reaction into the array, the array into the message.
    QJsonArray reactions = list[i].value("reactions").toArray();
    const QJsonObject who{{"_id", user_id}};
    bool found = false;
    for (qsizetype r = 0; r < reactions.size(); ++r) {
        QJsonObject reaction = reactions[r].toObject();
        if (reaction.value("emoji_id").toString() != emoji_id) continue;
        QJsonArray users = reaction.value("users").toArray();
        // Only copies have been touched so far, so leaving here changes nothing. On M0002, EWAVE
        // from UCAROL ends here, while EWAVE from UALICE makes a second user in the same reaction.
        if (users.contains(who)) return false;
        users.append(who);
        reaction["users"] = users;
        reactions[r] = reaction;
        found = true;
        break;
    }
    // The first use of an emoji on this message opens a new reaction at the end, which keeps the
    // existing ones in place.
    if (!found) reactions.append(QJsonObject{{"emoji_id", emoji_id}, {"users", QJsonArray{who}}});
    list[i]["reactions"] = reactions;
    return true;
}

QList<QJsonObject> World::messages(const QString& channel_id) const {
    std::lock_guard lock(mutex_);
    return channels_.value(channel_id);
}

QList<QJsonObject> World::history(const QString& channel_id, int limit, const QString& before_id) const {
    std::lock_guard lock(mutex_);
    const QList<QJsonObject> list = channels_.value(channel_id);
    // -1 stands for two cases: no bound was given, or the bound is not in the channel, perhaps
    // because it was deleted. The loop tells them apart by looking at `before_id` again.
    const qsizetype at = before_id.isEmpty() ? -1 : index_of(list, before_id);
    QList<QJsonObject> out;
    // Starts just below the bound, or at the newest message without one. With only M0001 to M0008,
    // before M0004 and limit 2, `at` is 3 and the page is M0003, M0002. Had M0004 been deleted,
    // the walk would start at M0008, skip down to M0005 and give the same page. A limit of zero or
    // less gives an empty page.
    for (qsizetype i = (at >= 0 ? at : list.size()) - 1; i >= 0 && out.size() < limit; --i) {
        // An id that is not in the channel still bounds the page: identifiers sort by age.
        if (at < 0 && !before_id.isEmpty() && list[i].value("_id").toString() >= before_id) continue;
        out.append(list[i]);
    }
    return out;
}

QList<QJsonObject> World::search(const QString& channel_id, const QString& query) const {
    std::lock_guard lock(mutex_);
    const QList<QJsonObject> list = channels_.value(channel_id);
    QList<QJsonObject> out;
    // There is no limit on the number of hits. The raw content is searched, so ids inside mention
    // tokens and shortcodes match as well, and an empty query matches every message.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (list[i].value("content").toString().contains(query, Qt::CaseInsensitive)) out.append(list[i]);
    return out;
}

// An attachment with the same `_id` replaces the earlier one, but messages already stored keep the
// copy they were given.
void World::add_attachment(const QJsonObject& attachment) {
    std::lock_guard lock(mutex_);
    attachments_.insert(attachment.value("_id").toString(), attachment);
}

}  // namespace pelch::dev
