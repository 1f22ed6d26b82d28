// The state side of the realtime event handlers, without a window.

#include "client/pelch_client.h"
#include "core/json_doc.h"
#include "core/json_read.h"
#include "core/settings.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace pelch;

namespace {

QJsonObject obj(const char* json_text) {
    return json::parse_object(QByteArray(json_text));
}

// A null text leaves its member out, while an empty one is written as "". So channel({}, ...) has
// no id at all and channel("", ...) has an empty id, two cases the Ready tests tell apart.
QJsonObject channel(const QString& id, const QString& name, const QString& type, const QString& server = {}) {
    QJsonObject c;
    if (!id.isNull()) c.insert("_id", id);
    if (!name.isNull()) c.insert("name", name);
    c.insert("channel_type", type);
    if (!server.isNull()) c.insert("server", server);
    return c;
}

QJsonObject server(const QString& id) {
    return QJsonObject{{"_id", id}, {"name", "Server " + id}};
}

// Works for any entry type with an id member, so servers, channels and direct messages can be
// compared as plain lists of ids in their stored order.
template <typename Entry>
QStringList ids_of(const QList<Entry>& entries) {
    QStringList ids;
    for (const Entry& e : entries) ids.append(e.id);
    return ids;
}

// Repeated ids are kept, so the deletion test can see that two copies of one message are both
// there or both gone.
QStringList msg_ids(const QList<MessageRecord>& records) {
    QStringList ids;
    for (const MessageRecord& r : records) ids.append(r.msg_id);
    return ids;
}

// Two servers; c1 is current after the Ready, c2 and c3 belong to s2, d1 is a direct message.
QJsonObject world_ready() {
    // The user "me" is recognised as the signed-in one by its relationship "User". Tests rely on
    // the order of the channels array: c3 is at index 2.
    return QJsonObject{
        {"type", "Ready"},
        {"users", QJsonArray{QJsonObject{{"_id", "me"}, {"username", "self"}, {"relationship", "User"}},
                             QJsonObject{{"_id", "u1"}, {"username", "ann"}, {"display_name", "Ann"}},
                             QJsonObject{{"_id", "u2"}, {"username", "bob"}}}},
        {"servers", QJsonArray{server("s1"), server("s2")}},
        {"channels",
         QJsonArray{
             channel("c1", "general", "TextChannel", "s1"), channel("c2", "random", "TextChannel", "s2"),
             channel("c3", "later", "TextChannel", "s2"),
             QJsonObject{
                 {"_id", "d1"}, {"channel_type", "DirectMessage"}, {"recipients", QJsonArray{"me", "u1"}}}}},
    };
}

// A Ready of a sizable account: `users` users (u0 is the signed-in one), `servers` servers of three text
// channels and a voice channel each, and a direct message with each of the first `dms` other users.
QByteArray sizable_ready(int users, int servers, int dms) {
    // With 2000 users, 40 servers and 40 direct messages the frame holds 160 server channels and
    // 200 channels in all. dms must stay below users, or the last direct messages would name users
    // that are not in the list.
    QJsonArray user_list, server_list, channels;
    for (int u = 0; u < users; ++u)
        user_list.append(QJsonObject{{"_id", QString("u%1").arg(u)},
                                     {"username", QString("user%1").arg(u)},
                                     {"display_name", QString("User %1").arg(u)},
                                     {"avatar", QJsonObject{{"_id", QString("av%1").arg(u)}}},
                                     {"relationship", u == 0 ? "User" : "None"}});
    for (int s = 0; s < servers; ++s) {
        server_list.append(server(QString("s%1").arg(s)));
        for (int k = 0; k < 4; ++k)
            channels.append(channel(QString("c%1_%2").arg(s).arg(k), QString("chan%1").arg(k),
                                    k == 3 ? "VoiceChannel" : "TextChannel", QString("s%1").arg(s)));
    }
    for (int d = 1; d <= dms; ++d)
        channels.append(QJsonObject{{"_id", QString("d%1").arg(d)},
                                    {"channel_type", "DirectMessage"},
                                    {"recipients", QJsonArray{"u0", QString("u%1").arg(d)}}});
    return QJsonDocument(
               QJsonObject{
                   {"type", "Ready"}, {"users", user_list}, {"servers", server_list}, {"channels", channels}})
        .toJson(QJsonDocument::Compact);
}

}  // namespace

// The handlers are called directly with the events the connection would pass on, and the tests
// then read what they left in the directory (users, servers, channels, selection) and in the
// timeline (messages, reactions, attachments) of one client.
class TestEventHandlers : public QObject {
    Q_OBJECT

    std::unique_ptr<PelchClient> client;

    PelchClient& c() { return *client; }
    // Returns the state by value, taken anew on each call. Keep it in a local when several checks
    // should look at the same moment.
    Directory::State dir() const { return test::state_of(client->directory); }

    // A message event of the current channel c1.
    static QJsonObject message(const QString& id, const QString& content = "hi") {
        // The defaults fit world_ready: c1 is the channel its Ready selects, and u1 is a user it
        // names. Without that Ready no channel is current.
        return QJsonObject{
            {"type", "Message"}, {"_id", id}, {"channel", "c1"}, {"author", "u1"}, {"content", content}};
    }

private slots:
    // Qt Test calls this before every test function and every data row, so each starts with an
    // empty directory and timeline.
    void init() { client = std::make_unique<PelchClient>(); }
    void cleanup() {
        // Posted hooks refer to the client; run them before it goes.
        QCoreApplication::sendPostedEvents();
        client.reset();
    }

    // --- Ready -----------------------------------------------------------------------------------

