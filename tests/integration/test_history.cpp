// History beyond the live messages, against the devserver: pages of older messages in front of the
// list (asked for by the wheel at the top of the view), and the newest messages of a channel that
// becomes current, fetched off the UI thread and kept only while that channel is still current.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "dev_server.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

using namespace pelch;
using dev::CannedResponse;

// QTest keeps table cells in QVariants, so a type used with addColumn and QFETCH must be known to
// Qt's meta-type system. The macro specialises a template and therefore has to stand at global
// scope, outside the namespaces.
Q_DECLARE_METATYPE(pelch::dev::CannedResponse)

namespace {

using test::answer;

const QString kArrow = QString::fromUtf8("\u21b3");

// A message as the service lists it; `extra` (JSON) adds or replaces members.
QJsonObject entry(const QString& id, const QByteArray& extra = "{}") {
    // U2 is a user make_client puts into the directory, so an entry without further members
    // converts with a known author.
    QJsonObject m{{"_id", id}, {"author", "U2"}, {"content", "text of " + id}};
    const QJsonObject more = QJsonDocument::fromJson(extra).object();
    // insert replaces a member that is already there: extra {"content": "hi"} overrides the
    // default text, while {"nonce": "x"} is added beside it. Text that is not a JSON object parses
    // to an empty one and changes nothing.
    for (auto it = more.begin(); it != more.end(); ++it) m.insert(it.key(), it.value());
    return m;
}

// Ids from `last` down to `first`, as a history answer lists them: newest first.
QJsonArray newest_first(const QString& prefix, int first, int last) {
    QJsonArray out;
    // Both ends are included: ("p", 1, 10) gives p10, p9, ... p1. The client holds its records
    // oldest first, so tests expect such a page turned round, as numbered() spells it.
    for (int i = last; i >= first; --i) out.append(entry(prefix + QString::number(i)));
    return out;
}

QByteArray page(const QJsonArray& messages) {
    // Wraps the list in the "messages" member that the client reads. An empty array still gives a
    // well-formed answer, {"messages":[]}, which stands for a channel with nothing older.
    return QJsonDocument(QJsonObject{{"messages", messages}}).toJson(QJsonDocument::Compact);
}

QStringList ids(const QList<MessageRecord>& records) {
    QStringList out;
    for (const MessageRecord& r : records) out.append(r.msg_id);
    return out;
}

QStringList numbered(const QString& prefix, int first, int last) {
    QStringList out;
    for (int i = first; i <= last; ++i) out.append(prefix + QString::number(i));
    return out;
}

ChannelEntry channel(const QString& id, ChannelEntry::Kind kind) {
    return {id, id, kind};
}

// The request expected for an older page. before=h0 names the oldest record that hold() creates,
// so it fits only tests that have called hold() with at least 1 and have loaded no page yet.
const QString kOlderTarget = "GET /api/channels/c1/messages?limit=10&before=h0&include_users=true";

}  // namespace

