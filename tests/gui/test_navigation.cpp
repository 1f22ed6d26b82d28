// The server and channel lists drawn from the client's state, selection by row index, and logout
// without an event connection.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

// Client state from a compact description:
// {"servers": [...], "channels": {server id: [...]}, "dms": [...], "server": id, "channel": id,
//  "pinged_servers": [...], "pinged_channels": [...], "users": {id: display name}}; "me" is UME.
// Channels are text channels when their "channel_type" says so.
void load_state(PelchClient& c, const QByteArray& description) {
    // Text that is not valid JSON parses to a null document and so to an empty object, which the
    // next check turns into a failure naming the description. QVERIFY2 returns from this helper
    // alone, so the calling test still runs on after it.
    const QJsonObject d = QJsonDocument::fromJson(description).object();
    QVERIFY2(!d.isEmpty(), description.constData());
    // A missing key, a JSON null and a value that is not a string all come back as a null QString,
    // so descriptions can leave fields out.
    const auto text = [](const QJsonObject& o, const char* key) { return o.value(key).toString(); };
    // The lists are appended to and the sets and maps inserted into, not replaced, so this expects
    // the fresh client that init makes for each data row.
    test::edit(c.directory, [&](Directory::State& s) {
        s.my_user_id = "UME";
        for (const QJsonValue& v : d.value("servers").toArray())
            s.servers.append({text(v.toObject(), "_id"), text(v.toObject(), "name")});
        const QJsonObject channels = d.value("channels").toObject();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            QList<ChannelEntry> list;
            for (const QJsonValue& v : it.value().toArray()) {
                const QJsonObject o = v.toObject();
                // A channel without "channel_type" becomes Kind::other, just as a voice channel
                // does.
                list.append({text(o, "_id"), text(o, "name"),
                             text(o, "channel_type") == "TextChannel" ? ChannelEntry::Kind::text
                                                                      : ChannelEntry::Kind::other});
            }
            // A server with an empty array still gets a map entry. That keeps "s3" (known, no
            // channels) distinct from "s9" (no entry at all), and the tests use both.
            s.server_channels.insert(it.key(), list);
        }
        for (const QJsonValue& v : d.value("dms").toArray()) {
            // The messages in kWorld carry no name, so their row label has to come from the
            // recipients: d1 with UME and U2 shows as "Bob", while d2 shows the bare id "U3"
            // because the user map has no such key.
            DmEntry dm{text(v.toObject(), "_id"), text(v.toObject(), "name"), {}};
            for (const QJsonValue& r : v.toObject().value("recipients").toArray())
                dm.recipients.append(r.toString());
            s.dms.append(dm);
        }
        // An absent key leaves the field as it was, which is how a case describes having no
        // current server.
        if (d.contains("server")) s.current_server = d.value("server").toString();
        // This writes the id alone and leaves the generation beside it untouched, so loading a
        // state does not count as selecting a channel.
        if (d.contains("channel")) s.current.channel_id = d.value("channel").toString();
        for (const QJsonValue& v : d.value("pinged_servers").toArray()) s.pinged_servers.insert(v.toString());
        for (const QJsonValue& v : d.value("pinged_channels").toArray())
            s.pinged_channels.insert(v.toString());
        const QJsonObject users = d.value("users").toObject();
        for (auto it = users.begin(); it != users.end(); ++it) {
            UserEntry e;
            // The username is the lower-case id, "u2" for U2, and differs from the display name so
            // that a row reading "Bob" shows which of the two was used.
            e.username = it.key().toLower();
            e.discriminator = "0001";
            e.display_name = it.value().toString();
            s.users.insert(it.key(), e);
        }
    });
}

// "text|fg|bg", with empty colours for a row that keeps the list's own.
QStringList rows_of(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        const auto colour = [](const QBrush& b) {
            // An item whose colour was not set returns a default brush, and that brush still
            // reports black. Checking the style first keeps the separator at "--- DMs ---||"
            // instead of giving it #000000 twice.
            return b.style() == Qt::NoBrush ? QString() : b.color().name();
        };
        out.append(item->text() + '|' + colour(item->foreground()) + '|' + colour(item->background()));
    }
    return out;
}