    void ready_selection_data() {
        QTest::addColumn<QJsonObject>("ready");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("channel");

        // The selection follows the order of the servers, not of the channels: s2c comes first in
        // the list but belongs to s2. In s1 the voice channel v1 is passed over, which leaves c2.
        QTest::newRow("first server, its first text channel")
            << QJsonObject{{"servers", QJsonArray{server("s1"), server("s2")}},
                           {"channels", QJsonArray{channel("s2c", "other", "TextChannel", "s2"),
                                                   channel("v1", "voice", "VoiceChannel", "s1"),
                                                   channel("c2", "second", "TextChannel", "s1"),
                                                   channel("c3", "third", "TextChannel", "s1")}}}
            << "s1"
            << "c2";
        // A server without a text channel is still selected, and no channel is. The text channel
        // c2 of the next server is not taken instead.
        QTest::newRow("server without text channel")
            << QJsonObject{{"servers", QJsonArray{server("s1"), server("s2")}},
                           {"channels", QJsonArray{channel("v1", "voice", "VoiceChannel", "s1"),
                                                   channel("c2", "text", "TextChannel", "s2")}}}
            << "s1"
            << "";
        QTest::newRow("unnamed text channel is no candidate")
            << QJsonObject{{"servers", QJsonArray{server("s1")}},
                           {"channels", QJsonArray{channel("c0", {}, "TextChannel", "s1"),
                                                   channel("c1", "named", "TextChannel", "s1")}}}
            << "s1"
            << "c1";
        // The channel names a server the Ready does not list, so there is nothing to select it
        // through.
        QTest::newRow("no servers") << QJsonObject{{"channels",
                                                    QJsonArray{channel("c1", "x", "TextChannel", "s1")}}}
                                    << ""
                                    << "";
        // A null list counts as an empty one here. A value of another wrong kind throws, as the
        // ready_wrong_kind rows show.
        QTest::newRow("null lists")
            << obj("{\"users\": null, \"servers\": null, \"channels\": null, \"emojis\": null}") << ""
            << "";
    }
    void ready_selection() {
        QFETCH(QJsonObject, ready);
        QFETCH(QString, server);
        QFETCH(QString, channel);
        c()._on_ready(ready);
        QCOMPARE(c().directory.current_server(), server);
        QCOMPARE(c().current_channel(), channel);
        // The URL for posting follows the current channel and is empty while there is none, so a
        // message has nowhere to go before a channel is chosen.
        QCOMPARE(c().api_url(), channel.isEmpty()
                                    ? QString()
                                    : endpoints().post_api_base + "/channels/" + channel + "/messages");
    }

    // The channels cover an id or a name that is missing or empty, direct messages with and
    // without a name, a voice channel and a kind that goes into neither list.
    void ready_lists_and_log_line() {
        // Made before the handler runs, so that the line it logs is caught.
        test::LogCapture log;
        QJsonObject ready{
            {"servers", QJsonArray{server("s1")}},
            {"emojis", QJsonArray{QJsonObject{{"_id", "e1"}}, QJsonObject{{"_id", "e2"}}}},
            {"channels",
             QJsonArray{
                 channel("c1", "general", "TextChannel", "s1"), channel({}, "no id", "TextChannel", "s1"),
                 channel("", "empty id", "TextChannel", "s1"), channel("c2", {}, "TextChannel", "s1"),
                 channel("c4", "", "TextChannel", "s1"),
                 QJsonObject{
                     {"_id", "d1"}, {"channel_type", "DirectMessage"}, {"recipients", QJsonArray{"u1"}}},
                 channel("d2", "group", "DirectMessage"), channel("c3", "voice", "VoiceChannel", "s1"),
                 channel("x1", "saved", "SavedMessages"), channel({}, {}, "DirectMessage")}}};
        c()._on_ready(ready);

        // The counts are those of the arrays received: ten channels, though only two end up under
        // s1 and two among the direct messages.
        QCOMPARE(log.lines(), QStringList{"[WS] Servers: 1, Channels: 10, Emojis: 2"});
        const Directory::State d = dir();
        QCOMPARE(ids_of(d.servers), QStringList{"s1"});
        QCOMPARE(d.server_channels.keys(), QStringList{"s1"});
        // Two entries fall out for a missing or empty id, and c2 and c4 for a missing or empty
        // name. A voice channel stays in the list but is kept as kind other.
        QCOMPARE(ids_of(d.server_channels.value("s1")), (QStringList{"c1", "c3"}));
        QCOMPARE(d.server_channels.value("s1").at(1),
                 (ChannelEntry{"c3", "voice", ChannelEntry::Kind::other}));
        // A direct message without a name is still listed; only the name map skips it.
        QCOMPARE(d.dms, (QList<DmEntry>{{"d1", "", {"u1"}}, {"d2", "group", {}}}));
        QStringList named = d.channel_names.keys();
        // Sorted so that the comparison does not depend on the order in which the map gives its
        // keys.
        named.sort();
        // The name map is wider than the lists: x1 is in neither of them but can still be looked
        // up by name.
        QCOMPARE(named, (QStringList{"c1", "c3", "d2", "x1"}));
        QCOMPARE(d.channel_names.value("d2"), QString("group"));
    }

    // A second Ready, as after a reconnect, must replace the lists and not add to them, while the
    // user's own choice of server and channel stays.
    void second_ready_keeps_selection_and_lists_once() {
        c()._on_ready(world_ready());
        QCOMPARE(c().current_channel(), QString("c1"));
        c().directory.select({"c3", c().timeline.restart("c3")}, QString("s2"));  // the user moved on
        // Confirms the selection was taken; select refuses one whose timeline generation is too
        // old, and the rest of the test would then prove nothing.
        QCOMPARE(c().current_channel(), QString("c3"));
        QJsonObject again = world_ready();
        QJsonArray channels = again.value("channels").toArray();
        channels.removeAt(2);  // c3 is gone from the second Ready
        again.insert("channels", channels);
        c()._on_ready(again);

        QCOMPARE(c().directory.current_server(), QString("s2"));
        // c3 stays current although the new list of s2 no longer has it.
        QCOMPARE(c().current_channel(), QString("c3"));
        const Directory::State d = dir();
        QCOMPARE(ids_of(d.servers), (QStringList{"s1", "s2"}));
        QCOMPARE(ids_of(d.server_channels.value("s1")), QStringList{"c1"});
        QCOMPARE(ids_of(d.server_channels.value("s2")), QStringList{"c2"});
        QCOMPARE(ids_of(d.dms), QStringList{"d1"});
        QCOMPARE(d.channel_names.value("c3"), QString("later"));  // names of gone channels stay
    }

