// Reply previews of the message conversion, fetched from the in-process devserver.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QTest>

#include <memory>

using namespace pelch;
using dev::CannedResponse;

Q_DECLARE_METATYPE(pelch::dev::CannedResponse)

namespace {

const QString kChannel = "c1";
const QString kReplyPath = "/api/channels/c1/messages/r1";

using test::answer;

QJsonObject replying(const QString& id, const QJsonArray& replies) {
    return QJsonObject{
        {"_id", id}, {"channel", kChannel}, {"author", "u1"}, {"content", "re"}, {"replies", replies}};
}

}  // namespace

class TestReplyPreview : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<PelchClient> client;
    std::unique_ptr<PelchClient> live;  // one with an event connection

    PelchClient& c() { return *client; }

    int fetches(const QByteArray& path) const {
        int n = 0;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.method == "GET" && r.path() == path) ++n;
        return n;
    }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        server->add_message(kChannel,
                            QJsonObject{{"_id", "r1"},
                                        {"author", "u5"},
                                        {"user", QJsonObject{{"username", "eve"}, {"display_name", "Eve"}}},
                                        {"content", "the original <@u1> text"}});
        server->add_message(kChannel, QJsonObject{{"_id", "r2"}, {"author", "u1"}, {"content", "second"}});
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        server->clear_overrides();
        server->clear_requests();
        client = std::make_unique<PelchClient>();
        client->session_token = "tok";
        test::set_current(client->directory, kChannel);
        client->directory.put_user("u1", UserEntry{"ann", "0001", "Ann", std::nullopt, QString()});
    }
    void cleanup() {
        // A channel that became current is still being filled; its worker must not outlive the test.
        QVERIFY(net::RequestRunner::wait_idle());
        // Nothing may post for a client once it is gone: stop its connection, then run what it posted.
        if (live && live->ws) live->ws->stop();
        QCoreApplication::sendPostedEvents();
        live.reset();
        client.reset();
        set_timing_for_testing(Timing{});
    }

    void live_reply_fetched_once() {
        c()._on_message(replying("m1", QJsonArray{"r1"}));
        c()._on_message(replying("m2", QJsonArray{"r1", "r2"}));
        QCOMPARE(c().messages().size(), 2);  // at once, their reply lines once the previews are in
        QVERIFY(net::RequestRunner::wait_idle());

        QCOMPARE(c().messages()[0].reply_text, QString("\n  \u21b3 [Eve] the original <@u1> text"));
        QCOMPARE(c().messages()[1].reply_text,
                 QString("\n  \u21b3 [Eve] the original <@u1> text\n  \u21b3 [Ann] second"));
        QCOMPARE(fetches(kReplyPath.toUtf8()), 1);
        QCOMPARE(fetches("/api/channels/c1/messages/r2"), 1);

        const dev::RecordedRequest first = server->requests().first();
        QCOMPARE(first.header("X-Session-Token"), QByteArray("tok"));
        QCOMPARE(first.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(first.body, QByteArray());

        // The replied-to author joined the directory; a known author is left alone.
        QVERIFY(c().directory.user("u5"));
        QCOMPARE(c().directory.user("u5")->display_name, QString("Eve"));
        QCOMPARE(c().directory.user("u1")->username, QString("ann"));
    }

    // A live message whose preview is held back is in the list at once without its reply line, the
    // next message does not wait for it, and the line comes as a new revision of the message.
    void held_back_preview_waits_for_nothing() {
        server->delay_answers("GET", kReplyPath, 1000);
        c()._on_message(replying("m1", QJsonArray{"r1"}));
        c()._on_message(replying("m2", QJsonArray{}));
        c()._on_message(replying("m3", QJsonArray{"r1"}));
        QCOMPARE(c().messages().size(), 3);
        QCOMPARE(c().messages()[0].reply_text, QString());
        const quint64 before = c().timeline.newest_keys(3)[0].revision;

        QVERIFY(net::RequestRunner::wait_idle());
        const QString line("\n  \u21b3 [Eve] the original <@u1> text");
        QCOMPARE(c().messages()[0].reply_text, line);
        QCOMPARE(c().messages()[1].reply_text, QString());
        QCOMPARE(c().messages()[2].reply_text, line);
        QVERIFY(c().timeline.newest_keys(3)[0].revision != before);
        QCOMPARE(fetches(kReplyPath.toUtf8()), 1);  // asked once for both
        server->delay_answers("GET", kReplyPath, 0);
    }

    void failed_fetch_is_not_cached_data() {
        QTest::addColumn<CannedResponse>("failure");
        QTest::newRow("404") << answer(404, "{\"type\": \"NotFound\"}");
        QTest::newRow("500") << answer(500, "{}");
        QTest::newRow("201 is no success") << answer(201, "{\"author\": \"u5\", \"content\": \"x\"}");
        QTest::newRow("not JSON") << answer(200, "<html>");
        QTest::newRow("not an object") << answer(200, "[1, 2]");
        QTest::newRow("author of a wrong kind") << answer(200, "{\"author\": 5, \"content\": \"x\"}");
        CannedResponse closed = answer(200, "{}");
        closed.close_at_once = true;
        QTest::newRow("connection closed") << closed;
    }
    // A preview that cannot be had is not cached, and is not asked for again until the retry time has
    // passed (here shortened to nothing), however many messages name it.
    void failed_fetch_is_not_cached() {
        QFETCH(CannedResponse, failure);
        server->set_override("GET", kReplyPath, failure, 1);

        const MessageRecord first = c().convert_message(replying("m1", QJsonArray{"r1"}), "");
        QCOMPARE(first.reply_text, QString(""));
        QVERIFY(!c().timeline.reply_preview("r1"));

        const MessageRecord second = c().convert_message(replying("m2", QJsonArray{"r1"}), "");
        QCOMPARE(second.reply_text, QString(""));
        QCOMPARE(fetches(kReplyPath.toUtf8()), 1);

        Timing retry_at_once;
        retry_at_once.reply_retry_ms = 0;
        set_timing_for_testing(retry_at_once);
        const MessageRecord third = c().convert_message(replying("m3", QJsonArray{"r1"}), "");
        QCOMPARE(third.reply_text, QString("\n  \u21b3 [Eve] the original <@u1> text"));
        QCOMPARE(fetches(kReplyPath.toUtf8()), 2);
    }

    // A message naming a hundred unknown messages (the first of them three times) asks for its first
    // five, each once; the same message again within the minute asks for none. A known preview past
    // the first five still shows.
    void reply_storm_is_bounded() {
        server->set_override("GET", "/api/channels/c1/messages/u[0-9]+", answer(404, "{}"));
        QJsonArray unknown{"u0", "u0"};
        for (int i = 0; i < 100; ++i) unknown.append(QStringLiteral("u%1").arg(i));
        c()._on_message(replying("m1", unknown));
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(test::request_lines(*server),
                 QStringList({"GET /api/channels/c1/messages/u0", "GET /api/channels/c1/messages/u1",
                              "GET /api/channels/c1/messages/u2", "GET /api/channels/c1/messages/u3",
                              "GET /api/channels/c1/messages/u4"}));
        server->clear_requests();
        c()._on_message(replying("m2", unknown));
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(server->requests().size(), 0);
        QCOMPARE(c().messages().size(), 2);
        QCOMPARE(c().messages()[1].reply_text, QString());

        QVERIFY(c().get_reply_preview(kChannel, "r2"));
        server->clear_requests();
        c()._on_message(replying("m3", QJsonArray{"u0", "u1", "u2", "u3", "u4", "r2"}));
        QCOMPARE(server->requests().size(), 0);
        QCOMPARE(c().messages()[2].reply_text, QString("\n  \u21b3 [Ann] second"));
    }

    void preview_answers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<bool>("adds_user");  // whether "u6" joins the directory

        const QString sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
        QTest::newRow("cut at 50") << QByteArray("{\"author\": \"u1\", \"content\": \"" + sixty.toUtf8() +
                                                 "\"}")
                                   << "Ann" << sixty.left(50) << false;
        QTest::newRow("exactly 50") << QByteArray("{\"author\": \"u1\", \"content\": \"" +
                                                  sixty.left(50).toUtf8() + "\"}")
                                    << "Ann" << sixty.left(50) << false;
        // 49 letters and an emoji outside the basic plane: the emoji is the 50th character.
        QTest::newRow("emoji is one character")
            << QByteArray("{\"author\": \"u1\", \"content\": \"" + sixty.left(49).toUtf8() +
                          "\\ud83d\\ude00tail\"}")
            << "Ann" << sixty.left(49) + QString::fromUcs4(U"\U0001F600") << false;
        QTest::newRow("content null") << QByteArray("{\"author\": \"u1\", \"content\": null}") << "Ann"
                                      << "" << false;
        QTest::newRow("author object alone adds nothing")
            << QByteArray("{\"author\": {\"_id\": \"u6\", \"username\": \"six\"}, \"content\": \"x\"}")
            << "u6"
            << "x" << false;
        QTest::newRow("author object with user")
            << QByteArray(
                   "{\"author\": {\"_id\": \"u6\"}, \"user\": {\"username\": \"six\"}, \"content\": \"x\"}")
            << "six"
            << "x" << true;
        QTest::newRow("empty user object")
            << QByteArray("{\"author\": \"u6\", \"user\": {}, \"content\": \"x\"}") << "u6"
            << "x" << false;
        QTest::newRow("known author keeps its entry")
            << QByteArray("{\"author\": \"u1\", \"user\": {\"username\": \"other\"}, \"content\": \"x\"}")
            << "Ann"
            << "x" << false;
        QTest::newRow("author object without id")
            << QByteArray("{\"author\": {}, \"content\": \"x\"}") << "Unknown"
            << "x" << false;
        QTest::newRow("no author") << QByteArray("{\"content\": \"x\"}") << "Unknown"
                                   << "x" << false;
    }
    void preview_answers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, label);
        QFETCH(QString, preview);
        QFETCH(bool, adds_user);
        server->set_override("GET", "/api/channels/c1/messages/q1", answer(200, body));

        const auto pair = c().get_reply_preview(kChannel, "q1");
        QVERIFY(pair);
        QCOMPARE(pair->first, label);
        QCOMPARE(pair->second, preview);
        QCOMPARE(c().timeline.reply_preview("q1"), pair);
        QCOMPARE(c().directory.user("u6").has_value(), adds_user);
        QCOMPARE(c().directory.user("u1")->username, QString("ann"));
    }

    // The handlers on the connection thread: a failed event is logged and the next one still converts,
    // its reply preview fetched from there.
    void live_events_over_the_socket() {
        test::LogCapture log;
        Timing quick_stop;
        quick_stop.ws_stop_wait_ms = 200;
        set_timing_for_testing(quick_stop);
        const QString general = dev::kGeneralChannelId;
        server->add_message(general, QJsonObject{{"_id", "q-live"},
                                                 {"author", "u5"},
                                                 {"user", QJsonObject{{"username", "eve"}}},
                                                 {"content", "quoted"}});
        // The channel opens without history, so that only the live messages land in it.
        server->set_override("GET", "/api/channels/" + general + "/messages",
                             answer(200, R"({"messages": []})"));
        live = std::make_unique<PelchClient>();
        live->session_token = dev::kDemoToken;
        live->_connect_ws();
        // The Ready is logged while it is read, a moment before its channel becomes current.
        QTRY_COMPARE(live->current_channel(), general);

        server->push_frame("{\"type\": \"Message\", \"_id\": \"bad\", \"channel\": \"" + general.toUtf8() +
                           "\", \"author\": \"u1\", \"reactions\": null}");
        server->push_frame("{\"type\": \"Message\", \"_id\": \"good\", \"channel\": \"" + general.toUtf8() +
                           "\", \"author\": \"u1\", \"content\": \"yes\", \"replies\": [\"q-live\"]}");
        QVERIFY(log.wait_for("[WS] Parse error: "));
        const auto records = [this] { return live->messages(); };
        QTRY_COMPARE(records().size(), 1);
        QCOMPARE(records().first().msg_id, QString("good"));
        QTRY_COMPARE(records().first().reply_text, QString("\n  \u21b3 [eve] quoted"));
        QCOMPARE(log.count_starting_with("[WS] Parse error: "), 1);
    }

    void no_channel_fetches_nothing() {
        QVERIFY(!c().get_reply_preview(QString(), "r1"));
        test::set_current(c().directory, QString());
        QCOMPARE(c().convert_message(replying("m1", QJsonArray{"r1"}), "").reply_text, QString(""));
        QCOMPARE(server->requests().size(), 0);
    }

    // A preview is fetched from the channel the conversion works for, whichever channel is current.
    void preview_of_the_given_channel() {
        server->set_override("GET", "/api/channels/other/messages/q1",
                             answer(200, R"({"author": "u1", "content": "there"})"));
        test::set_current(c().directory, "elsewhere");
        const MessageRecord r = c().convert_message(replying("m1", QJsonArray{"q1"}), "",
                                                    ChannelRef{"other", c().timeline.generation()});
        QCOMPARE(r.reply_text, QString("\n  \u21b3 [Ann] there"));
        QCOMPARE(fetches("/api/channels/other/messages/q1"), 1);
    }
};

PELCH_TEST_GUILESS_MAIN(TestReplyPreview)
#include "test_reply_preview.moc"
