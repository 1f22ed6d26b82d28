// The devserver's own contract: what other tests rely on when they drive the client against it.

#include "dev_server.h"
#include "support/test_main.h"
#include "world.h"

#include "core/settings.h"
#include "core/text_format.h"
#include "net/http.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

using pelch::dev::CannedResponse;
using pelch::dev::DevServer;
using pelch::net::Headers;
using pelch::net::HttpError;
using pelch::net::HttpRequest;
using pelch::net::HttpResponse;

// Both types serve as columns in the data tables below, and the macro lets a QVariant carry them.
// It has to stand at global scope, ahead of the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(Headers)
Q_DECLARE_METATYPE(pelch::dev::CannedResponse)

namespace {

// Text that is not JSON, or whose top level is not an object, gives an empty object rather than an
// error. A bad body therefore shows up in the tests as a missing member or an unequal object.
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// A test's end of the event socket, with every text frame it received.
struct Client {
    // Must stay declared before `received`: members are built in this order, and the spy needs the
    // socket's pointer. On destruction the spy goes first.
    std::unique_ptr<QWebSocket> ws = std::make_unique<QWebSocket>();
    // Listening starts with construction, before open() is called, so even the first frame is
    // caught.
    QSignalSpy received{ws.get(), &QWebSocket::textMessageReceived};

    // Frames count from 0 in order of arrival. The index must exist, so tests first wait for
    // `received` to reach the size they need.
    QJsonObject frame(int i) const { return parse(received.at(i).at(0).toString().toUtf8()); }
};

}  // namespace

// One server lives through the whole run. init() drops the records, overrides and pending refusals
// between tests but makes no call to restore the messages, so tests that post look for their own
// id or for the newest message instead of counting what a channel holds.
class TestDevServer : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DevServer> server_;
    // Used for the sockets that the tests open themselves; exchange() hands none of it to the HTTP
    // client.
    QSslConfiguration client_tls_;

    // Sends one request through the client's own HTTP code and blocks until it ends. The target is
    // appended to the origin as it stands, so queries and percent escapes must already be in their
    // final form. A status such as 404 comes back as a normal answer; an exchange that fails
    // altogether throws HttpError.
    HttpResponse exchange(const QByteArray& method, const QString& target, const Headers& headers = {},
                          const QByteArray& body = {}, int timeout_s = 10) {
        HttpRequest r;
        r.method = method;
        r.url = server_->origin() + target;
        r.headers = headers;
        r.body = body;
        r.timeout_s = timeout_s;
        return pelch::net::http_exchange(r);
    }

    // Only starts the opening: the handshake goes on in the event loop after the return. Callers
    // attach their spies for connected or error before they next wait, and so miss neither signal.
    std::unique_ptr<Client> open_socket(const QString& url) {
        auto client = std::make_unique<Client>();
        client->ws->setSslConfiguration(client_tls_);
        client->ws->open(QUrl(url));
        return client;
    }

    // A socket that is open on both ends.
    std::unique_ptr<Client> open_connected_socket() {
        auto client = open_socket(server_->endpoints().ws_url);
        QSignalSpy connected(client->ws.get(), &QWebSocket::connected);
        // The client can report the connection before the server has counted the socket, and a
        // broadcast sent in between would not reach it. Hence the wait on both sides. Failure
        // gives a null pointer, which callers check before use.
        if (!connected.wait(5000) || !server_->wait_for_sockets(1)) return nullptr;
        return client;
    }