    void ready_users_data() {
        QTest::addColumn<QJsonObject>("user");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("discriminator");
        QTest::addColumn<QString>("display_name");
        QTest::addColumn<QString>("pronouns");  // null = absent
        QTest::addColumn<bool>("has_avatar");

        QTest::newRow("full")
            << obj("{\"_id\": \"u1\", \"username\": \"ann\", \"discriminator\": \"0042\", "
                   "\"display_name\": \"Ann\", \"avatar\": {\"_id\": \"av\"}, \"pronouns\": \"she/her\"}")
            << "ann"
            << "0042"
            << "Ann"
            << "she/her" << true;
        // The fallbacks when a Ready gives nothing but the id: "Unknown" as username and "0000" as
        // discriminator. The display name then falls back to the username, so it is "Unknown" too.
        QTest::newRow("bare id") << obj("{\"_id\": \"u1\"}") << "Unknown"
                                 << "0000"
                                 << "Unknown" << QString() << false;
        // An empty display name counts as none and gives way to the username.
        QTest::newRow("empty display name")
            << obj("{\"_id\": \"u1\", \"username\": \"bob\", \"display_name\": \"\"}") << "bob"
            << "0000"
            << "bob" << QString() << false;
        QTest::newRow("nulls")
            << obj("{\"_id\": \"u1\", \"username\": null, \"display_name\": null, \"avatar\": null, "
                   "\"pronouns\": null}")
            << "Unknown"
            << "0000"
            << "Unknown" << QString() << false;
    }
    void ready_users() {
        QFETCH(QJsonObject, user);
        QFETCH(QString, username);
        QFETCH(QString, discriminator);
        QFETCH(QString, display_name);
        QFETCH(QString, pronouns);
        QFETCH(bool, has_avatar);
        // An older entry is there first, with every field set. The rows with missing members then
        // show that a Ready replaces the entry as a whole: the old pronouns and avatar must not
        // survive.
        c().directory.put_user("u1", UserEntry{"old", "1111", "Old", QJsonValue("x"), "they/them"});

        // The second user has no id and is skipped without an error, which is why one user is
        // left.
        c()._on_ready(QJsonObject{{"users", QJsonArray{user, obj("{\"username\": \"no id\"}")}}});
        QCOMPARE(dir().users.size(), 1);
        const std::optional<UserEntry> e = c().directory.user("u1");
        QVERIFY(e);
        QCOMPARE(e->username, username);
        QCOMPARE(e->discriminator, discriminator);
        QCOMPARE(e->display_name, display_name);
        QCOMPARE(e->pronouns, pronouns);
        // Comparing the texts treats null and empty as equal, so whether the pronouns are absent
        // needs a check of its own.
        QCOMPARE(e->pronouns.isNull(), pronouns.isNull());
        QCOMPARE(e->avatar.has_value(), has_avatar);
        // None of these users has the relationship "User", so the own id stays unknown.
        QVERIFY(c().directory.my_user_id().isNull());
    }

    void ready_own_user() {
        c()._on_ready(
            obj("{\"users\": [{\"_id\": \"u1\", \"relationship\": \"Friend\"}, "
                "{\"_id\": \"me\", \"relationship\": \"User\"}, {\"_id\": \"u2\"}]}"));
        QCOMPARE(c().directory.my_user_id(), QString("me"));
    }

    // The rows show the order in which a Ready is worked through: users, servers, channels, then
    // the selection. What was read before the bad value stays stored, and nothing after it is.
    void ready_wrong_kind_data() {
        QTest::addColumn<QJsonObject>("ready");
        QTest::addColumn<QStringList>("cached_users");  // what earlier steps stored
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QStringList>("s1_channels");

        const QJsonArray users{QJsonObject{{"_id", "u1"}}};
        // u1 is stored before the text "u2" is reached, and the error then ends the handler.
        QTest::newRow("user not an object")
            << QJsonObject{{"users", QJsonArray{QJsonObject{{"_id", "u1"}}, "u2"}}} << QStringList{"u1"}
            << QStringList{} << QStringList{};
        QTest::newRow("servers not a list") << QJsonObject{{"users", users}, {"servers", "s1"}}
                                            << QStringList{"u1"} << QStringList{} << QStringList{};
        QTest::newRow("channels not a list")
            << QJsonObject{{"users", users}, {"servers", QJsonArray{server("s1")}}, {"channels", 3}}
            << QStringList{"u1"} << QStringList{"s1"} << QStringList{};
        // c1 is already in the list of s1 when the number 7 turns up as the name of c2.
        QTest::newRow("channel name not text")
            << QJsonObject{{"servers", QJsonArray{server("s1")}},
                           {"channels", QJsonArray{channel("c1", "ok", "TextChannel", "s1"),
                                                   QJsonObject{{"_id", "c2"}, {"name", 7}}}}}
            << QStringList{} << QStringList{"s1"} << QStringList{"c1"};
        // The server is listed under an empty id and the channels are still read. The error comes
        // at the end, when the first server's id is needed for the selection.
        QTest::newRow("first server without id")
            << QJsonObject{{"servers", QJsonArray{QJsonObject{{"name", "nameless"}}}},
                           {"channels", QJsonArray{channel("c1", "ok", "TextChannel", "s1")}}}
            << QStringList{} << QStringList{""} << QStringList{"c1"};
    }
    void ready_wrong_kind() {
        QFETCH(QJsonObject, ready);
        QFETCH(QStringList, cached_users);
        QFETCH(QStringList, servers);
        QFETCH(QStringList, s1_channels);
        QVERIFY_THROWS_EXCEPTION(json::JsonError, c()._on_ready(ready));
        QStringList cached;
        const Directory::State d = dir();
        // The rows expect at most one user, so the order of this loop does not matter.
        for (const auto& [id, entry] : d.users) cached.append(id);
        QCOMPARE(cached, cached_users);
        QCOMPARE(ids_of(d.servers), servers);
        QCOMPARE(ids_of(d.server_channels.value("s1")), s1_channels);
        // The selection is the last step, so an error before or in it leaves no server and no
        // channel selected.
        QVERIFY(d.current_server.isEmpty());
        QVERIFY(d.current.channel_id.isEmpty());
    }

    // --- Message, another channel ----------------------------------------------------------------