// QTest runs the private slots as tests and pairs each one with the slot of the same name ending
// in _data. The devserver lives for the whole run, while home and client are made anew for each
// row. Calls are made on the UI thread and their answers come back through posted events, so the
// tests wait with QTRY_ macros or send those events themselves.
class TestHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    // Members are destroyed in reverse order, so the client and window in fixture go before the
    // home, and the server goes last. cleanup() keeps the same order by hand.
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<test::ClientWithWindow> fixture;
    // Not owned. make_client sets it each time it replaces the fixture, and it must not be used
    // between cleanup() and the next init().
    PelchClient* client = nullptr;  // the fixture's

    PelchClient& c() { return *client; }
    ChannelTimeline& tl() { return client->timeline; }
    MessageView* view() { return test::widgets(client->ui).msg_text; }

    // Live records "h0".."h{n-1}", oldest first.
    void hold(int n) {
        // hold(495) makes h0 to h494. Most tests need at least one record, because the oldest held
        // id is what an older page is asked relative to.
        for (int i = 0; i < n; ++i) {
            MessageRecord r;
            r.msg_id = QStringLiteral("h%1").arg(i);
            r.user_id = "U2";
            r.name = "Bob";
            r.content = QStringLiteral("held %1").arg(i);
            tl().append(tl().generation(), r);
        }
    }

    // Compares the path without its query and as a whole. Asking for /api/channels/c1/messages
    // therefore counts page requests whatever their limit, but not the single-message requests
    // below that path.
    int fetches(const QByteArray& path) const {
        int n = 0;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.method == "GET" && r.path() == path) ++n;
        return n;
    }

    // The user is UME ("Me"); server s1 holds c1 and c2 (c1 current), server s2 a voice channel and t1.
    void make_client(bool selected) {
        // Handed to the fixture as an option, to fill the client's token and directory. `selected`
        // is captured by value, so the lambda does not depend on the argument's lifetime.
        const auto prepare = [selected](PelchClient& made) {
            made.session_token = "tok";
            // Only these two users are known beforehand. Names in mentions and previews, such as
            // @Bob, come from here, while tests that introduce another author (U5, U9) send the
            // user along with the message.
            made.directory.put_user("UME", UserEntry{"me", "0001", "Me", std::nullopt, QString()});
            made.directory.put_user("U2", UserEntry{"bob", "0002", "Bob", std::nullopt, QString()});
            test::edit(made.directory, [&](Directory::State& s) {
                using Kind = ChannelEntry::Kind;
                s.my_user_id = "UME";
                // The order matters, because tests choose by row: select_server(1) means s2 and,
                // within s1, select_channel(1) means c2.
                s.servers = {{"s1", ""}, {"s2", ""}};
                s.server_channels.insert("s1", {channel("c1", Kind::text), channel("c2", Kind::text)});
                // The voice channel stands first on purpose: choosing s2 must pass over it and
                // make t1, the first text channel, current.
                s.server_channels.insert("s2", {channel("v1", Kind::other), channel("t1", Kind::text)});
                // Without a selection no channel is current, which is the state from which the
                // first Ready has to pick one.
                if (selected) {
                    s.current_server = "s1";
                    s.current.channel_id = "c1";
                }
            });
        };
        fixture = std::make_unique<test::ClientWithWindow>(
            test::ClientWithWindow::Options{.prepare = prepare, .size = QSize(900, 600)});
        // QVERIFY2 returns from the enclosing function on failure, so this helper has to return
        // void, and `client` is not set from a fixture that failed.
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
    }

    // Waits until the redraws asked for so far have run.
    // Runs the hand-offs posted so far first: a redraw they ask for is then pending, and waited for.
    void settle() {
        QCoreApplication::sendPostedEvents();
        QTRY_VERIFY(!c()._refresh_pending);
    }