// Builds the expected address from the same endpoints the client is configured with, so the
// comparison holds whatever base they name.
QString url_of(const QString& channel_id) {
    return endpoints().post_api_base + "/channels/" + channel_id + "/messages";
}

// Three channels of server s1 (one of them not a text channel), two direct messages, two servers.
const QByteArray kWorld = R"({
  "servers": [{"_id": "s1", "name": "Alpha"}, {"_id": "s2", "name": "Beta"}],
  "channels": {
    "s1": [{"_id": "c1", "name": "general", "channel_type": "TextChannel"},
           {"_id": "c2", "name": "random", "channel_type": "TextChannel"},
           {"_id": "c3", "name": "voice", "channel_type": "VoiceChannel"}],
    "s2": [{"_id": "v1", "name": "lobby", "channel_type": "VoiceChannel"},
           {"_id": "t1", "name": "news", "channel_type": "TextChannel"},
           {"_id": "t2", "name": "chat", "channel_type": "TextChannel"}],
    "s3": []
  },
  "dms": [{"_id": "d1", "channel_type": "DirectMessage", "recipients": ["UME", "U2"]},
          {"_id": "d2", "channel_type": "DirectMessage", "recipients": ["UME", "U3"]}],
  "users": {"U2": "Bob"}
})";

QByteArray world_with(const QByteArray& extra) {
    QJsonObject w = QJsonDocument::fromJson(kWorld).object();
    const QJsonObject e = QJsonDocument::fromJson(extra).object();
    // Top-level keys are replaced whole, not merged: {"dms": []} removes both direct messages, and
    // a new "servers" array drops Alpha and Beta unless it repeats them. Keys not named in the
    // extra text stay as in kWorld.
    for (auto it = e.begin(); it != e.end(); ++it) w.insert(it.key(), it.value());
    return QJsonDocument(w).toJson(QJsonDocument::Compact);
}

}  // namespace

// Tests against a real client and its window. Qt Test calls init before and cleanup after each
// test function, and does so again for every data row, so no row sees the state another one left
// in the client. The slots ending in _data supply the rows for the slot of the same name without
// that ending.
class TestNavigation : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    int logins = 0;                 // calls of the client's after-logout callback
    // Recorded inside the callback, because a look at the window afterwards could not tell whether
    // it went before the login started or after.
    bool window_gone_at_login = false;

    // The callbacks of the lists and the status menu, as the client's start() binds them.
    UiCallbacks list_callbacks() {
        // The lambdas capture this and read the client pointer when they are called. That matters
        // because init passes them to the fixture before the pointer has been set.
        UiCallbacks cbs;
        cbs.on_server_select = [this](int i) { client->select_server(i); };
        cbs.on_channel_select = [this](int i) { client->select_channel(i); };
        cbs.on_logout = [this] { client->logout(); };
        return cbs;
    }

    // The item rectangle is in viewport coordinates, so the click goes to the viewport and not to
    // the list itself. The row has to exist and be scrolled into view for its centre to be hit.
    void click_row(QListWidget* list, int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }

private slots:
    void init() {
        // The fixture takes its callbacks at construction, so they are built first and the client
        // pointer is filled in afterwards, once the fixture has reported that it is usable.
        fixture = std::make_unique<test::ClientWithWindow>(
            test::ClientWithWindow::Options{.after_logout =
                                                [this] {
                                                    ++logins;
                                                    window_gone_at_login = !test::widgets(client->ui).root;
                                                },
                                            .callbacks = list_callbacks()});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
    }
    void cleanup() {
        // Destroys the client and its window, after which the client pointer must not be used
        // until init sets it again. The default timings are put back too, because the logout test
        // shortens one and the setting outlives the fixture.
        fixture.reset();
        logins = 0;
        set_timing_for_testing(Timing{});
    }

    // Every control of the window reaches the client: none of the fourteen callbacks is left unset.
    void every_window_callback_is_bound() {
        // Asks the client for its own bindings. The fixture's window was given the three from
        // list_callbacks, so looking there would say nothing about the rest.
        const UiCallbacks c = client->window_callbacks();
        // Written out by hand: a callback added to UiCallbacks is not covered until it is listed
        // here and the count in the comparison is raised.
        const QList<bool> bound{
            bool(c.on_send_text),       bool(c.on_server_select), bool(c.on_channel_select),
            bool(c.on_attach),          bool(c.on_search),        bool(c.on_logout),
            bool(c.on_paste),           bool(c.on_scroll_up),     bool(c.on_context_menu),
            bool(c.on_cancel_reply),    bool(c.on_mention_query), bool(c.on_mention_select),
            bool(c.on_open_attachment), bool(c.on_open_profile)};
        QCOMPARE(bound, QList<bool>(14, true));
    }

    // An expected row starts with "> " when current and two spaces otherwise, then a number
    // counted from 1, the name, and " [!] " when pinged. Plain rows are #ffffff on #2d2d2d,
    // current ones #00ffff on the same background, and pinged servers and channels #ff4444 on
    // #3d2d2d.
    void rows_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<QStringList>("server_rows");
        QTest::addColumn<QStringList>("channel_rows");

        // Both states meet in one row: the "> " marker stays, but the ping decides the colours.
        QTest::newRow("current and pinged server, second")
            << QByteArray(R"({"servers": [{"_id": "s1", "name": "Alpha"}, {"_id": "s2", "name": "Beta"}],
                              "server": "s2", "pinged_servers": ["s2"]})")
            << QStringList{"  1. Alpha|#ffffff|#2d2d2d", "> 2. Beta [!] |#ff4444|#3d2d2d"} << QStringList{};
        // The name is absent, empty and null in turn, and each has to give the same fallback text.
        QTest::newRow("servers without a name")
            << QByteArray(
                   R"({"servers": [{"_id": "s1"}, {"_id": "s2", "name": ""}, {"_id": "s3", "name": null}]})")
            << QStringList{"  1. Unknown|#ffffff|#2d2d2d", "  2. Unknown|#ffffff|#2d2d2d",
                           "  3. Unknown|#ffffff|#2d2d2d"}
            << QStringList{};
        QTest::newRow("pinged server, not current")
            << QByteArray(R"({"servers": [{"_id": "s1", "name": "Alpha"}], "pinged_servers": ["s1"]})")
            << QStringList{"  1. Alpha [!] |#ff4444|#3d2d2d"} << QStringList{};
        // Direct messages are numbered from 1 again after the separator. A pinged one gets the "
        // [!] " text but keeps the plain colours, unlike the pinged channel "random" above it.
        QTest::newRow("channels, separator, direct messages")
            << world_with(R"({"server": "s1", "channel": "c1", "pinged_channels": ["c2", "d1"]})")
            << QStringList{"> 1. Alpha|#00ffff|#2d2d2d", "  2. Beta|#ffffff|#2d2d2d"}
            << QStringList{"> 1. general|#00ffff|#2d2d2d",  "  2. random [!] |#ff4444|#3d2d2d",
                           "  3. voice|#ffffff|#2d2d2d",    "--- DMs ---||",
                           "  1. Bob [!] |#ffffff|#2d2d2d", "  2. U3|#ffffff|#2d2d2d"};
        QTest::newRow("current channel that is pinged")
            << world_with(R"({"server": "s1", "channel": "c2", "pinged_channels": ["c2"]})")
            << QStringList{"> 1. Alpha|#00ffff|#2d2d2d", "  2. Beta|#ffffff|#2d2d2d"}
            << QStringList{"  1. general|#ffffff|#2d2d2d", "> 2. random [!] |#ff4444|#3d2d2d",
                           "  3. voice|#ffffff|#2d2d2d",   "--- DMs ---||",
                           "  1. Bob|#ffffff|#2d2d2d",     "  2. U3|#ffffff|#2d2d2d"};
        // For a direct message the current colour stays in spite of the ping, where a channel in
        // the same position turns red. With no server selected there are no channel rows, and so
        // no separator either.
        QTest::newRow("current direct message that is pinged, no server")
            << world_with(R"({"channel": "d1", "pinged_channels": ["d1"]})")
            << QStringList{"  1. Alpha|#ffffff|#2d2d2d", "  2. Beta|#ffffff|#2d2d2d"}
            << QStringList{"> 1. Bob [!] |#00ffff|#2d2d2d", "  2. U3|#ffffff|#2d2d2d"};
        // The id s3 has an entry in the channel map but none in the server list, so no server row
        // is marked as current.
        QTest::newRow("current server without channels: no separator")
            << world_with(R"({"server": "s3", "channel": "d2"})")
            << QStringList{"  1. Alpha|#ffffff|#2d2d2d", "  2. Beta|#ffffff|#2d2d2d"}
            << QStringList{"  1. Bob|#ffffff|#2d2d2d", "> 2. U3|#00ffff|#2d2d2d"};
        QTest::newRow("no direct messages: no separator")
            << QByteArray(R"({"servers": [{"_id": "s1", "name": "Alpha"}], "server": "s1",
                              "channels": {"s1": [{"_id": "c1", "name": "general"}]}})")
            << QStringList{"> 1. Alpha|#00ffff|#2d2d2d"} << QStringList{"  1. general|#ffffff|#2d2d2d"};
    }
    void rows() {
        QFETCH(QByteArray, state);
        QFETCH(QStringList, server_rows);
        QFETCH(QStringList, channel_rows);
        load_state(*client, state);
        // A text the refresh must overwrite: finding "Disconnected" afterwards proves that the
        // status line was set again from the connection state.
        client->ui->status_var->set("PING from someone");
        client->refresh_ui();
        QCOMPARE(rows_of(test::widgets(client->ui).server_listbox), server_rows);
        QCOMPARE(rows_of(test::widgets(client->ui).channel_listbox), channel_rows);
        QCOMPARE(client->ui->status_var->get(), QString("Disconnected"));
        // A second rebuild starts from nothing.
        client->refresh_ui();
        QCOMPARE(rows_of(test::widgets(client->ui).channel_listbox), channel_rows);
    }

    // Without a window, or after its widgets are gone, a refresh touches nothing (not even the status
    // line, which would say "Connected").
    void refresh_without_window_does_nothing() {
        // Two situations are covered: first no window object at all, then a window object whose
        // widgets have been destroyed.
        client->ui.reset();
        load_state(*client, kWorld);
        // Makes an unwanted refresh visible, since the status would then change to "Connected"
        // instead of staying as it is.
        client->connected = true;
        client->refresh_ui();
        QVERIFY(!client->ui);
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        // Deleting the root takes its child widgets with it, as Qt parents do. The window object
        // and its status_var remain, so the text can still be read below.
        delete test::widgets(client->ui).root.data();
        client->refresh_ui();
        QVERIFY(!test::widgets(client->ui).server_listbox && !test::widgets(client->ui).channel_listbox);
        QCOMPARE(client->ui->status_var->get(), QString("Disconnected"));
    }

    // Rows count from 0 across the whole list. With the three channels of s1, row 3 is the
    // separator and a direct message sits at row minus 4, so row 4 is d1, row 5 is d2 and row 6 is
    // past the end. Without channels there is no separator, and row 0 is already d1.
    void select_channel_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<int>("idx");
        QTest::addColumn<QString>("selected");  // empty: nothing changes

        const QByteArray with_server = world_with(R"({"server": "s1"})");
        // Picking the channel that is already current is still a full selection: the test expects
        // a new generation and an emptied message list.
        QTest::newRow("server channel 0 (already current)") << with_server << 0 << "c1";
        QTest::newRow("server channel 2, not a text channel") << with_server << 2 << "c3";
        QTest::newRow("separator row") << with_server << 3 << "";
        QTest::newRow("first direct message after separator") << with_server << 4 << "d1";
        QTest::newRow("second direct message") << with_server << 5 << "d2";
        QTest::newRow("past the last row") << with_server << 6 << "";
        QTest::newRow("negative") << with_server << -1 << "";

        const QByteArray empty_server = world_with(R"({"server": "s3"})");
        QTest::newRow("server without channels, row 0") << empty_server << 0 << "d1";
        QTest::newRow("server without channels, row 1") << empty_server << 1 << "d2";
        QTest::newRow("server without channels, row 2") << empty_server << 2 << "";
        // The server id is set but has no entry in the channel map, which must behave like a
        // server with an empty list.
        QTest::newRow("server unknown to the channel map") << world_with(R"({"server": "s9"})") << 0 << "d1";

        const QByteArray no_server = kWorld;
        QTest::newRow("no server, row 0") << no_server << 0 << "d1";
        QTest::newRow("no server, row 1") << no_server << 1 << "d2";
        QTest::newRow("no server, row 3") << no_server << 3 << "";

        // Row 3 lies directly after the three channels, where the separator would be if there were
        // direct messages.
        const QByteArray no_dms = world_with(R"({"server": "s1", "dms": []})");
        QTest::newRow("no direct messages, row 3") << no_dms << 3 << "";
    }
    void select_channel() {
        QFETCH(QByteArray, state);
        QFETCH(int, idx);
        QFETCH(QString, selected);
        load_state(*client, state);
        const QSet<QString> all_pinged{"c1", "c2", "c3", "d1", "d2"};
        // Every case starts from c1, whatever the description says, so the unchanged outcome can
        // be checked against one known channel.
        test::set_current(client->directory, "c1");
        // A message is appended under the timeline's present generation, so there is something for
        // the selection to clear.
        client->timeline.append(client->timeline.generation(), test::record("m1"));
        // With all five ids pinged, the test can tell removing the selected one from clearing the
        // set or removing the wrong one.
        test::edit(client->directory, [&](Directory::State& s) { s.pinged_channels = all_pinged; });
        // Taken before the call, so that a rejected row can be shown to leave the number alone and
        // an accepted one to raise it.
        const quint64 generation = client->timeline.generation();
        client->select_channel(idx);

        if (selected.isEmpty()) {
            QCOMPARE(client->current_ref(), (ChannelRef{"c1", generation}));
            QCOMPARE(client->api_url(), url_of("c1"));
            QCOMPARE(client->messages().size(), 1);
            QCOMPARE(client->directory.pinged_channels(), all_pinged);
        } else {
            // The directory's current channel and the timeline must carry the same generation
            // after a switch. The next check shows that it is a new one and not the old one kept
            // by both.
            QCOMPARE(client->current_ref(), (ChannelRef{selected, client->timeline.generation()}));
            QVERIFY(client->timeline.generation() > generation);
            QCOMPARE(client->api_url(), url_of(selected));
            QVERIFY(client->messages().isEmpty());
            QSet<QString> still_pinged = all_pinged;
            still_pinged.remove(selected);
            QCOMPARE(client->directory.pinged_channels(), still_pinged);
        }
    }

    void select_server_data() {
        QTest::addColumn<int>("idx");
        QTest::addColumn<QString>("server");   // empty: nothing changes
        QTest::addColumn<QString>("channel");  // the current channel afterwards
        // The first channel of s2 is the voice channel v1, which is passed over, so t1 becomes
        // current.
        QTest::newRow("first text channel becomes current") << 1 << "s2"
                                                            << "t1";
        // The channel list of s3 is empty, so the server changes while d2 stays the current
        // channel.
        QTest::newRow("server without a text channel") << 2 << "s3"
                                                       << "d2";
        QTest::newRow("past the end") << 3 << ""
                                      << "d2";
        QTest::newRow("negative") << -1 << ""
                                  << "d2";
    }
    void select_server() {
        QFETCH(int, idx);
        QFETCH(QString, server);
        QFETCH(QString, channel);
        // The replacement "servers" array adds Gamma, making s3 selectable by row, while the
        // channel map still comes from kWorld. Starting in d2 rather than in a channel of s1 makes
        // a kept channel easy to recognise.
        load_state(*client,
                   world_with(R"({"servers": [{"_id": "s1", "name": "Alpha"}, {"_id": "s2", "name": "Beta"},
                                                       {"_id": "s3", "name": "Gamma"}],
                                           "server": "s1", "channel": "d2",
                                           "pinged_servers": ["s2", "s3"], "pinged_channels": ["t1"]})"));
        client->timeline.append(client->timeline.generation(), test::record("m1"));
        client->select_server(idx);

        // The generation is compared with the timeline's own, so this shows that the two agree,
        // not that the number moved.
        QCOMPARE(client->current_ref(), (ChannelRef{channel, client->timeline.generation()}));
        QCOMPARE(client->api_url(), url_of(channel));
        QVERIFY(client->directory.pinged_channels().contains(
            "t1"));  // selecting the server does not clear the channel's ping
        if (server.isEmpty()) {
            QCOMPARE(client->directory.current_server(), QString("s1"));
            QCOMPARE(client->messages().size(), 1);
            // A rejected index must leave both server pings in place; an accepted one has to
            // remove the ping of the server it selects.
            QCOMPARE(client->directory.pinged_servers(), (QSet<QString>{"s2", "s3"}));
        } else {
            QCOMPARE(client->directory.current_server(), server);
            // This holds for s3 as well, where the current channel stays d2 but its messages are
            // dropped all the same.
            QVERIFY(client->messages().isEmpty());
            QVERIFY(!client->directory.pinged_servers().contains(server));
        }
    }

    // The lists after a server selection show the channel it made current, pinged colours first.
    void selected_server_rows() {
        load_state(*client, world_with(R"({"pinged_channels": ["t1"]})"));
        client->refresh_ui();
        // The click goes through the window's callback to select_server. The rows are read with no
        // refresh_ui in between, so the selection itself has to redraw both lists.
        click_row(test::widgets(client->ui).server_listbox, 1);
        QCOMPARE(rows_of(test::widgets(client->ui).server_listbox),
                 (QStringList{"  1. Alpha|#ffffff|#2d2d2d", "> 2. Beta|#00ffff|#2d2d2d"}));
        // Only the three channels of s2 are compared; the separator and the direct messages after
        // them are cut off. The row for "news" is current and still pinged, so it has the marker
        // together with the ping colours.
        QCOMPARE(rows_of(test::widgets(client->ui).channel_listbox).mid(0, 3),
                 (QStringList{"  1. lobby|#ffffff|#2d2d2d", "> 2. news [!] |#ff4444|#3d2d2d",
                              "  3. chat|#ffffff|#2d2d2d"}));
    }

    // A click on a row reaches select_channel through the window; the separator does nothing.
    void clicks_select_rows() {
        load_state(*client, world_with(R"({"server": "s1", "channel": "c1"})"));
        client->refresh_ui();
        // The list widget stays the same across rebuilds, but its items may not, so each check
        // below fetches its item again by row.
        QListWidget* channels = test::widgets(client->ui).channel_listbox;
        click_row(channels, 3);
        QCOMPARE(client->current_channel(), QString("c1"));
        click_row(channels, 4);
        QCOMPARE(client->current_channel(), QString("d1"));
        // Row 4 is the first direct message, hence number 1. The marker has moved here from row 0,
        // the channel c1.
        QVERIFY(channels->item(4)->text().startsWith("> 1. "));
        QVERIFY(channels->item(0)->text().startsWith("  1. "));
        // The rebuild dropped the selection, so the same row can be picked again.
        QCOMPARE(channels->selectedItems().size(), 0);
    }

    // Without an event connection the logout resets the state, and a moment later the window is gone
    // and the login window runs.
    void logout_without_connection() {
        Timing t;
        // Short enough not to slow the test, yet above zero so that the state between the reset
        // and the closing of the window can be examined.
        t.logout_close_ms = 50;
        set_timing_for_testing(t);
        load_state(*client, world_with(R"({"server": "s1", "channel": "c1", "pinged_servers": ["s2"],
                                           "pinged_channels": ["c2"]})"));
        // The description format has no channel names, typing marks, messages or reply previews,
        // so these are filled in separately to give the logout something to clear in each.
        test::edit(client->directory, [](Directory::State& s) { s.channel_names.insert("c1", "general"); });
        client->timeline.append(client->timeline.generation(), test::record("m1"));
        client->timeline.put_reply_preview("m0", {"Bob", "hi"});
        QCOMPARE(client->api_url(), url_of("c1"));
        client->directory.set_typing("c1", "U2", true);
        // Set by hand, with no event connection behind it, so the later check proves that the
        // logout turns it off.
        client->connected = true;
        client->refresh_ui();

        test::widgets(client->ui)._on_status_click(QPoint(5, 5));
        // Waits for the menu to appear, testing the pointer first because it may still be null on
        // the first attempts.
        QTRY_VERIFY(test::widgets(client->ui)._status_menu &&
                    test::widgets(client->ui)._status_menu->isVisible());
        // The first entry of the menu is the logout. Triggering the action calls the slot
        // directly, so the reset is expected to be finished when this line returns.
        test::widgets(client->ui)._status_menu->actions().at(0)->trigger();

        {
            const Directory::State s = test::state_of(client->directory);
            QVERIFY(s.servers.isEmpty());
            QVERIFY(s.server_channels.isEmpty());
            QVERIFY(s.channel_names.isEmpty());
            QVERIFY(client->messages().isEmpty());
            // A null string, not merely an empty one, is required for the server and the channel:
            // this is what having none selected looks like.
            QVERIFY(s.current_server.isNull());
            QVERIFY(s.current.channel_id.isNull());
            // The channel is gone, but the generation in the directory must still match the
            // timeline's.
            QCOMPARE(s.current.generation, client->timeline.generation());
            QVERIFY(s.users.empty());
            QCOMPARE(client->timeline.reply_preview_count(), 0);
            QVERIFY(s.pinged_servers.isEmpty());
            QVERIFY(s.pinged_channels.isEmpty());
            QVERIFY(s.typing.isEmpty());
            QCOMPARE(s.dms.size(), 2);  // kept
            // Nothing can be sent any more: the address went with the channel.
            QVERIFY(client->api_url().isEmpty());
        }
        QVERIFY(!client->connected);
        // The window has to outlive the reset until the delay runs out, with its lists already
        // redrawn from the cleared state.
        QVERIFY(test::widgets(client->ui).root);
        QCOMPARE(rows_of(test::widgets(client->ui).server_listbox), QStringList{});
        // Without the user directory the direct messages show their recipients' ids.
        QCOMPARE(rows_of(test::widgets(client->ui).channel_listbox),
                 (QStringList{"  1. U2|#ffffff|#2d2d2d", "  2. U3|#ffffff|#2d2d2d"}));
        QCOMPARE(client->ui->status_var->get(), QString("Disconnected"));
        // The login must not start together with the reset. The test does not run the event loop
        // itself between the trigger and this point, and does so next in QTRY_COMPARE, which is
        // where the delay can elapse.
        QCOMPARE(logins, 0);

        QTRY_COMPARE(logins, 1);
        // Checked after the counter has reached 1, because the flag is written in the same
        // callback.
        QVERIFY(window_gone_at_login);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output is
// included below it, where the complete class is visible.
PELCH_TEST_MAIN(TestNavigation)
#include "test_navigation.moc"