    void ping_marks_data() {
        QTest::addColumn<bool>("ready_first");  // whether my_user_id is known
        QTest::addColumn<QJsonObject>("event");
        QTest::addColumn<QStringList>("channels");
        QTest::addColumn<QStringList>("servers");

        // The default Undefined means no mentions member at all; a null passed in is written as a
        // JSON null. The two are different cases for the handler.
        const auto ev = [](const char* ch, const char* content, QJsonValue mentions = QJsonValue::Undefined) {
            QJsonObject o{
                {"type", "Message"}, {"_id", "m9"}, {"channel", ch}, {"author", "u1"}, {"content", content}};
            if (!mentions.isUndefined()) o.insert("mentions", mentions);
            return o;
        };
        // The mark goes to the channel and to the server it belongs to, which the Ready gave: c2
        // belongs to s2.
        QTest::newRow("token in content")
            << true << ev("c2", "hey <@me>!") << QStringList{"c2"} << QStringList{"s2"};
        QTest::newRow("only in mentions")
            << true << ev("c3", "hey", QJsonArray{"u2", "me"}) << QStringList{"c3"} << QStringList{"s2"};
        // A direct message has no server, so the channel alone is marked.
        QTest::newRow("direct message") << true << ev("d1", "<@me>") << QStringList{"d1"} << QStringList{};
        QTest::newRow("someone else")
            << true << ev("c2", "<@u2>", QJsonArray{"u2"}) << QStringList{} << QStringList{};
        // The token needs its closing bracket. Without it "<@me" could also be the start of a
        // longer id.
        QTest::newRow("unclosed token") << true << ev("c2", "<@me") << QStringList{} << QStringList{};
        QTest::newRow("null mentions")
            << true << ev("c2", "x", QJsonValue::Null) << QStringList{} << QStringList{};
        // The event would ping twice over, by token and by list, but without an own id there is
        // nothing to compare with.
        QTest::newRow("own id not known yet")
            << false << ev("c2", "<@me>", QJsonArray{"me"}) << QStringList{} << QStringList{};
    }
    void ping_marks() {
        QFETCH(bool, ready_first);
        QFETCH(QJsonObject, event);
        QFETCH(QStringList, channels);
        QFETCH(QStringList, servers);
        QJsonObject ready = world_ready();
        // The own id comes from the users list, so removing it leaves the channels known and the
        // id unknown.
        if (!ready_first) ready.remove("users");
        c()._on_ready(ready);

        c()._on_message(event);
        QStringList pinged_channels = c().directory.pinged_channels().values();
        QStringList pinged_servers = c().directory.pinged_servers().values();
        QCOMPARE(pinged_channels, channels);
        QCOMPARE(pinged_servers, servers);
        // The events belong to channels other than the current c1. They may leave a mark but no
        // record and no reaction entry, since the timeline holds the current channel.
        QVERIFY(c().messages().isEmpty());
        QVERIFY(!c().reactions("m9"));
    }

    void message_without_channel_is_not_current() {
        // No Ready has run, so the current channel id is empty as well. A missing channel must not
        // be taken as equal to it, or the message would land in a timeline that has no channel.
        c()._on_message(obj("{\"_id\": \"m1\", \"author\": \"u1\", \"content\": \"x\"}"));
        QVERIFY(c().messages().isEmpty());
        QCOMPARE(c().timeline.reaction_entries(), 0);
    }

    // --- Message, current channel ----------------------------------------------------------------

    void live_message_record() {
        c()._on_ready(world_ready());
        // The author is an object here, with no separate user member, so it has to supply the id,
        // the shown name and the directory entry.
        c()._on_message(
            obj("{\"_id\": \"m1\", \"channel\": \"c1\", \"content\": \"see <#c2>, <@u1> and <@zz>\", "
                "\"author\": {\"_id\": \"u9\", \"username\": \"zed\", \"display_name\": \"\", "
                "\"discriminator\": \"0009\", \"avatar\": {\"_id\": \"av9\"}}, "
                "\"mentions\": [\"me\"]}"));
        QCOMPARE(c().messages().size(), 1);
        const MessageRecord r = c().messages().first();
        QCOMPARE(r.msg_id, QString("m1"));
        QCOMPARE(r.user_id, QString("u9"));
        QCOMPARE(r.name, QString("zed"));
        // Tokens are replaced by names from the directory: c2 gives #random and u1 gives @Ann. The
        // id zz is unknown and stays readable as @zz.
        QCOMPARE(r.content, QString("see #random, @Ann and @zz"));
        // The record takes its time from the clock, so only the form can be checked: twelve-hour
        // time with two digits, such as 03:07pm.
        QVERIFY2(QRegularExpression("^(0[1-9]|1[0-2]):[0-5][0-9](am|pm)$").match(r.date_str).hasMatch(),
                 qPrintable(r.date_str));
        QCOMPARE(r.reply_text, QString(""));
        const std::optional<UserEntry> e = c().directory.user("u9");
        QVERIFY(e);
        QCOMPARE(e->username, QString("zed"));
        // The sender's display name is empty, so the stored entry takes the username, just like
        // the name in the record.
        QCOMPARE(e->display_name, QString("zed"));
        QCOMPARE(e->discriminator, QString("0009"));
        QVERIFY(e->avatar == std::optional<QJsonValue>(QJsonObject{{"_id", "av9"}}));
        QVERIFY(e->pronouns.isNull());
    }