private slots:
    void initTestCase() {
        // One server serves all tests. Its endpoints are set here, before init() makes the first
        // client.
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        // A message that history entries reply to, in every channel the tests show.
        for (const char* ch : {"c1", "c2", "t1"})
            server->add_message(
                ch, QJsonObject{{"_id", "r1"},
                                {"author", "U5"},
                                {"user", QJsonObject{{"username", "eve"}, {"display_name", "Eve"}}},
                                {"content", "the original"}});
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        set_timing_for_testing(Timing{});
        // The server outlives each test, so canned answers and recorded requests of the one before
        // must go, or request counts and answers would mix. Messages stored with add_message stay.
        server->clear_overrides();
        server->clear_requests();
        home = std::make_unique<test::TempHome>();
        // The window and client are made last, when timing, server state and home are in place.
        QVERIFY(make_dirs(avatar_dir(), true));
        make_client(true);
    }
    void cleanup() {
        // Requests still running hand their results to the client, so they must finish, and the
        // events they posted must be delivered, before the fixture is destroyed.
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(net::RequestRunner::wait_idle());
        QCoreApplication::sendPostedEvents();
        fixture.reset();
        home.reset();
    }

    // --- Older pages ---------------------------------------------------------------------------------

    void older_page_goes_in_front_data() {
        QTest::addColumn<int>("held");
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<QStringList>("front");  // the first ids of the list afterwards
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("logged");  // the start of the line logged, or empty for none

        // An empty page is a valid answer: nothing is added and nothing is logged.
        QTest::newRow("empty page") << 1 << answer(200, page({})) << QStringList{"h0"} << 1 << "h0"
                                    << "";
        QTest::newRow("ten, newest first") << 3 << answer(200, page(newest_first("p", 1, 10)))
                                           << numbered("p", 1, 10) + QStringList{"h0"} << 13 << "h2"
                                           << "";
        // The page goes in front and the newest held records make room.
        QTest::newRow("495 + 10") << 495 << answer(200, page(newest_first("p", 1, 10)))
                                  << numbered("p", 1, 10) + QStringList{"h0"} << 500 << "h489"
                                  << "";
        // Only the two objects survive. The string "p9" looks like an id but is dropped like the
        // number, the null and the array, which leaves p1, p2 and h0.
        QTest::newRow("a non-object entry is skipped")
            << 1 << answer(200, page({entry("p2"), 5, "p9", QJsonValue(), QJsonArray{}, entry("p1")}))
            << QStringList{"p1", "p2", "h0"} << 3 << "h0"
            << "";
        // A failed status is passed over without a log line, unlike text that cannot be parsed.
        QTest::newRow("status 500") << 1 << answer(500, "{}") << QStringList{"h0"} << 1 << "h0"
                                    << "";
        // This row and the next are valid JSON of the wrong shape. They count as a page without
        // messages and are not logged as errors.
        QTest::newRow("answer not an object") << 1 << answer(200, "[1, 2]") << QStringList{"h0"} << 1 << "h0"
                                              << "";
        QTest::newRow("messages not a list")
            << 1 << answer(200, R"({"messages": {"_id": "p1"}})") << QStringList{"h0"} << 1 << "h0"
            << "";
        QTest::newRow("not JSON") << 1 << answer(200, "<html>") << QStringList{"h0"} << 1 << "h0"
                                  << "[ERROR] load older: invalid JSON";
        // The body is 27 bytes long, 14 up to and including the bracket and 13 for the object, so
        // offset 27 is the end of the text, where the array is still open.
        QTest::newRow("cut short") << 1 << answer(200, R"({"messages": [{"_id": "p1"})") << QStringList{"h0"}
                                   << 1 << "h0"
                                   << "[ERROR] load older: invalid JSON: unterminated array at offset 27";
        QTest::newRow("replies that are no list name none")
            << 1
            << answer(200, page({entry("p2", R"({"replies": "p1"})"), entry("p1", R"({"replies": null})")}))
            << QStringList{"p1", "p2", "h0"} << 3 << "h0"
            << "";
        // What the failing entry's predecessors made is not kept either.
        QTest::newRow("a conversion fails")
            << 1 << answer(200, page({entry("p2", R"({"reactions": 5})"), entry("p1")})) << QStringList{"h0"}
            << 1 << "h0"
            << "[ERROR] load older: ";
        // The status and body play no part here: the connection is closed, so the failure comes
        // from the exchange itself and not from reading an answer.
        CannedResponse closed = answer(200, "{}");
        closed.close_at_once = true;
        QTest::newRow("the exchange fails") << 1 << closed << QStringList{"h0"} << 1 << "h0"
                                            << "[ERROR] load older: ";
    }
    void older_page_goes_in_front() {
        QFETCH(int, held);
        QFETCH(CannedResponse, response);
        QFETCH(QStringList, front);
        QFETCH(int, size);
        QFETCH(QString, last);
        QFETCH(QString, logged);
        server->set_override("GET", "/api/channels/c1/messages", response);
        hold(held);
        // Must exist before the load starts, so that a line logged during it is captured. The
        // counter below is read early for the same reason.
        const test::LogCapture log;
        const int redraws = c()._message_counter;

        c().load_older_messages();
        // The load ends on the event loop, which QTRY_VERIFY keeps running. The flag has to fall
        // after failures too, or no later page could be asked for.
        QTRY_VERIFY(!c()._loading_older);

        // value(0) gives an empty string when nothing was asked, so the comparison fails cleanly
        // and first() below is not reached with an empty list.
        QCOMPARE(test::request_lines(*server).value(0), kOlderTarget);
        QCOMPARE(server->requests().first().header("X-Session-Token"), QByteArray("tok"));
        const QList<MessageRecord> records = c().messages();
        // mid() takes what there is, so a list that is too short shows up as a difference and not
        // as an index out of range.
        QCOMPARE(ids(records.mid(0, front.size())), front);
        // The row with 495 records shows the cap: 495 + 10 = 505, five over 500, so h490 to h494
        // are dropped from the newest end and h489 becomes the last.
        QCOMPARE(records.size(), size);
        QCOMPARE(records.last().msg_id, last);
        QCOMPARE(log.count_starting_with("[ERROR]"), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty())
            QVERIFY2(log.lines().first().startsWith(logged), qPrintable(log.lines().first()));
        // A redraw follows whatever happened.
        QTRY_VERIFY(c()._message_counter > redraws);
    }

    void older_entries_convert_as_history_data() {
        // QTest turns a plain literal into a QString cell, so this column's values need an
        // explicit QByteArray, while the QString columns take literals as they are.
        QTest::addColumn<QByteArray>("members");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("content");
        QTest::addColumn<bool>("mentions_me");
        QTest::addColumn<int>("reply_fetches");

        // The label is the date part of the nonce. Any nonce that does not read as a date, or none
        // at all, gives an empty label and no error, as the next two rows show.
        QTest::newRow("a date in nonce")
            << QByteArray(R"({"nonce": "2020-01-02T10:00:00+00:00"})") << "2020-01-02"
            << ""
            << "text of p1" << false << 0;
        QTest::newRow("a nonce that is no date")
            << QByteArray(R"({"nonce": "01HX5ZZKBKACTAV9WEVGEMMVRZ"})") << ""
            << ""
            << "text of p1" << false << 0;
        QTest::newRow("no nonce") << QByteArray("{}") << ""
                                  << ""
                                  << "text of p1" << false << 0;
        // Replies count only as a list: the same id given as bare text yields neither a preview
        // nor a request.
        QTest::newRow("replies as text") << QByteArray(R"({"replies": "r1"})") << ""
                                         << ""
                                         << "text of p1" << false << 0;
        // r1 is the message initTestCase stored. It is fetched once, and its preview starts on a
        // new line with two spaces, the arrow and the author's display name.
        QTest::newRow("replies as a list") << QByteArray(R"({"replies": ["r1"]})") << ""
                                           << "\n  " + kArrow + " [Eve] the original"
                                           << "text of p1" << false << 1;
        // The mention is replaced by the display name and the record is flagged. In the next row
        // the text is replaced as well, but the flag stays false because the mention is not of the
        // signed-in user.
        QTest::newRow("a mention of the user") << QByteArray(R"({"content": "hi <@UME>!"})") << ""
                                               << ""
                                               << "hi @Me!" << true << 0;
        QTest::newRow("a mention of someone else") << QByteArray(R"({"content": "hi <@U2>"})") << ""
                                                   << ""
                                                   << "hi @Bob" << false << 0;
    }
    void older_entries_convert_as_history() {
        QFETCH(QByteArray, members);
        QFETCH(QString, label);
        QFETCH(QString, reply);
        QFETCH(QString, content);
        QFETCH(bool, mentions_me);
        QFETCH(int, reply_fetches);
        // The override answers the list path alone. A request for messages/r1 below it still
        // reaches the devserver's stored message, which is what the row with a reply list relies
        // on.
        server->set_override("GET", "/api/channels/c1/messages", answer(200, page({entry("p1", members)})));
        hold(1);

        c().load_older_messages();
        QTRY_VERIFY(!c()._loading_older);

        const MessageRecord r = c().messages().first();
        QCOMPARE(r.msg_id, QString("p1"));
        QCOMPARE(r.date_str, label);
        QCOMPARE(r.reply_text, reply);
        QCOMPARE(r.content, content);
        QCOMPARE(r.mentions_me, mentions_me);
        QCOMPARE(fetches("/api/channels/c1/messages/r1"), reply_fetches);
    }

    // An older page takes reply previews from the cache, as a live message does: only a replied-to
    // message whose preview is not known is fetched.
    void older_page_previews_from_the_cache() {
        // Differs from the text the server holds for r1, so the preview shown tells whether the
        // cache or a request supplied it.
        tl().put_reply_preview("r1", ReplyPreview("Eve", "cached text"));
        const QJsonArray older{entry("p2", R"({"replies": ["r1", "r2"]})"),
                               entry("p1", R"({"replies": ["r1"]})")};
        server->set_override("GET", "/api/channels/c1/messages", answer(200, page(older)), 1);
        // The answer has an author id but no user object, so the name Bob in the preview must come
        // from the directory.
        server->set_override("GET", "/api/channels/c1/messages/r2",
                             answer(200, R"({"author": "U2", "content": "two"})"));
        hold(1);
        c().load_older_messages();
        QTRY_VERIFY(!c()._loading_older);

        QCOMPARE(ids(c().messages()), QStringList({"p1", "p2", "h0"}));
        QCOMPARE(c().messages()[0].reply_text, "\n  " + kArrow + " [Eve] cached text");
        // A message with two replies gets one line for each, in the order of its list: the cached
        // one first, then the fetched one.
        QCOMPARE(c().messages()[1].reply_text,
                 "\n  " + kArrow + " [Eve] cached text\n  " + kArrow + " [Bob] two");
        QCOMPARE(fetches("/api/channels/c1/messages/r1"), 0);
        QCOMPARE(fetches("/api/channels/c1/messages/r2"), 1);
    }

    // A page whose messages name a hundred unknown messages asks for the first five of each message,
    // each once for the page; the next page naming the same ones within the minute asks for none.
    void older_page_reply_storm_is_bounded() {
        // The path is a pattern, so one override answers for all of u0 to u99. With 404 no preview
        // ever becomes known, which is the case that could be asked for again and again.
        server->set_override("GET", "/api/channels/c1/messages/u[0-9]+", answer(404, "{}"));
        QJsonArray unknown;
        for (int i = 0; i < 100; ++i) unknown.append(QStringLiteral("u%1").arg(i));
        const QByteArray replies =
            QJsonDocument(QJsonObject{{"replies", unknown}}).toJson(QJsonDocument::Compact);
        // The last argument limits the override to one use: the first load takes this page, the
        // second load takes the one below.
        server->set_override("GET", "/api/channels/c1/messages",
                             answer(200, page({entry("p4", replies), entry("p3", replies)})), 1);
        server->set_override("GET", "/api/channels/c1/messages",
                             answer(200, page({entry("p2", replies), entry("p1", replies)})), 1);
        hold(1);
        // Counts by prefix, since the ids differ. The closing slash keeps the page requests
        // themselves out of the count.
        const auto reply_fetches = [this] {
            int n = 0;
            for (const dev::RecordedRequest& r : server->requests())
                if (r.path().startsWith("/api/channels/c1/messages/")) ++n;
            return n;
        };
        c().load_older_messages();
        QTRY_VERIFY(!c()._loading_older);
        QCOMPARE(ids(c().messages()), QStringList({"p3", "p4", "h0"}));
        // p3 and p4 name the same hundred ids. Each contributes its first five, u0 to u4, and as
        // these are shared the page makes 5 requests, not 10 or 200.
        QCOMPARE(reply_fetches(), 5);

        server->clear_requests();
        c().load_older_messages();
        QTRY_VERIFY(!c()._loading_older);
        QCOMPARE(ids(c().messages()), QStringList({"p1", "p2", "p3", "p4", "h0"}));
        // The record of requests was cleared before the second load, so 0 means that the failed
        // lookups of the first page were remembered.
        QCOMPARE(reply_fetches(), 0);
    }

    void nothing_is_asked_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("no records yet") << "empty";
        QTest::newRow("no channel") << "no channel";
        QTest::newRow("a load is running") << "loading";
        QTest::newRow("the channel's start is known") << "start";
    }
    void nothing_is_asked() {
        QFETCH(QString, state);
        if (state != "empty") hold(3);
        if (state == "no channel") test::set_current(c().directory, QString());
        // Pretends that a load is under way, without a request. The reference set below ties it to
        // the current channel, and is taken after the channel may have been unset above.
        c()._loading_older = state == "loading";
        c()._loading_older_ref = c().current_ref();
        // The known start is a pair of channel and oldest id. Here it names h0, the oldest held
        // record, so there is nothing before it to ask for.
        if (state == "start")
            c()._history_start = PelchClient::HistoryStart{c().current_ref(), tl().oldest_id()};
        const int redraws = c()._message_counter;

        c().load_older_messages();
        QCoreApplication::sendPostedEvents();

        QVERIFY(server->requests().isEmpty());
        // A load that is turned away leaves the view alone, unlike one that was sent and failed,
        // which still redraws.
        QCOMPARE(c()._message_counter, redraws);
        QCOMPARE(c().messages().size(), state == "empty" ? 0 : 3);
    }

    // The wheel at the top of the view asks (through the window's callbacks) for a page; the page goes
    // in front of the held records and is drawn above them, the top message staying where it was.
    void page_in_front_keeps_the_top_message_in_place() {
        server->set_override("GET", "/api/channels/c1/messages", answer(200, page(newest_first("p", 1, 10))));
        // Enough records to overflow the 600 pixel high window, so that there is a top to scroll
        // to and room for the view to shift when rows come in front.
        hold(200);
        // Draws at once, because scroll_to_start() and the row checks need the held records to be
        // in the view already.
        c()._do_refresh_messages();
        view()->scroll_to_start();
        QCOMPARE(view()->top_message(), 0);

        const QPoint at(20, 20);
        // An angle delta of +120 is one notch up. The event goes to the viewport, where a scroll
        // area receives its wheel events.
        QWheelEvent turn(at, view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view()->viewport(), &turn);

        // sendEvent returns after the handlers have run, so the request must already be under way
        // here, before the event loop turns.
        QVERIFY(!net::RequestRunner::idle());
        QTRY_COMPARE(c().messages().size(), 210);
        QCOMPARE(test::request_lines(*server), QStringList{kOlderTarget});
        QCOMPARE(c().messages().first().msg_id, QString("p1"));
        QTRY_VERIFY(c()._message_counter > 0);
        settle();
        QCOMPARE(view()->count(), 210);
        QCOMPARE(view()->plan(0).msg_id, QString("p1"));
        // Ten rows now lie above h0, yet it is still the first visible one with no offset, so the
        // scroll position was moved along with the insertion.
        QCOMPARE(view()->plan(view()->top_message()).msg_id, QString("h0"));
        QCOMPARE(view()->top_offset(), 0.0);
    }

    // The page travels on a worker: the window keeps answering meanwhile, and a page whose channel is no
    // longer current when it arrives is dropped.
    void older_page_does_not_block_data() {
        QTest::addColumn<bool>("switch_channel");
        QTest::newRow("same channel") << false;
        QTest::newRow("another channel chosen meanwhile") << true;
    }
    void older_page_does_not_block() {
        QFETCH(bool, switch_channel);
        CannedResponse slow = answer(200, page(newest_first("p", 1, 10)));
        slow.delay_ms = 1500;
        server->set_override("GET", "/api/channels/c1/messages", slow);
        hold(3);
        bool timer_fired = false;
        // A zero timer fires on the next turn of the event loop. It can do so while the answer is
        // held back for 1500 ms only if the load does not block this thread.
        QTimer::singleShot(0, [&] { timer_fired = true; });

        c().load_older_messages();
        QVERIFY(c()._loading_older);
        c().load_older_messages();  // one page at a time
        QTRY_VERIFY(timer_fired);
        // Shows that the timer fired during the load and not after it. The delay must stay far
        // longer than one turn of the loop for this to hold.
        QVERIFY(c()._loading_older);  // the answer is still on its way
        if (switch_channel) c().select_channel(1);
        QVERIFY(net::RequestRunner::wait_idle());
        QCoreApplication::sendPostedEvents();

        QCOMPARE(fetches("/api/channels/c1/messages"), 1);
        if (switch_channel) {
            // Choosing c2 starts a load of its own, so the list need not be empty. What counts is
            // that no id of the dropped page is in it.
            for (const MessageRecord& r : c().messages()) QVERIFY(!r.msg_id.startsWith('p'));
        } else {
            QCOMPARE(c().messages().size(), 13);
            QCOMPARE(c().messages().first().msg_id, QString("p1"));
        }
    }

    // An empty page shows the channel's start: the view marks it and no wheel-up asks again.
    void empty_page_marks_the_start() {
        server->set_override("GET", "/api/channels/c1/messages", answer(200, page({})));
        hold(3);
        c().load_older_messages();
        QTRY_VERIFY(!c()._loading_older);
        settle();
        // The mark takes a row of its own in front of the messages, so view rows are shifted by
        // one against the records: row 1 is h0.
        QCOMPARE(view()->plan(0).mark, Mark::start);
        QCOMPARE(view()->message_text(0), QString("Start of the channel\n"));
        QCOMPARE(view()->plan(1).msg_id, QString("h0"));
        for (int i = 0; i < 3; ++i) c().load_older_messages();
        QCoreApplication::sendPostedEvents();
        // Still the first request alone: the three further calls were turned away because the
        // start is known.
        QCOMPARE(fetches("/api/channels/c1/messages"), 1);
        QVERIFY(!c()._loading_older);
    }

    // A page that pushes the newest messages out detaches the list from the present: a live message then
    // is counted, not put behind the hole; the line that counts it, or the wheel at the bottom (without
    // a local store), brings the newest page, which ends with it.
    void paging_past_the_cap_never_shows_a_gap_data() {
        QTest::addColumn<bool>("wheel");
        QTest::newRow("a click on the line") << false;
        QTest::newRow("the wheel at the bottom") << true;
    }
    void paging_past_the_cap_never_shows_a_gap() {
        QFETCH(bool, wheel);
        // The devserver keeps what each row posts.
        const QString live_id = wheel ? "live-w" : "live-c";
        server->set_override("GET", "/api/channels/c1/messages", answer(200, page(newest_first("p", 1, 10))));
        // 495 + 10 goes five over the cap of 500, so the newest five held records are dropped and
        // the list no longer reaches the present.
        hold(495);
        c().load_older_messages();
        QTRY_VERIFY(!c()._loading_older);
        QCOMPARE(c().messages().size(), 500);
        QVERIFY(tl().detached());
        // From here on the devserver answers with its own messages of c1, so the page fetched
        // later really is the newest one.
        server->clear_overrides();
        server->clear_requests();

        const QJsonObject live{{"_id", live_id}, {"channel", "c1"}, {"author", "U2"}, {"content", "fresh"}};
        // The message is stored on the server as well as delivered live: the client does not keep
        // the delivered one, so it has to come back with the newest page.
        server->add_message("c1", live);
        const int redraws = c()._message_counter;
        c()._on_message(live);
        QTRY_COMPARE(tl().newer_count(), 1);
        QVERIFY(!c().timeline.find(live_id));
        QCOMPARE(c().messages().size(), 500);
        QTRY_VERIFY(c()._message_counter > redraws);  // the hand-off has asked for its redraw
        settle();
        const qsizetype last = view()->count() - 1;
        QCOMPARE(view()->plan(last).mark, Mark::newer);
        QCOMPARE(view()->message_text(last), QString("1 newer messages. Show the newest\n"));

        // Brings the counting line into view, so that it can be clicked and the wheel turns happen
        // at the bottom.
        view()->scroll_to_end();
        if (wheel) {
            QWidget* vp = view()->viewport();
            const QPoint at(vp->width() / 2, vp->height() / 2);
            for (int turn = 0; turn < 3; ++turn) {  // the page is asked for once
                // An angle delta of -120 is one notch down. Three are sent in a row, and the count
                // at the end of the test allows for one request.
                QWheelEvent down(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                                 Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(vp, &down);
            }
        } else {
            const QPoint on_mark = view()->point_of(last, 3).value();
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, on_mark);
        }
        QTRY_COMPARE(c().messages().last().msg_id, live_id);
        QVERIFY(!tl().detached());
        // Read from the server and not written out, because messages of earlier rows remain: after
        // both rows have run in order, c1 holds r1, live-c and live-w.
        QStringList in_channel;  // the newest page: all of the devserver's channel
        for (const QJsonObject& m : server->channel_messages("c1"))
            in_channel.append(m.value("_id").toString());
        // The newest page replaces the list as a whole. None of the p and h records stay, since
        // there would be a gap between them and the page.
        QCOMPARE(ids(c().messages()), in_channel);
        QCOMPARE(in_channel.last(), live_id);
        settle();
        QCOMPARE(view()->plan(view()->count() - 1).msg_id, live_id);
        QVERIFY(view()->at_bottom());
        QCOMPARE(fetches("/api/channels/c1/messages"), 1);
    }

    // --- Pre-fill ----------------------------------------------------------------------------------------

    void prefill_when_a_channel_becomes_current_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("channel_id");
        QTest::newRow("a channel chosen") << "select_channel"
                                          << "c2";
        QTest::newRow("a server chosen") << "select_server"
                                         << "t1";
        QTest::newRow("the first Ready") << "ready"
                                         << "c1";
    }
    void prefill_when_a_channel_becomes_current() {
        QFETCH(QString, how);
        QFETCH(QString, channel_id);
        // One page covers several rules: n3 has a reply and a date, n2 mentions the user, the 7 is
        // no object and is skipped, and n1 is plain.
        const QJsonArray newest{entry("n3", R"({"replies": ["r1"], "nonce": "2020-01-03T10:00:00+00:00"})"),
                                entry("n2", R"({"content": "hey <@UME>"})"), 7, entry("n1")};
        server->set_override("GET", "/api/channels/" + channel_id + "/messages", answer(200, page(newest)));
        // Replaces the client made by init() with one that has no current channel. The preview
        // below is put in afterwards, so it lands in the client under test.
        if (how == "ready") make_client(false);
        tl().put_reply_preview("old", {"Someone", "gone with the channel"});

        if (how == "select_channel") {
            c().select_channel(1);
        } else if (how == "select_server") {
            c().select_server(1);
        } else {
            c()._on_ready(QJsonObject{
                {"users",
                 QJsonArray{QJsonObject{{"_id", "UME"}, {"username", "me"}, {"relationship", "User"}}}},
                {"servers", QJsonArray{QJsonObject{{"_id", "s1"}}}},
                {"channels", QJsonArray{QJsonObject{{"_id", "c1"},
                                                    {"name", "general"},
                                                    {"server", "s1"},
                                                    {"channel_type", "TextChannel"}}}}});
        }
        // The channel is current at once, before its page has arrived.
        QCOMPARE(c().current_channel(), channel_id);

        QTRY_COMPARE(ids(c().messages()), (QStringList{"n1", "n2", "n3"}));
        const QStringList asked = test::request_lines(*server);
        // The newest page is asked for with a limit of 50 and no "before", unlike an older page.
        QCOMPARE(asked.first(), "GET /api/channels/" + channel_id + "/messages?limit=50&include_users=true");
        QCOMPARE(server->requests().first().header("X-Session-Token"), QByteArray("tok"));
        QCOMPARE(asked.mid(1), QStringList{"GET /api/channels/" + channel_id + "/messages/r1"});
        const QList<MessageRecord> records = c().messages();
        // Records are held oldest first, so n3, the first of the answer, is at index 2.
        QCOMPARE(records[2].date_str, QString("2020-01-03"));
        QCOMPARE(records[2].reply_text, "\n  " + kArrow + " [Eve] the original");
        QVERIFY(records[1].mentions_me);
        QVERIFY(!records[0].mentions_me);
        // The channel's previews replace those of before.
        QVERIFY(!tl().reply_preview("old"));
        QVERIFY(tl().reply_preview("r1"));
        settle();
        QVERIFY(view()->text().contains("text of n1"));
    }

    // Live messages that come in while the page is on its way stay, once each, after the page.
    void prefill_keeps_live_messages_of_the_meantime() {
        // The delay keeps the page on its way while the test delivers live messages, one of which,
        // n3, is also in the page.
        CannedResponse slow = answer(200, page(newest_first("n", 1, 3)));
        slow.delay_ms = 300;
        server->set_override("GET", "/api/channels/c2/messages", slow);

        c().select_channel(1);
        // Waits until the server has the request, so that the messages below arrive during the
        // load and not before it.
        QVERIFY(server->wait_for_requests(1));
        c()._on_message(
            QJsonObject{{"_id", "n3"}, {"channel", "c2"}, {"author", "U2"}, {"content", "text of n3"}});
        c()._on_message(
            QJsonObject{{"_id", "live"}, {"channel", "c2"}, {"author", "U2"}, {"content", "new"}});
        QCOMPARE(ids(c().messages()), (QStringList{"n3", "live"}));

        // n3 came by both ways and appears once, in its place in the page. "live" is not in the
        // page and follows it.
        QTRY_COMPARE(ids(c().messages()), (QStringList{"n1", "n2", "n3", "live"}));
    }

    // A message deleted while the page is on its way stays deleted when the page, read before the
    // deletion, comes with it.
    void prefill_keeps_deletions_of_the_meantime() {
        CannedResponse slow = answer(200, page(newest_first("n", 1, 3)));
        slow.delay_ms = 300;
        server->set_override("GET", "/api/channels/c2/messages", slow);

        c().select_channel(1);
        QVERIFY(server->wait_for_requests(1));
        c()._on_message(
            QJsonObject{{"_id", "n3"}, {"channel", "c2"}, {"author", "U2"}, {"content", "text of n3"}});
        c()._on_message_delete(QJsonObject{{"id", "n3"}});
        // n1 was never held, so there is no record to remove. The deletion itself must be
        // remembered until the page arrives with n1 in it.
        c()._on_message_delete(QJsonObject{{"id", "n1"}});
        QVERIFY(c().messages().isEmpty());

        // Of the page's three messages only n2 is left: n3 was deleted after coming in live, n1
        // before it was ever seen.
        QTRY_COMPARE(ids(c().messages()), (QStringList{"n2"}));
        settle();
        QVERIFY(!view()->text().contains("text of n1"));
        QVERIFY(!view()->text().contains("text of n3"));
    }

    void prefill_applies_only_while_its_channel_is_current_data() {
        QTest::addColumn<int>("second_row");  // the channel list row chosen while the first page travels
        QTest::addColumn<QString>("second_id");
        QTest::newRow("another channel") << 0 << "c1";
        // Here the channel id is the same for both loads, so comparing ids cannot tell the stale
        // page from the new one. It must be dropped all the same.
        QTest::newRow("the same channel again") << 1 << "c2";
    }
    void prefill_applies_only_while_its_channel_is_current() {
        QFETCH(int, second_row);
        QFETCH(QString, second_id);
        // The first page arrives while the second channel is current; the second one later. Nothing of
        // the first is taken in, not even the author it introduces.
        const QJsonArray stale{entry("old1", R"({"author": "U9", "user": {"username": "nine"}})")};
        CannedResponse first = answer(200, page(stale));
        // The stale page is due after 200 ms and the other after 600 ms, so the first arrives
        // while the second is still awaited.
        first.delay_ms = 200;
        CannedResponse second = answer(200, page(newest_first("new", 1, 2)));
        second.delay_ms = 600;
        // Both overrides serve one request each. When c2 is chosen twice they share a path, and
        // the first request gets the stale page, the second the new one.
        server->set_override("GET", "/api/channels/c2/messages", first, 1);
        server->set_override("GET", "/api/channels/" + second_id + "/messages", second, 1);

        c().select_channel(1);
        // The first request must have reached the server before the second is made, or the two
        // could take each other's answers.
        QVERIFY(server->wait_for_requests(1));
        c().select_channel(second_row);

        QTRY_COMPARE(ids(c().messages()), (QStringList{"new1", "new2"}));
        QCOMPARE(c().current_channel(), second_id);
        QVERIFY(!c().directory.user("U9"));
    }

    void prefill_failure_is_logged_data() {
        QTest::addColumn<CannedResponse>("response");
        QTest::newRow("not JSON") << answer(200, "<html>");
        QTest::newRow("a conversion fails")
            << answer(200, page({entry("n2", R"({"attachments": 3})"), entry("n1")}));
        CannedResponse closed = answer(200, "{}");
        closed.close_at_once = true;
        QTest::newRow("the exchange fails") << closed;
    }
    void prefill_failure_is_logged() {
        QFETCH(CannedResponse, response);
        CannedResponse slow = response;
        // Leaves time for the live message to come in before the load fails.
        slow.delay_ms = 200;
        server->set_override("GET", "/api/channels/c2/messages", slow);
        const test::LogCapture log;

        c().select_channel(1);
        c()._on_message(
            QJsonObject{{"_id", "live"}, {"channel", "c2"}, {"author", "U2"}, {"content", "new"}});

        QVERIFY(log.wait_for("[ERROR] load history: "));
        QCoreApplication::sendPostedEvents();
        // The failure leaves the live message in place, and n1, which could have been converted,
        // is not taken in from the page that failed.
        QCOMPARE(ids(c().messages()), QStringList{"live"});
    }
};

// The class has Q_OBJECT in a .cpp file, so its moc output must be included after the definition.
// Without it the meta-object, through which QTest finds the slots, would not be there at link
// time.
PELCH_TEST_MAIN(TestHistory)
#include "test_history.moc"