private slots:
    // The order matters: the server is started before its endpoints are read, and the client is
    // pointed at them before any test makes a request. A QVERIFY that fails here keeps the test
    // functions from running at all.
    void initTestCase() {
        server_ = std::make_unique<DevServer>(pelch::dev::Options{});
        QVERIFY(server_->start());
        pelch::set_endpoints_for_testing(server_->endpoints());
        client_tls_ = QSslConfiguration::defaultConfiguration();
        // This replaces the default authorities instead of adding to them, so the sockets accept
        // only what the server's own bundle vouches for.
        client_tls_.setCaCertificates(QSslCertificate::fromPath(server_->endpoints().ca_bundle));
        // fromPath() gives an empty list for a missing or unreadable file without reporting it.
        // Checked here, that fails once and early, not later as a string of failed handshakes.
        QVERIFY(!client_tls_.caCertificates().isEmpty());
    }

    void cleanupTestCase() { server_.reset(); }

    // Runs before every test function and also before every data row, which is why a row can
    // expect exactly one recorded request. The last call cancels refusals that a failed test may
    // have left unused.
    void init() {
        server_->clear_requests();
        server_->clear_overrides();
        server_->clear_inbound_frames();
        server_->refuse_next_handshakes(0);
    }

    // Values in a row follow the order of the columns, and each value's type must match its
    // column's exactly, since the test fetches them by name and type.
    void routes_answer_and_record_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("answer_member");  // a member the answer must carry

        // `session` and `stranger` are copies of this list with a token added at the end, so their
        // order is Content-Type, Origin, X-Session-Token. The test checks that order on arrival.
        const Headers json{{"Content-Type", "application/json"}, {"Origin", "https://web.example"}};
        Headers session = json;
        session.emplace_back("X-Session-Token", pelch::dev::kDemoToken);
        Headers stranger = json;
        stranger.emplace_back("X-Session-Token", "nobody");

        QTest::newRow("login") << QByteArray("POST") << "/auth-api/auth/session/login" << json
                               << QByteArray(
                                      "{\"email\": \"demo@pelch.example\", \"password\": \"demo\", "
                                      "\"friendly_name\": \"Pelchy\"}")
                               << 200 << "token";
        // Together with the next row this keeps two failures apart: a well-formed body with the
        // wrong password gives 401, a body that cannot be parsed gives 400.
        QTest::newRow("login, wrong password")
            << QByteArray("POST") << "/auth-api/auth/session/login" << json
            << QByteArray(
                   "{\"email\": \"demo@pelch.example\", \"password\": \"x\", \"friendly_name\": \"Pelchy\"}")
            << 401 << "error";
        QTest::newRow("login, body not JSON") << QByteArray("POST") << "/auth-api/auth/session/login" << json
                                              << QByteArray("email=demo") << 400 << "error";
        // A missing token and an unknown one must both give 401, so this row and the next differ
        // only in their headers.
        QTest::newRow("send without token")
            << QByteArray("POST") << "/post/channels/CRANDOM/messages" << json
            << QByteArray("{\"content\": \"x\", \"attachments\": []}") << 401 << "error";
        QTest::newRow("send with unknown token")
            << QByteArray("POST") << "/post/channels/CRANDOM/messages" << stranger
            << QByteArray("{\"content\": \"x\", \"attachments\": []}") << 401 << "error";
        QTest::newRow("fetch message") << QByteArray("GET") << "/api/channels/CGENERAL/messages/M0003"
                                       << session << QByteArray() << 200 << "_id";
        QTest::newRow("fetch unknown message") << QByteArray("GET") << "/api/channels/CGENERAL/messages/nope"
                                               << session << QByteArray() << 404 << "error";
        // The recorded target is compared with the query included, so a client that reordered or
        // re-encoded the parameters would fail this row.
        QTest::newRow("older messages, query kept as sent")
            << QByteArray("GET") << "/api/channels/CGENERAL/messages?limit=10&before=M0004&include_users=true"
            << session << QByteArray() << 200 << "users";
        // Only the presence of `messages` is checked; the row would pass with an empty result list
        // too.
        QTest::newRow("search")
            << QByteArray("POST") << "/api/channels/CGENERAL/search" << session
            << QByteArray("{\"query\": \"SUNSET\", \"sort\": \"Latest\", \"include_users\": true}") << 200
            << "messages";
        QTest::newRow("profile") << QByteArray("GET") << "/api/users/UALICE/profile" << session
                                 << QByteArray() << 200 << "content";
        QTest::newRow("profile of unknown user")
            << QByteArray("GET") << "/api/users/nobody/profile" << session << QByteArray() << 404 << "error";
        // A path without a route still has to give a JSON answer with `error`, and the request
        // must be recorded like any other.
        QTest::newRow("unknown route")
            << QByteArray("GET") << "/api/nothing/here" << session << QByteArray() << 404 << "error";
    }

    void routes_answer_and_record() {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, answer_member);

        const HttpResponse answer = exchange(method, target, headers, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.header("Content-Type"), QByteArray("application/json"));
        // Checks that the member is there, not what it holds. The whole body serves as the failure
        // text, so a wrong answer can be read in the test's output.
        QVERIFY2(parse(answer.body).contains(answer_member), answer.body.constData());

        const QList<pelch::dev::RecordedRequest> recorded = server_->requests();
        QCOMPARE(recorded.size(), 1);
        QCOMPARE(recorded[0].method, method);
        QCOMPARE(recorded[0].target, target.toUtf8());
        QCOMPARE(recorded[0].body, body);
        // The client's headers arrive in their order, with the values as sent.
        qsizetype from = 0;
        // Looks for the sent headers as a subsequence, since the client may put its own in
        // between. If Host, Content-Type, Origin and X-Session-Token arrive, the three sent ones
        // are found at 1, 2 and 3, with `from` moving to 2, 3 and 4. A header that came too early
        // lies before `from` and is not found.
        for (const auto& [name, value] : headers) {
            qsizetype at = from;
            while (at < recorded[0].headers.size() && recorded[0].headers[at].first != name) ++at;
            QVERIFY2(at < recorded[0].headers.size(), name.constData());
            QCOMPARE(recorded[0].headers[at].second, value);
            from = at + 1;
        }
    }

    // Starts a second server beside the shared one, while the client keeps the endpoints set in
    // initTestCase(). The empty request list shows that the client gave up during the TLS
    // handshake, before it sent any HTTP.
    void untrusted_certificate_is_refused() {
        pelch::dev::Options options;
        options.untrusted_cert = true;
        DevServer untrusted(options);
        QVERIFY(untrusted.start());
        HttpRequest r;
        r.url = untrusted.origin() + "/api/users/UALICE/profile";
        QVERIFY_THROWS_EXCEPTION(HttpError, pelch::net::http_exchange(r));
        QVERIFY(untrusted.requests().isEmpty());
    }

    void history_pages_go_back_in_time() {
        const QJsonObject page = parse(
            exchange("GET", "/api/channels/CGENERAL/messages?limit=2&before=M0004&include_users=true").body);
        // `before` excludes the message it names: with M0004 and a limit of 2, the page holds
        // M0003 and then M0002, newest first.
        const QJsonArray messages = page.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages[0].toObject().value("_id").toString(), QString("M0003"));
        QCOMPARE(messages[1].toObject().value("_id").toString(), QString("M0002"));
    }

    // The demo world is big enough to try paging and mentions: the general channel, paged back from
    // its newest message, gives every message once, newest first, with dates, replies, pictures and
    // reactions among them; many people share the start of their display names.
    void demo_world_has_long_history_and_a_crowd() {
        const QJsonObject ready = server_->ready_event();
        const QJsonArray users = ready.value("users").toArray();
        QVERIFY(users.size() >= 30);
        // Counts users by the first three characters of their display names. A prefix counts as
        // shared from three users on, and at least four such prefixes are required.
        QHash<QString, int> by_prefix;
        for (const QJsonValue& u : users) ++by_prefix[u.toObject().value("display_name").toString().left(3)];
        int shared = 0;
        for (const int n : std::as_const(by_prefix))
            if (n >= 3) ++shared;
        QVERIFY(shared >= 4);
        QVERIFY(ready.value("emojis").toArray().size() >= 2);

        QStringList walked;
        int replies = 0, pictures = 0, reactions = 0;
        // Empty for the first request, which makes the server begin at the channel's newest
        // message.
        QString before;
        // The walk normally ends at the first empty page. The limit of 100 pages, or 1000 messages
        // at ten each, stops it if paging never runs out, for instance because `before` had no
        // effect; the comparison with the stored list then fails. A demo channel grown past that
        // size would need a higher limit.
        for (int pages = 0; pages < 100; ++pages) {
            const QJsonArray page =
                parse(exchange("GET", "/api/channels/CGENERAL/messages?limit=10&before=" + before +
                                          "&include_users=true")
                          .body)
                    .value("messages")
                    .toArray();
            if (page.isEmpty()) break;
            for (const QJsonValue& v : page) {
                const QJsonObject m = v.toObject();
                walked.append(m.value("_id").toString());
                QVERIFY(QDateTime::fromString(m.value("nonce").toString(), Qt::ISODate).isValid());
                // Replies and reactions are counted per message, pictures per attachment: a
                // message with two images adds two to `pictures` but one with five reactions adds
                // only one to `reactions`.
                if (!m.value("replies").toArray().isEmpty()) ++replies;
                if (!m.value("reactions").toArray().isEmpty()) ++reactions;
                for (const QJsonValue& a : m.value("attachments").toArray())
                    if (a.toObject().value("content_type").toString().startsWith("image/")) ++pictures;
            }
            // The last entry is the oldest of its page. As `before` is exclusive, the next page
            // starts with the message just older than it, without a repeat or a gap.
            before = walked.last();
        }
        QStringList stored;
        // The server lists a channel oldest first, so prepending turns the ids into the order of
        // the walk. Comparing the two lists then catches skipped, repeated and misplaced messages
        // at once.
        for (const QJsonObject& m : server_->channel_messages("CGENERAL"))
            stored.prepend(m.value("_id").toString());
        QCOMPARE(walked, stored);
        QVERIFY(walked.size() >= 300);
        QVERIFY(replies >= 10);
        QVERIFY(pictures >= 5);
        QVERIFY(reactions >= 20);
        for (const char* id : {"ATTSUNSET", "ATTHILLS"})
            QCOMPARE(exchange("GET", QStringLiteral("/cdn/attachments/%1").arg(id)).status, 200L);
    }

    void sent_message_is_stored_and_broadcast() {
        // The socket has to be open before the message is posted, as the broadcast is what the
        // second half of the test waits for.
        const auto client = open_connected_socket();
        QVERIFY(client);

        const Headers headers{{"Content-Type", "application/json"},
                              {"X-Session-Token", pelch::dev::kDemoToken}};
        const QByteArray body =
            "{\"content\": \"hi <@UALICE> and <@UBOB>\", \"attachments\": [\"ATTSUNSET\"], "
            "\"replies\": [{\"id\": \"M0003\", \"mention\": true}]}";
        const HttpResponse answer = exchange("POST", "/post/channels/CRANDOM/messages", headers, body);
        QCOMPARE(answer.status, 200);
        const QJsonObject message = parse(answer.body);
        QVERIFY(!message.value("_id").toString().isEmpty());
        QCOMPARE(message.value("author").toString(), QString(pelch::dev::kDemoUserId));
        QCOMPARE(message.value("channel").toString(), QString("CRANDOM"));
        // The server finds the mentions in the text itself: the ids inside `<@...>`, in the order
        // they appear.
        QCOMPARE(message.value("mentions").toArray(), (QJsonArray{"UALICE", "UBOB"}));
        // Replies are sent as objects with an id and a mention flag, but the stored message keeps
        // the bare ids.
        QCOMPARE(message.value("replies").toArray(), QJsonArray{"M0003"});
        QCOMPARE(message.value("attachments").toArray().at(0).toObject().value("filename").toString(),
                 QString("sunset.png"));
        QCOMPARE(server_->channel_messages("CRANDOM").last(), message);

        QTRY_COMPARE(client->received.size(), 1);
        // A copy that may be changed: take() removes `type` while checking it, and what remains
        // must equal the message from the HTTP answer, member for member.
        QJsonObject event = client->frame(0);
        QCOMPARE(event.take("type").toString(), QString("Message"));
        QCOMPARE(event, message);
    }

    // A user's reaction counts once, as the service has it: reacting again with the same emoji neither
    // adds the user again nor announces it; another emoji does both.
    void a_reaction_counts_once_per_user() {
        const auto client = open_connected_socket();
        QVERIFY(client);
        const QString id = "MREACTED";
        // A message of its own, so that its reactions start empty and no other test's can be among
        // them.
        server_->add_message("CRANDOM",
                             QJsonObject{{"_id", id}, {"author", "UALICE"}, {"content", "react to me"}});
        const Headers headers{{"X-Session-Token", pelch::dev::kDemoToken}};
        const QString thumbs = "/api/channels/CRANDOM/messages/" + id + "/reactions/%F0%9F%91%8D";
        QCOMPARE(exchange("PUT", thumbs, headers).status, 204);
        QCOMPARE(exchange("PUT", thumbs, headers).status, 204);
        QCOMPARE(
            exchange("PUT", "/api/channels/CRANDOM/messages/" + id + "/reactions/EPARTY", headers).status,
            204);

        // Three requests must lead to two frames. Frames arrive in order, so an announcement of
        // the repeated reaction would sit at index 1, ahead of the EPARTY one. Finding EPARTY
        // there proves that the repeat stayed silent, without waiting for a frame that must not
        // come.
        QTRY_COMPARE(client->received.size(), 2);  // what follows the second one comes after it
        QCOMPARE(client->frame(0).value("emoji_id").toString(), QString::fromUtf8("\U0001F44D"));
        QCOMPARE(client->frame(1).value("emoji_id").toString(), QString("EPARTY"));
        QJsonArray reactions;
        for (const QJsonObject& m : server_->channel_messages("CRANDOM"))
            if (m.value("_id").toString() == id) reactions = m.value("reactions").toArray();
        // One entry per emoji, and each lists the demo user exactly once; a repeat stored twice
        // would make the first list longer.
        QCOMPARE(reactions.size(), 2);
        for (const QJsonValue& r : reactions)
            QCOMPARE(r.toObject().value("users").toArray(),
                     (QJsonArray{QJsonObject{{"_id", pelch::dev::kDemoUserId}}}));
    }

    void posted_messages_carry_their_time_data() {
        QTest::addColumn<QString>("by");
        QTest::newRow("the user, through the send route") << "user";
        QTest::newRow("the demo bot, through the world") << "bot";
    }

    // A message posted after the start comes back in a history page with its time in `nonce`, as the
    // seeded ones do, so that the page gives it a time label.
    void posted_messages_carry_their_time() {
        QFETCH(QString, by);
        // One second of slack, because the time in `nonce` may be cut to whole seconds. A test
        // begun at 12:00:05.7 could get back 12:00:05, which would lie before the start without
        // it.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QString id;
        if (by == "user") {
            const Headers headers{{"Content-Type", "application/json"},
                                  {"X-Session-Token", pelch::dev::kDemoToken}};
            const HttpResponse answer = exchange("POST", "/post/channels/CRANDOM/messages", headers,
                                                 "{\"content\": \"now\", \"attachments\": []}");
            QCOMPARE(answer.status, 200);
            id = parse(answer.body).value("_id").toString();
        } else {
            // The bot's own call; its timers would make the test wait seconds for it.
            pelch::dev::World world;
            const QJsonObject m = world.post_message("CRANDOM", pelch::dev::kBotUserId, "Beep boop.", {}, {});
            server_->add_message("CRANDOM", m);
            id = m.value("_id").toString();
        }
        QVERIFY(!id.isEmpty());
        // With a limit of 1 and no `before`, the page holds just the newest message, which must be
        // the one posted above.
        const QJsonArray page =
            parse(exchange("GET", "/api/channels/CRANDOM/messages?limit=1&include_users=true").body)
                .value("messages")
                .toArray();
        QCOMPARE(page.size(), 1);
        const QJsonObject newest = page.at(0).toObject();
        QCOMPARE(newest.value("_id").toString(), id);
        const QDateTime sent = QDateTime::fromString(newest.value("nonce").toString(), Qt::ISODate);
        QVERIFY2(sent.isValid(), qPrintable(newest.value("nonce").toString()));
        QVERIFY(sent >= before && sent <= QDateTime::currentDateTime().addSecs(1));
        // Runs the raw JSON value through the client's own formatter; an empty result would mean a
        // message shown without a time label.
        QVERIFY(!pelch::format_time(newest.value("nonce")).isEmpty());
    }

    void override_replaces_the_route_data() {
        QTest::addColumn<CannedResponse>("response");
        QTest::addColumn<int>("status");  // 0: the exchange fails

        CannedResponse busy;
        busy.status = 503;
        busy.body = "busy";
        busy.content_type = "text/plain";
        QTest::newRow("status and body") << busy << 503;
        CannedResponse closed;
        closed.close_at_once = true;
        QTest::newRow("closed without answer") << closed << 0;
        // No answer ever comes here, so this row ends only when the client's timeout runs out.
        CannedResponse stall;
        stall.stall = true;
        QTest::newRow("stalled") << stall << 0;
        // Ten of the 1000 bytes arrive. The client has to report this as a failure and not hand
        // back the short body as a complete one.
        CannedResponse half;
        half.body = QByteArray(1000, 'x');
        half.partial_body = 10;
        QTest::newRow("half a body") << half << 0;
    }

    void override_replaces_the_route() {
        QFETCH(CannedResponse, response);
        QFETCH(int, status);

        // The path is matched by a pattern, and the final 1 limits the override to a single
        // request. That lets the test see the real route come back without clearing anything.
        server_->set_override("GET", "/api/users/[^/]+/profile", response, 1);
        const QString target = "/api/users/UALICE/profile";
        if (status == 0) {
            // The timeout is cut from ten seconds to one, since the stalled row waits for all of
            // it.
            QVERIFY_THROWS_EXCEPTION(HttpError, exchange("GET", target, {}, {}, 1));
        } else {
            const HttpResponse answer = exchange("GET", target);
            QCOMPARE(answer.status, status);
            QCOMPARE(answer.body, response.body);
            QCOMPARE(answer.header("Content-Type"), response.content_type);
        }
        // Used up: the route answers again, and both requests were recorded.
        QCOMPARE(exchange("GET", target).status, 200);
        QCOMPARE(server_->requests().size(), 2);
    }

    // Written on a bare TLS socket, because exchange() gives no control over chunking, over empty
    // headers or over sending a second request before the first is answered.
    void one_connection_carries_several_requests() {
        QSslSocket socket;
        socket.setSslConfiguration(client_tls_);
        socket.connectToHostEncrypted("127.0.0.1", server_->https_port());
        QVERIFY(socket.waitForEncrypted(5000));
        // 19 bytes, sent as chunks of 5 and 14, so the size lines read 5 and e. The server must
        // join them again before it parses and records the body.
        const QByteArray search = "{\"query\": \"sunset\"}";
        const QByteArray edit = "{\"content\": \"edited\", \"attachments\": []}";
        // A chunked body, then a body behind an empty Expect, sent in one go; the last asks to close.
        socket.write(
            "POST /api/channels/CGENERAL/search HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
            QByteArray::number(5, 16) + "\r\n" + search.left(5) + "\r\n" +
            QByteArray::number(search.size() - 5, 16) + "\r\n" + search.mid(5) + "\r\n0\r\n\r\n" +
            "PATCH /api/channels/CGENERAL/messages/M0008 HTTP/1.1\r\nHost: h\r\nExpect:\r\n" +
            "Content-Length: " + QByteArray::number(edit.size()) + "\r\nConnection: close\r\n\r\n" + edit);
        QByteArray answers;
        // Ends when the server closes the connection, as the second request asks, or after five
        // seconds without data. Answers may be split or joined in any way between reads, so they
        // are collected first and counted afterwards.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            answers += socket.readAll();
        // Data that came in together with the close can still be in the buffer once the state has
        // changed and the loop has ended.
        answers += socket.readAll();
        QCOMPARE(answers.count("HTTP/1.1 200 OK\r\n"), 2);

        const QList<pelch::dev::RecordedRequest> recorded = server_->requests();
        QCOMPARE(recorded.size(), 2);
        QCOMPARE(recorded[0].body, search);
        QCOMPARE(recorded[1].body, edit);
        // Tells an empty header from an absent one, which its value alone may not show. The
        // lower-case name also checks that the lookup ignores case.
        QVERIFY(recorded[1].has_header("expect"));
        QCOMPARE(recorded[1].header("Expect"), QByteArray());
        // Relies on M0008 being the newest message in CGENERAL, which holds as long as the tests
        // post new ones only to CRANDOM. The edit stays in place for the tests that run after this
        // one.
        QCOMPARE(server_->channel_messages("CGENERAL").last().value("content").toString(), QString("edited"));
    }

    void event_socket_answers_and_records_frames() {
        const auto client = open_connected_socket();
        QVERIFY(client);

        const QList<QByteArray> sent{
            "{\"type\": \"Authenticate\", \"token\": \"unknown\"}",
            "{\"type\": \"Authenticate\", \"token\": \"demo-session-PLCH-SECRET\"}",
            "{\"type\": \"Ping\", \"data\": 1700000000}",
            "not json at all \xc3\xa9",
        };
        for (const QByteArray& frame : sent) client->ws->sendTextMessage(QString::fromUtf8(frame));
        // Frames on one connection keep their order, so once the last one is recorded the three
        // before it are too, and the full list can be compared without further waiting.
        QVERIFY(server_->wait_for_frame([](const QByteArray& f) { return f.startsWith("not json"); })
                    .has_value());
        QCOMPARE(server_->inbound_frames(), sent);

        // Four frames sent, three answered: the one that is not JSON is recorded but gets no
        // reply. Neither it nor the unknown token may end the connection, as the state check below
        // confirms.
        QTRY_COMPARE(client->received.size(), 3);
        QCOMPARE(client->frame(0), (QJsonObject{{"type", "Error"}, {"error", "InvalidSession"}}));
        QCOMPARE(client->frame(1), server_->ready_event());
        QCOMPARE(client->frame(2), (QJsonObject{{"type", "Pong"}, {"data", 1700000000}}));
        QCOMPARE(client->ws->state(), QAbstractSocket::ConnectedState);

        const QByteArray pushed = "{\"type\": \"Odd\", broken";
        // Pushed text goes out unchanged even when it is not valid JSON, which lets other tests
        // feed the client broken events. It is compared as raw bytes because frame() would turn it
        // into an empty object.
        server_->push_frame(pushed);
        QTRY_COMPARE(client->received.size(), 4);
        QCOMPARE(client->received.at(3).at(0).toString().toUtf8(), pushed);
    }

    // A normal close is a close handshake; an abrupt one is a broken connection to the client.
    void sockets_close_data() {
        QTest::addColumn<bool>("abruptly");
        QTest::newRow("normally") << false;
        QTest::newRow("abruptly") << true;
    }

    void sockets_close() {
        QFETCH(bool, abruptly);
        const auto client = open_connected_socket();
        QVERIFY(client);
        QSignalSpy disconnected(client->ws.get(), &QWebSocket::disconnected);
        QSignalSpy broken(client->ws.get(), QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));

        if (abruptly)
            server_->close_sockets_abruptly();
        else
            server_->close_sockets_normally();
        QTRY_COMPARE(disconnected.size(), 1);
        // Works in both directions: an abrupt close must raise an error, and a normal one must
        // raise none. By the time `disconnected` has fired, the error has been seen if there was
        // one.
        QCOMPARE(!broken.isEmpty(), abruptly);
        if (abruptly)
            QCOMPARE(broken.at(0).at(0).value<QAbstractSocket::SocketError>(),
                     QAbstractSocket::RemoteHostClosedError);
        // The server drops its side of the socket in its own time, so the count is polled rather
        // than read once.
        QTRY_COMPARE(server_->open_socket_count(), 0);
    }

    void refused_handshakes() {
        server_->refuse_next_handshakes(2);
        QString wrong_path = server_->endpoints().ws_url;
        wrong_path.replace("/events", "/other");
        // The first two openings use up the two refusals; the third is turned away for its path
        // alone. That the correct URL works again afterwards shows that no refusal is left over.
        for (const QString& url : {server_->endpoints().ws_url, server_->endpoints().ws_url, wrong_path}) {
            const auto client = open_socket(url);
            QSignalSpy failed(client->ws.get(),
                              QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
            QSignalSpy connected(client->ws.get(), &QWebSocket::connected);
            // Waiting for the error first gives the handshake time to finish, so a `connected`
            // count of 0 then means that it was refused and not merely still under way.
            QTRY_VERIFY(!failed.isEmpty());
            QCOMPARE(connected.size(), 0);
        }
        // The refusals are used up: the next opening succeeds.
        QVERIFY(open_connected_socket());
    }
};

// The moc output is included after this because the class with Q_OBJECT is defined in a .cpp file:
// the generated code needs the full class definition above it.
PELCH_TEST_GUILESS_MAIN(TestDevServer)
#include "test_devserver.moc"