    // Messages from one author, each with the avatar text given (straight from the frame's text, as the
    // connection reads it): the author's entry ends with the last one, whether the text or only the
    // value repeats, or the avatar changes and changes back.
    void message_avatars_follow_the_author_data() {
        QTest::addColumn<QStringList>("avatars");  // "null": the member is null
        QTest::addColumn<QString>("expected");     // the last avatar's compact JSON; empty = none
        const QString a1 = R"({"_id": "a1", "tag": "avatars"})", a2 = R"({"_id": "a2", "tag": "avatars"})";
        QTest::newRow("same text") << QStringList{a1, a1} << R"({"_id":"a1","tag":"avatars"})";
        // The members stand in another order, but a QJsonObject keeps its keys sorted, so the
        // compact text at the end is the same.
        QTest::newRow("same value, other text")
            << QStringList{a1, R"({"tag":"avatars","_id":"a1"})"} << R"({"_id":"a1","tag":"avatars"})";
        QTest::newRow("changed") << QStringList{a1, a2} << R"({"_id":"a2","tag":"avatars"})";
        QTest::newRow("changed and back") << QStringList{a1, a2, a1} << R"({"_id":"a1","tag":"avatars"})";
        // The third message brings a1 back in another spelling before a2 returns. An entry that
        // mistook the one avatar for the other at any step would end with the wrong one.
        QTest::newRow("back by value") << QStringList{a1, a2, R"({"tag":"avatars","_id":"a1"})", a2}
                                       << R"({"_id":"a2","tag":"avatars"})";
        QTest::newRow("removed") << QStringList{a1, "null"} << "";
        // An avatar that is not an object must replace the earlier one too; the check accepts
        // either no avatar or one that is no object.
        QTest::newRow("a text after an object") << QStringList{a1, R"("a1")"} << "";
    }
    void message_avatars_follow_the_author() {
        QFETCH(QStringList, avatars);
        QFETCH(QString, expected);
        c()._on_ready(world_ready());
        for (qsizetype i = 0; i < avatars.size(); ++i) {
            // The document lives for one round, while the entry is read after the loop. What the
            // directory keeps must not depend on a frame that is gone.
            const json::Document frame(
                QString(R"({"_id": "m%1", "channel": "c1", "author": "u7", "content": "x", )"
                        R"("user": {"_id": "u7", "username": "seven", "avatar": %2}})")
                    .arg(i)
                    .arg(avatars[i])
                    .toUtf8());
            c()._on_message(frame.root());
        }
        QCOMPARE(c().messages().size(), avatars.size());
        const std::optional<UserEntry> e = c().directory.user("u7");
        QVERIFY(e);
        if (expected.isEmpty()) {
            QVERIFY(!e->avatar || !e->avatar->isObject());
            return;
        }
        QVERIFY(e->avatar && e->avatar->isObject());
        QCOMPARE(QJsonDocument(e->avatar->toObject()).toJson(QJsonDocument::Compact), expected.toUtf8());
    }

    // The same for the other fields: after a first message, a second one whose user object differs in
    // one field (or only in how it is written) leaves the entry that object gives.
    void message_user_fields_follow_the_author_data() {
        QTest::addColumn<QString>("second");     // the second message's user members
        QTest::addColumn<QStringList>("entry");  // username, discriminator, display name, pronouns
        QTest::addColumn<bool>("pronouns_null");
        const QStringList first{"seven", "0007", "Seven", "they/them"};
        QTest::newRow("same") << R"("username": "seven", "discriminator": "0007", "display_name": "Seven", )"
                                 R"("pronouns": "they/them")"
                              << first << false;
        QTest::newRow("same, other order")
            << R"("pronouns": "they/them", "display_name": "Seven", "discriminator": "0007", "username": "seven")"
            << first << false;
        QTest::newRow("username")
            << R"("username": "sven", "discriminator": "0007", "display_name": "Seven", )"
               R"("pronouns": "they/them")"
            << QStringList{"sven", "0007", "Seven", "they/them"} << false;
        // A missing member is not filled in from the earlier message: the discriminator goes back
        // to "0000", not to the known "0007".
        QTest::newRow("discriminator missing")
            << R"("username": "seven", "display_name": "Seven", "pronouns": "they/them")"
            << QStringList{"seven", "0000", "Seven", "they/them"} << false;
        QTest::newRow("display name empty")
            << R"("username": "seven", "discriminator": "0007", "display_name": "", "pronouns": "they/them")"
            << QStringList{"seven", "0007", "seven", "they/them"} << false;
        // Null pronouns count as absent and leave a null text. The next row has empty pronouns,
        // which stay an empty text that is not null; the third column tells the two apart.
        QTest::newRow("pronouns null")
            << R"("username": "seven", "discriminator": "0007", "display_name": "Seven", "pronouns": null)"
            << QStringList{"seven", "0007", "Seven", ""} << true;
        QTest::newRow("pronouns empty")
            << R"("username": "seven", "discriminator": "0007", "display_name": "Seven", "pronouns": "")"
            << QStringList{"seven", "0007", "Seven", ""} << false;
        // For a message the username falls back to the author's id, u7. A Ready uses "Unknown" in
        // the same place.
        QTest::newRow("username missing: the id")
            << R"("discriminator": "0007", "display_name": "Seven", "pronouns": "they/them")"
            << QStringList{"u7", "0007", "Seven", "they/them"} << false;
    }
    void message_user_fields_follow_the_author() {
        QFETCH(QString, second);
        QFETCH(QStringList, entry);
        QFETCH(bool, pronouns_null);
        c()._on_ready(world_ready());
        const QString users[] = {R"("username": "seven", "discriminator": "0007", "display_name": "Seven", )"
                                 R"("pronouns": "they/them")",
                                 second};
        for (int i = 0; i < 2; ++i) {
            const json::Document frame(QString(R"({"_id": "m%1", "channel": "c1", "author": "u7", )"
                                               R"("content": "x", "user": {"_id": "u7", %2}})")
                                           .arg(i)
                                           .arg(users[i])
                                           .toUtf8());
            c()._on_message(frame.root());
        }
        const std::optional<UserEntry> e = c().directory.user("u7");
        QVERIFY(e);
        QCOMPARE(QStringList({e->username, e->discriminator, e->display_name, e->pronouns}), entry);
        QCOMPARE(e->pronouns.isNull(), pronouns_null);
        // The name shown in the record is the display name with the pronouns in brackets, as in
        // "Seven (they/them)", or the display name alone when the pronouns are null or empty.
        const QString label = entry[3].isEmpty() ? entry[2] : QString("%1 (%2)").arg(entry[2], entry[3]);
        QCOMPARE(c().messages().last().name, label);
    }

    void conversion_author_data() {
        QTest::addColumn<QJsonObject>("msg");
        QTest::addColumn<QString>("user_id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cached_username");  // of user_id's entry; null = no entry

        QTest::newRow("author id with user") << obj("{\"author\": \"u5\", \"user\": {\"username\": \"eve\", "
                                                    "\"display_name\": \"Eve\", \"pronouns\": \"she/her\"}}")
                                             << "u5"
                                             << "Eve (she/her)"
                                             << "eve";
        // The id still comes from the author object while the names come from the user member.
        QTest::newRow("user wins over author object")
            << obj("{\"author\": {\"_id\": \"u5\", \"username\": \"a\"}, \"user\": {\"username\": \"b\"}}")
            << "u5"
            << "b"
            << "b";
        // An empty user object counts as none, so the author object is used for the names.
        QTest::newRow("empty user takes the author object")
            << obj("{\"author\": {\"_id\": \"u5\", \"username\": \"a\", \"display_name\": \"A\"}, \"user\": "
                   "{}}")
            << "u5"
            << "A"
            << "a";
        // With no id the author is stored and shown under the id "Unknown", but the display name
        // is still taken.
        QTest::newRow("author object without id")
            << obj("{\"author\": {\"display_name\": \"Ghost\"}}") << "Unknown"
            << "Ghost"
            << "Unknown";
        // One member is enough to make the user count, even a null avatar. Both names then fall
        // back to the id u5.
        QTest::newRow("user without names")
            << obj("{\"author\": \"u5\", \"user\": {\"avatar\": null}}") << "u5"
            << "u5"
            << "u5";
        // The name comes from the entry the test stored before. The event adds nothing to it.
        QTest::newRow("cached author, no user") << obj("{\"author\": \"u1\"}") << "u1"
                                                << "Ann"
                                                << "ann";
        // A user that is a text is passed over without an error, and no entry is made for u7. The
        // name is then the id.
        QTest::newRow("user of another kind") << obj("{\"author\": \"u7\", \"user\": \"u7\"}") << "u7"
                                              << "u7" << QString();
        // Without an author there is no id to store the user under, so its username is neither
        // shown nor kept.
        QTest::newRow("no author") << obj("{\"user\": {\"username\": \"x\"}}") << ""
                                   << "" << QString();
    }
    void conversion_author() {
        QFETCH(QJsonObject, msg);
        QFETCH(QString, user_id);
        QFETCH(QString, name);
        QFETCH(QString, cached_username);
        c().directory.put_user("u1", UserEntry{"ann", "0001", "Ann", std::nullopt, QString()});
        const MessageRecord r = c().convert_message(msg, "03:07pm");
        QCOMPARE(r.user_id, user_id);
        QCOMPARE(r.name, name);
        QCOMPARE(r.date_str, QString("03:07pm"));
        const std::optional<UserEntry> e = c().directory.user(user_id);
        QCOMPARE(e ? e->username : QString(), cached_username);
        // The entry for u1 put in above is always there. A second one is expected just when the
        // message's author is someone else and gets stored.
        QCOMPARE(dir().users.size(), cached_username.isNull() || user_id == "u1" ? 1 : 2);
    }

    void conversion_reactions_and_attachments() {
        const QJsonObject msg = obj(
            "{\"_id\": \"m1\", \"author\": \"u1\", \"reactions\": ["
            "{\"emoji_id\": \"e1\", \"users\": [{\"_id\": \"u1\"}, {\"_id\": \"\"}, {}, {\"_id\": \"u2\"}]},"
            "{\"emoji_id\": \"\", \"users\": [{\"_id\": \"u3\"}]},"
            "{\"users\": [{\"_id\": \"u3\"}]},"
            "{\"emoji_id\": \"e2\"},"
            "{\"emoji_id\": \"e1\", \"users\": [{\"_id\": \"u3\"}, {\"_id\": \"u3\"}]}],"
            "\"attachments\": [{\"_id\": \"a1\", \"tag\": \"attachments\", \"filename\": \"cat.png\", "
            "\"size\": 3},"
            "\"a2\", 5, null, [\"a3\"]]}");
        const MessageRecord r = c().convert_message(msg, "");

        // The later e1 entry replaces the earlier one, so u1 and u2 are gone and u3 is kept twice.
        // Entries with an empty or missing emoji id are dropped, and e2 without a users member
        // gets an empty list.
        QVERIFY(r.reactions.items() ==
                (QList<std::pair<QString, QStringList>>{{"e1", {"u3", "u3"}}, {"e2", {}}}));
        // Converting a message has a side effect: besides filling the record it stores the
        // reactions and attachments in the timeline under the message id.
        QVERIFY(c().reactions("m1") == r.reactions);

        const QList<AttachmentInfo> files = c().attachments("m1").value_or(QList<AttachmentInfo>{});
        // Two of the five attachments are usable, the object and the text id. The number, the null
        // and the nested list are skipped without an error.
        QCOMPARE(files.size(), 2);
        QCOMPARE(files[0].object, msg.value("attachments").toArray().at(0).toObject());
        QCOMPARE(files[1].object, AttachmentInfo::from_id("a2").object);

        // A reaction event reaches the record once it is in the list; the copy taken before stays.
        QVERIFY(c().timeline.append(c().timeline.generation(), r));
        c()._on_message_react(obj("{\"id\": \"m1\", \"emoji_id\": \"e2\", \"user_id\": \"u1\"}"));
        // The live event must change the record in the list as well as the timeline's map, since
        // both hold the reactions.
        QCOMPARE(*c().messages().first().reactions.find("e2"), QStringList{"u1"});
        QCOMPARE(*r.reactions.find("e2"), QStringList{});
    }

    void live_messages_keep_the_newest_500() {
        c()._on_ready(world_ready());
        // One message more than the limit: m501 pushes out m1, and m2 to m501 remain.
        for (int i = 1; i <= 501; ++i) c()._on_message(message(QString("m%1").arg(i)));
        QCOMPARE(c().messages().size(), 500);
        QCOMPARE(c().messages().first().msg_id, QString("m2"));
        QCOMPARE(c().messages().last().msg_id, QString("m501"));
    }

    // A message that cannot be read leaves nothing of itself in the timeline: no record and no side
    // entries. Users read before the bad member stay learned.
    void wrong_kind_member_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value");

        // A null users member is an error, while a missing one is taken as an empty list in the
        // conversion test.
        const QJsonArray bad_users{QJsonObject{{"emoji_id", "e1"}, {"users", QJsonValue::Null}}};
        QTest::newRow("content") << "content" << QJsonValue(5);
        QTest::newRow("id") << "_id" << QJsonValue(QJsonArray{"m1"});
        // Null is not the same as absent for a message's lists: it throws here, unlike the null
        // lists of a Ready.
        QTest::newRow("reactions null") << "reactions" << QJsonValue(QJsonValue::Null);
        QTest::newRow("reactions text") << "reactions" << QJsonValue("e1");
        QTest::newRow("reaction element text") << "reactions" << QJsonValue(QJsonArray{"e1"});
        QTest::newRow("reaction users null") << "reactions" << QJsonValue(bad_users);
        QTest::newRow("attachments null") << "attachments" << QJsonValue(QJsonValue::Null);
        QTest::newRow("attachments object") << "attachments" << QJsonValue(QJsonObject{});
        QTest::newRow("replies text") << "replies" << QJsonValue("m0");
        QTest::newRow("reply id number") << "replies" << QJsonValue(QJsonArray{7});
    }
    void wrong_kind_member() {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        c()._on_ready(world_ready());
        // The event starts out complete and valid, then one member is replaced. A bad reply thus
        // comes together with good reactions and attachments, which must not stay behind either.
        QJsonObject event = message("m1");
        event.insert("user", QJsonObject{{"username", "ann2"}});
        event.insert("reactions", QJsonArray{QJsonObject{{"emoji_id", "e1"}, {"users", QJsonArray{}}}});
        event.insert("attachments", QJsonArray{"a1"});
        event.insert(member, value);

        QVERIFY_THROWS_EXCEPTION(json::JsonError, c()._on_message(event));
        QVERIFY(c().messages().isEmpty());
        QCOMPARE(c().directory.user("u1")->username, QString("ann2"));  // the first step's write stays
        QVERIFY(!c().reactions("m1").has_value());
        QVERIFY(!c().attachments("m1").has_value());
        // The counts cover entries under any id, so an entry stored under an empty key would be
        // noticed as well.
        QCOMPARE(c().timeline.reaction_entries(), 0);
        QCOMPARE(c().timeline.attachment_entries(), 0);
    }

    // --- Deletion and reactions --------------------------------------------------------------------

    void deletion_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("every copy") << "m1" << QStringList{"m2", "m3"};
        QTest::newRow("not listed") << "m9" << QStringList{"m1", "m2", "m1", "m3"};
        // An event without a usable id must do nothing, not even remove the side entries that were
        // stored under the empty id.
        QTest::newRow("empty id") << "" << QStringList{"m1", "m2", "m1", "m3"};
    }
    void deletion() {
        QFETCH(QString, id);
        QFETCH(QStringList, left);
        ChannelTimeline& t = c().timeline;
        // Writes to the timeline name the generation they belong to. Nothing restarts the timeline
        // in this test, so one value serves for all of them.
        const quint64 g = t.generation();
        // m9 gets side entries but no record, and the empty id gets some too. Deleting m9 must
        // therefore clear its entries although no message is listed.
        for (const char* m : {"m1", "m9", ""}) {
            t.put_reactions(g, m, ReactionMap());
            t.put_attachments(g, m, {});
        }
        for (const char* m : {"m1", "m2", "m1", "m3"})
            t.append(g, MessageRecord{m, "u1", "Ann", "x", "", "", {}});
        c()._on_message_delete(QJsonObject{{"type", "MessageDelete"}, {"id", id}});
        QCOMPARE(msg_ids(c().messages()), left);
        QCOMPARE(c().reactions(id).has_value(), id.isEmpty());
        QCOMPARE(c().attachments(id).has_value(), id.isEmpty());
        // Three entries were stored. Deleting m1 or m9 leaves two, and the empty id leaves three.
        QCOMPARE(t.reaction_entries(), id.isEmpty() ? 3 : 2);
    }

    void reaction_counts() {
        const auto react = [this](const char* user) {
            c()._on_message_react(QJsonObject{{"id", "m1"}, {"emoji_id", "e1"}, {"user_id", user}});
        };
        const auto unreact = [this](const char* user) {
            c()._on_message_unreact(QJsonObject{{"id", "m1"}, {"emoji_id", "e1"}, {"user_id", user}});
        };
        // Tells apart a message with no map and a map without the emoji, which an empty list would
        // hide.
        const auto users = [this]() -> QStringList {
            const auto map = c().reactions("m1");
            if (!map) return {"<no map>"};
            const QStringList* l = map->find("e1");
            return l ? *l : QStringList{"<no emoji>"};
        };
        // No message m1 is listed; a reaction event still starts a map for its id.
        react("u1");
        react("u1");
        react("u2");
        // A user who reacts twice is counted twice, and each removal takes away one of the copies.
        QCOMPARE(users(), (QStringList{"u1", "u1", "u2"}));
        unreact("u1");
        QCOMPARE(users(), (QStringList{"u1", "u2"}));
        unreact("u9");
        QCOMPARE(users(), (QStringList{"u1", "u2"}));
        unreact("u1");
        unreact("u2");
        // When the last user goes, the emoji goes with it, so no emoji with a count of zero is
        // left. The message keeps its map, now empty.
        QCOMPARE(users(), QStringList{"<no emoji>"});
        QVERIFY(c().reactions("m1")->empty());

        // Taking back a reaction on a message without a map must not create one.
        c()._on_message_unreact(QJsonObject{{"id", "m7"}, {"emoji_id", "e1"}, {"user_id", "u1"}});
        QVERIFY(!c().reactions("m7"));
    }

    // Missing, empty and null count alike: both handlers ignore the event and neither throws.
    void reaction_members_required_data() {
        QTest::addColumn<QJsonObject>("event");
        QTest::newRow("no id") << obj("{\"emoji_id\": \"e1\", \"user_id\": \"u1\"}");
        QTest::newRow("empty emoji") << obj("{\"id\": \"m1\", \"emoji_id\": \"\", \"user_id\": \"u1\"}");
        QTest::newRow("null user") << obj("{\"id\": \"m1\", \"emoji_id\": \"e1\", \"user_id\": null}");
    }
    void reaction_members_required() {
        QFETCH(QJsonObject, event);
        c()._on_message_react(event);
        c()._on_message_unreact(event);
        QCOMPARE(c().timeline.reaction_entries(), 0);
    }

    // --- Typing sets -----------------------------------------------------------------------------

    void typing_sets() {
        c()._on_ready(world_ready());
        const auto start = [this](const char* ch, const char* user) {
            c()._on_typing_start(QJsonObject{{"id", ch}, {"user", user}});
        };
        const auto stop = [this](const char* ch, const char* user) {
            c()._on_typing_stop(QJsonObject{{"id", ch}, {"user", user}});
        };
        start("c1", "u1");
        // A repeated start must not list the user twice, and one stop must be enough to end it.
        start("c1", "u1");
        start("c1", "me");  // own start events are ignored
        start("c2", "u2");
        // Events without a channel or without a user are ignored, which is why the count below is
        // two: c1 and c2.
        start("", "u2");
        start("c1", "");
        QCOMPARE(c().directory.typing_in("c1"), QStringList{"u1"});
        QCOMPARE(c().directory.typing_in("c2"), QStringList{"u2"});
        QCOMPARE(test::state_of(c().directory).typing.size(), 2);

        stop("c2", "u2");
        stop("c9", "u1");  // makes no set
        // After the last stop the channel simply has nobody typing.
        QCOMPARE(c().directory.typing_in("c2"), QStringList{});
        QVERIFY(!test::state_of(c().directory).typing.contains("c9"));

        // Put in directly, because a start event with the own id would be ignored and leave
        // nothing to stop.
        c().directory.set_typing("c1", "me", true);
        stop("c1", "me");  // stop events are not filtered by the own id
        QCOMPARE(c().directory.typing_in("c1"), QStringList{"u1"});
    }

    // --- Threads -----------------------------------------------------------------------------------

    // A Ready's first selection starts the timeline over on the connection thread and tells the
    // directory afterwards; a choice of the user's that started it over later is not undone by it.
    void selection_for_an_older_generation_is_refused() {
        // Stands for the Ready's restart. The user's restart below comes later and so has the
        // newer generation, though its select reaches the directory first.
        const quint64 readys = c().timeline.restart("c1");
        const quint64 users = c().timeline.restart("c2");
        QVERIFY(c().directory.select({"c2", users}, QString("s2")));
        // Taking this one would leave the directory naming c1 while the timeline is already
        // collecting for c2.
        QVERIFY(!c().directory.select({"c1", readys}, QString("s1")));
        QCOMPARE(c().current_ref(), (ChannelRef{"c2", users}));
        QCOMPARE(c().directory.current_server(), QString("s2"));
        // Equal is allowed, so the channel can be dropped without another restart of the timeline.
        QVERIFY(c().directory.select({QString(), users}));  // the same generation is taken
        QCOMPARE(c().current_ref(), (ChannelRef{QString(), users}));
    }

    // The connection thread's Ready (with its live messages) while the UI thread chooses servers and
    // channels and reads the lists and users (ThreadSanitizer runs this test). Every few rounds the
    // session's lists are forgotten, so that the next Ready makes a selection of its own at the same
    // time as the user's. Whichever comes last, once both threads are quiet the directory names the
    // generation the timeline started last, so a live message of the current channel is taken in.
    void ready_races_selection() {
        // Parsed once, before any thread starts. The rounds pass the same document to the handler.
        const json::Document ready(sizable_ready(2000, 40, 40));
        for (int round = 0; round < 12; ++round) {
            // Clearing happens in rounds 0, 3, 6 and 9, while no other thread runs. In the rounds
            // between, the Ready meets a session that already has lists and a selection.
            if (round % 3 == 0) c().directory.clear(c().timeline.restart());
            // Atomic because one thread sets it while the other reads it in its loop condition.
            std::atomic<bool> done{false};
            std::thread connection([&] {
                c()._on_ready(ready.root());
                // Read once after the Ready. The other thread may move on while the messages are
                // sent, so some can arrive for a channel that is no longer current, as on a real
                // connection.
                const QString current = c().current_channel();
                for (int i = 0; i < 20; ++i) {
                    QJsonObject m = message(QString("r%1m%2").arg(round).arg(i));
                    m.insert("channel", current);
                    // The username changes with every message, seven0 to seven19, so u7's entry is
                    // rewritten while the other thread reads users.
                    m.insert("user", QJsonObject{{"_id", "u7"}, {"username", QString("seven%1").arg(i)}});
                    c()._on_message(m);
                }
                done = true;
            });
            // Checked once the connection thread has ended: a failed check must not leave it running.
            bool whole = true;
            // Runs as long as the connection thread works, and at least four steps even if that
            // thread is done at once.
            for (int step = 0; !done || step < 4; ++step) {
                c().select_server(step % 40);
                // The servers have four channels, so step % 7 also gives numbers beyond them, and
                // those must do no harm while the lists change.
                c().select_channel(step % 7);
                // The directory may lag behind the timeline for a moment, but it must never name a
                // generation the timeline has not started.
                whole = whole && c().current_ref().generation <= c().timeline.generation();
                // The lists and the users change as a whole or not at all.
                const qsizetype listed = c().directory.lists().servers.size();
                // Zero before the first Ready has stored its lists, 40 afterwards. Any number
                // between would be a list seen half filled.
                whole = whole && (listed == 0 || listed == 40);
                const QString label = c().get_user("u5").label();
                // Before the Ready has stored the users the label is the bare id, afterwards the
                // display name. Nothing else is a state a reader may see.
                whole = whole && (label == "User 5" || label == "u5");
                // Far more than 20 of the 2000 usernames contain "user1", so the limit on
                // suggestions matters while the users are being replaced.
                whole = whole && c()._on_mention_query("user 1").size() <= 20;
                whole = whole && (c().api_url().isEmpty() == c().current_channel().isEmpty());
            }
            connection.join();
            QVERIFY(whole);

            const ChannelRef ref = c().current_ref();
            // With both threads quiet the two must agree. If an older selection had won, the
            // directory would hold an earlier generation here.
            QCOMPARE(ref.generation, c().timeline.generation());
            MessageRecord r;
            r.msg_id = QString("check%1").arg(round);
            // append takes a record only for a generation it accepts, so success with the
            // directory's own value shows that a live message of the current channel would be
            // listed.
            QVERIFY(c().timeline.append(ref.generation, r));
        }
        QCOMPARE(c().directory.my_user_id(), QString("u0"));
        // The last round does not end with a clear, so the lists of its Ready are still there in
        // full.
        QCOMPARE(test::state_of(c().directory).servers.size(), 40);
    }
};

PELCH_TEST_GUILESS_MAIN(TestEventHandlers)
#include "test_event_handlers.moc"
