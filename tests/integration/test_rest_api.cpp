// The REST operations and the HTTP exchange against the devserver: the exact bytes that reach it,
// the success tests, failures of the exchange, certificate trust and redirects.

#include "client/pelch_client.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/http.h"
#include "net/rest_api.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTcpServer>
#include <QTest>

#include <memory>

using namespace pelch;
using dev::CannedResponse;

namespace {

// Put into the client by client_headers() and looked for again in wire_form(), so both sides read
// the same constant.
const QString kToken = "tok-123";
// Two code points, the heart and a variation selector. In UTF-8 that is E2 9D A4 EF B8 8F, which
// gives the six percent escapes expected in the reaction paths below.
const QString kHeart = QString::fromUtf8("\u2764\uFE0F");

// The common headers as the client builds them, with or without a session token.
net::Headers client_headers(bool with_token) {
    // A new client for each call, so a token set for one row can't carry over to the next.
    PelchClient client;
    if (with_token) client.session_token = kToken;
    return client._get_headers();
}

// Runs one operation by name; add_reaction has no result of its own.
rest::RestResult run_operation(const QString& op, const net::Headers& h) {
    // Read at call time, so the endpoints that init() has set for testing must already be in
    // place. The send operations take a full URL built from here; the others get just ids.
    const Endpoints& ep = endpoints();
    // The headers in h are left out on purpose of the call: login takes none. The password mixes a
    // non-ASCII letter with double quotes, so both kinds of JSON escaping show up in the body.
    if (op == "login") return rest::login("ann@example.org", QString::fromUtf8("p\u00e4ss \"word\""));
    if (op == "send")
        return rest::send_message(ep.post_api_base + "/channels/c1/messages", h,
                                  rest::message_body("hi", {}, {}));
    // The last argument is the id of the message replied to. With "m0" the body gains a "replies"
    // list; with {} that key is missing, while "attachments" stays even when it is empty.
    if (op == "send reply")
        return rest::send_message(ep.post_api_base + "/channels/c1/messages", h,
                                  rest::message_body("look", {"a1", "a2"}, "m0"));
    if (op == "send non-ASCII")
        return rest::send_message(ep.post_api_base + "/channels/c1/messages", h,
                                  rest::message_body(QString::fromUtf8("caf\u00e9 \U0001F600"), {}, {}));
    if (op == "edit") return rest::edit_message("c1", "m5", h, rest::message_body("fixed", {}, {}));
    if (op == "edit reply") return rest::edit_message("c1", "m5", h, rest::message_body("fixed", {}, "m0"));
    if (op == "delete") return rest::delete_message("c1", "m5", h);
    if (op == "react") {
        rest::add_reaction("c1", "m5", kHeart, h);
        // This default result says nothing about the exchange, which is why "react" has no row in
        // success_test_data() and is covered by add_reaction_reports_nothing().
        return {};
    }
    if (op == "fetch") return rest::fetch_message("c1", "m5", h);
    if (op == "older") return rest::older_messages("c1", "m7", h);
    if (op == "newest") return rest::newest_messages("c1", h);
    if (op == "search") return rest::search_messages("c1", QString::fromUtf8("\u00fcber \U0001F44D"), h);
    if (op == "profile") return rest::user_profile("u1", h);
    // Aborts the run, so a misspelt operation in a data row can't pass for an empty result.
    qFatal("unknown operation %s", qPrintable(op));
}

using test::answer;

// With false the server's certificate is signed by the CA its endpoints name; with true it is
// self-signed, which certificate_trust() needs.
dev::Options server_options(bool untrusted = false) {
    dev::Options o;
    o.untrusted_cert = untrusted;
    return o;
}

// Lower case because header names are case-insensitive, and sorted because their order on the wire
// doesn't matter here. Duplicates are kept, so a header sent twice fails the comparison.
QStringList header_names(const dev::RecordedRequest& r) {
    QStringList names;
    for (const auto& [name, value] : r.headers) names << QString::fromLatin1(name).toLower();
    names.sort();
    return names;
}

}  // namespace

// Qt Test calls the private slots; a slot ending in _data supplies the rows for the test of the
// same name. A typical test sets a canned answer on the shared devserver, runs an operation or a
// bare exchange, then checks both the result and the request the server recorded. The server lives
// for the whole run, so the tests rely on init() to wipe what the row before left behind.
class TestRestApi : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    // The baseline that init() restores. Tests that need other endpoints change a copy, never this
    // member, or the change would reach the tests after them.
    Endpoints ep;

private slots:
    // If the server doesn't start, the QVERIFY fails here and Qt Test runs none of the test
    // functions, so ep is never used unset.
    void initTestCase() {
        server = std::make_unique<dev::DevServer>(server_options());
        QVERIFY(server->start());
        ep = server->endpoints();
    }
    // Runs before each data row as well as each plain test. The endpoints are global state that
    // certificate_trust() replaces, and the checks on requests().first() and on the number of
    // requests hold only if the list starts empty.
    void init() {
        set_endpoints_for_testing(ep);
        server->clear_overrides();
        server->clear_requests();
    }
    // Takes the server down while the test run is still going instead of leaving it to the
    // destructor of the test object.
    void cleanupTestCase() { server.reset(); }

    // ---- What reaches the server -----------------------------------------------------------------
    void wire_form_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("with_token");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        // Whether a Content-Length header must be there; wire_form() also demands its absence when
        // this is false.
        QTest::addColumn<bool>("has_length");

        // has_length is given by hand because the body doesn't decide it: "react" and "delete"
        // both have empty bodies, yet the PUT must send a length of 0 and the DELETE none.
        struct Row {
            const char* op;
            const char* method;
            const char* target;
            QByteArray body;
            bool has_length;
        };
        const QList<Row> rows{
            {"send", "POST", "/post/channels/c1/messages", R"({"content": "hi", "attachments": []})", true},
            {"send reply", "POST", "/post/channels/c1/messages",
             R"({"content": "look", "attachments": ["a1", "a2"], "replies": [{"id": "m0", "mention": true}]})",
             true},
            {"send non-ASCII", "POST", "/post/channels/c1/messages",
             R"({"content": "caf\u00e9 \ud83d\ude00", "attachments": []})", true},
            {"edit", "PATCH", "/api/channels/c1/messages/m5", R"({"content": "fixed", "attachments": []})",
             true},
            {"edit reply", "PATCH", "/api/channels/c1/messages/m5",
             R"({"content": "fixed", "attachments": [], "replies": [{"id": "m0", "mention": true}]})", true},
            {"delete", "DELETE", "/api/channels/c1/messages/m5", "", false},
            {"react", "PUT", "/api/channels/c1/messages/m5/reactions/%E2%9D%A4%EF%B8%8F", "", true},
            {"fetch", "GET", "/api/channels/c1/messages/m5", "", false},
            {"older", "GET", "/api/channels/c1/messages?limit=10&before=m7&include_users=true", "", false},
            {"newest", "GET", "/api/channels/c1/messages?limit=50&include_users=true", "", false},
            {"search", "POST", "/api/channels/c1/search",
             R"({"query": "\u00fcber \ud83d\udc4d", "sort": "Latest", "include_users": true})", true},
            {"profile", "GET", "/api/users/u1/profile", "", false},
        };
        // Every entry is run twice, which makes 24 rows from 12 entries. The suffix keeps the row
        // names apart, as in "delete, token" and "delete, no token".
        for (const Row& r : rows) {
            for (const bool token : {true, false}) {
                QTest::addRow("%s, %s", r.op, token ? "token" : "no token")
                    << QString(r.op) << token << QByteArray(r.method) << QByteArray(r.target) << r.body
                    << r.has_length;
            }
        }
        // Login never carries a token, whatever the client holds.
        QTest::newRow("login")
            << "login" << false << QByteArray("POST")
            << QByteArray("/auth-api/auth/session/login")
            // Not a raw string: moc loses track of a raw string that holds \".
            << QByteArray(
                   "{\"email\": \"ann@example.org\", \"password\": \"p\\u00e4ss \\\"word\\\"\", "
                   "\"friendly_name\": \"Pelchy\"}")
            << true;
    }
    void wire_form() {
        QFETCH(QString, op);
        QFETCH(bool, with_token);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, has_length);
        // A fixed answer, so that only the request is under test here.
        server->set_override(method, ".*", answer(200, "{}"));

        // The result is dropped, since success_test() covers it. For login the headers built here
        // are ignored.
        run_operation(op, client_headers(with_token));

        // The wait returns once a request has been recorded; the size check after it then catches
        // a second one, such as a retry or a followed redirect.
        QVERIFY(server->wait_for_requests(1));
        const QList<dev::RecordedRequest> reqs = server->requests();
        // A named copy, because r below refers into it and must not outlive the list.
        QCOMPARE(reqs.size(), 1);
        const dev::RecordedRequest& r = reqs.first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.target, target);
        QCOMPARE(r.body, body);

        // Nothing of our own beyond the common headers; the library adds only host, accept and length.
        QStringList expected{"accept", "content-type", "host", "origin"};
        if (with_token) expected << "x-session-token";
        if (has_length) expected << "content-length";
        // header_names() sorts too, so the appended names have to move into place: with a length,
        // "content-length" ends up between "accept" and "content-type".
        expected.sort();
        QCOMPARE(header_names(r), expected);
        // Expected on GET and DELETE as well, though they carry no body, because it is one of the
        // common headers.
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Origin"), ep.web_origin.toUtf8());
        if (with_token) QCOMPARE(r.header("X-Session-Token"), kToken.toUtf8());
        // Counts bytes of the encoded body, after escaping. For "react" this is "0".
        if (has_length) QCOMPARE(r.header("Content-Length"), QByteArray::number(body.size()));
    }

    // ---- Success tests -----------------------------------------------------------------------------
    void success_test_data() {
        // The rows pin down which status counts as success. For send, edit and search that is 200
        // while 201 is a failure; delete takes 204 as well as 200. The error rows use bodies such
        // as "nope" and "oops" that aren't JSON, so finding the status must not depend on
        // decoding.
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::newRow("send 200") << "send" << QByteArray("POST") << 200 << QByteArray("{}") << true;
        QTest::newRow("send 201") << "send" << QByteArray("POST") << 201 << QByteArray("{}") << false;
        QTest::newRow("send 403") << "send" << QByteArray("POST") << 403 << QByteArray("{\"type\": \"x\"}")
                                  << false;
        QTest::newRow("edit 200") << "edit" << QByteArray("PATCH") << 200 << QByteArray("{}") << true;
        QTest::newRow("edit 201") << "edit" << QByteArray("PATCH") << 201 << QByteArray("{}") << false;
        QTest::newRow("delete 200") << "delete" << QByteArray("DELETE") << 200 << QByteArray("{}") << true;
        // With no body describe() still adds its separator, so the expected text is "204 " with a
        // trailing space.
        QTest::newRow("delete 204") << "delete" << QByteArray("DELETE") << 204 << QByteArray() << true;
        QTest::newRow("delete 404") << "delete" << QByteArray("DELETE") << 404 << QByteArray("nope") << false;
        QTest::newRow("fetch 200") << "fetch" << QByteArray("GET") << 200
                                   << QByteArray("{\"content\": \"x\"}") << true;
        QTest::newRow("fetch 404") << "fetch" << QByteArray("GET") << 404 << QByteArray("{}") << false;
        QTest::newRow("older 200") << "older" << QByteArray("GET") << 200 << QByteArray("{\"messages\": []}")
                                   << true;
        QTest::newRow("older 500") << "older" << QByteArray("GET") << 500 << QByteArray("oops") << false;
        QTest::newRow("search 200") << "search" << QByteArray("POST") << 200
                                    << QByteArray("{\"messages\": []}") << true;
        QTest::newRow("search 201") << "search" << QByteArray("POST") << 201 << QByteArray("{}") << false;
        QTest::newRow("profile 200") << "profile" << QByteArray("GET") << 200
                                     << QByteArray("{\"content\": \"bio\"}") << true;
        QTest::newRow("profile 403") << "profile" << QByteArray("GET") << 403 << QByteArray("{}") << false;
    }
    void success_test() {
        QFETCH(QString, op);
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        // The pattern matches any path but the method must be the row's own, so the canned answer
        // reaches the operation whatever URL it builds.
        server->set_override(method, ".*", answer(status, body));

        const rest::RestResult r = run_operation(op, client_headers(true));

        QCOMPARE(r.ok, ok);
        // The cast gives both sides of QCOMPARE the same type. Status and body have to be kept on
        // failure too, as describe() builds its text from them.
        QCOMPARE(r.response.status, long(status));
        QCOMPARE(r.response.body, body);
        QCOMPARE(r.describe(), QString::number(status) + ' ' + QString::fromUtf8(body));
    }

    // All three statuses must look the same to the caller, success included.
    void add_reaction_reports_nothing_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("403") << 403;
        QTest::newRow("500 with garbage") << 500;
    }
    void add_reaction_reports_nothing() {
        QFETCH(int, status);
        server->set_override("PUT", ".*", answer(status, "<html>not json</html>"));
        // Has to exist before the call, or lines logged during it would be missed.
        test::LogCapture log;

        rest::add_reaction("c1", "m5", kHeart, client_headers(true));  // must not throw

        // Shows that the request really went out; without this, an add_reaction() that did nothing
        // would pass the silence check below.
        QVERIFY(server->wait_for_requests(1));
        QCOMPARE(server->requests().first().target,
                 QByteArray("/api/channels/c1/messages/m5/reactions/%E2%9D%A4%EF%B8%8F"));
        QVERIFY(log.lines().isEmpty());
    }

    // Each UTF-8 byte outside the characters left as they are becomes a percent sign and two
    // upper-case hex digits: U+1F44D is F0 9F 91 8D, hence %F0%9F%91%8D. Joiners and selectors are
    // encoded like the rest and must not be dropped. In the last row the space, +, %, ?, # and :
    // are escaped, while ~ and / stay.
    void reaction_path_on_the_wire_data() {
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QByteArray>("encoded");
        QTest::newRow("one code point above U+FFFF")
            << QString::fromUtf8("\U0001F44D") << QByteArray("%F0%9F%91%8D");
        QTest::newRow("with a variation selector")
            << QString::fromUtf8("\u2764\uFE0F") << QByteArray("%E2%9D%A4%EF%B8%8F");
        QTest::newRow("with a skin tone")
            << QString::fromUtf8("\U0001F44D\U0001F3FD") << QByteArray("%F0%9F%91%8D%F0%9F%8F%BD");
        QTest::newRow("joined by zero-width joiners")
            << QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467")
            << QByteArray("%F0%9F%91%A8%E2%80%8D%F0%9F%91%A9%E2%80%8D%F0%9F%91%A7");
        QTest::newRow("a flag") << QString::fromUtf8("\U0001F1EB\U0001F1F7")
                                << QByteArray("%F0%9F%87%AB%F0%9F%87%B7");
        QTest::newRow("a custom emoji id")
            << "01GX4ZZ8QASV7M1XJ2WC8G6N3P" << QByteArray("01GX4ZZ8QASV7M1XJ2WC8G6N3P");
        QTest::newRow("reserved ASCII") << "a b+c%d?e#f:g~/" << QByteArray("a%20b%2Bc%25d%3Fe%23f%3Ag~/");
    }
    // The request line's path, byte for byte, as the service receives it.
    void reaction_path_on_the_wire() {
        QFETCH(QString, emoji);
        QFETCH(QByteArray, encoded);
        // No canned answer is needed: add_reaction() passes on nothing of the reply, so only the
        // recorded target matters.
        rest::add_reaction("c1", "m5", emoji, client_headers(true));
        QVERIFY(server->wait_for_requests(1));
        QCOMPARE(server->requests().first().target, "/api/channels/c1/messages/m5/reactions/" + encoded);
    }

    // ---- Login -------------------------------------------------------------------------------------
    void login_answer_data() {
        // A login succeeds when the status is 200 and the token is a non-empty string; both are
        // required. So {"token": 7} with 200 fails for its type, and a good token with 401 fails
        // for its status.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");  // null: the answer does not decode
        QTest::newRow("200 with token")
            << 200 << QByteArray(R"({"token": "t1", "user_id": "u1", "username": "ann"})") << true << "";
        QTest::newRow("200 without token")
            << 200 << QByteArray(R"({"error": "Account locked"})") << false << "Account locked";
        QTest::newRow("200 with empty token") << 200 << QByteArray(R"({"token": ""})") << false << "";
        QTest::newRow("200 with a number as token") << 200 << QByteArray(R"({"token": 7})") << false << "";
        QTest::newRow("401 with error")
            << 401 << QByteArray(R"({"error": "Invalid credentials"})") << false << "Invalid credentials";
        QTest::newRow("401 with token") << 401 << QByteArray(R"({"token": "t1"})") << false << "";
        QTest::newRow("502 not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << false << QString();
        // Valid JSON, but json() wants an object at the top level, so this throws just like the
        // HTML page.
        QTest::newRow("200 JSON array") << 200 << QByteArray("[\"token\"]") << false << QString();
    }
    void login_answer() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        // Bound to the exact login path, so a request sent elsewhere wouldn't get this answer.
        server->set_override("POST", "/auth-api/auth/session/login", answer(status, body));

        const rest::RestResult r = rest::login("ann@example.org", "secret");

        QCOMPARE(r.ok, ok);
        QCOMPARE(r.response.status, long(status));
        // isNull() and not isEmpty(): a row whose answer decodes but has no error text holds an
        // empty, non-null string and belongs in the other branch.
        if (error.isNull()) {
            QVERIFY_THROWS_EXCEPTION(json::JsonError, r.json());
        } else {
            QCOMPARE(r.json().value("error").toString(), error);
        }
    }

    // No override here, so the devserver's own login handling answers. A refused login must still
    // decode and carry an error text for the user.
    void login_against_devserver() {
        const rest::RestResult good = rest::login(dev::kDemoEmail, dev::kDemoPassword);
        QVERIFY(good.ok);
        QCOMPARE(good.json().value("token").toString(), QString(dev::kDemoToken));

        const rest::RestResult bad = rest::login(dev::kDemoEmail, "wrong");
        QVERIFY(!bad.ok);
        QVERIFY(!bad.json().value("error").toString().isEmpty());
    }

    // ---- The exchange itself -----------------------------------------------------------------------
    void body_framing_data() {
        // The length depends on method and body together: an empty POST, PUT or PATCH announces
        // "0", an empty GET or DELETE sends no such header, and a DELETE with a body announces its
        // size.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("length");  // empty: no Content-Length header at all
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << QByteArray();
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << QByteArray();
        QTest::newRow("empty POST") << QByteArray("POST") << QByteArray() << QByteArray("0");
        QTest::newRow("empty PUT") << QByteArray("PUT") << QByteArray() << QByteArray("0");
        QTest::newRow("empty PATCH") << QByteArray("PATCH") << QByteArray() << QByteArray("0");
        // Above the 1 MiB from which the library would otherwise ask for 100-continue.
        QByteArray big(2 * 1024 * 1024, 'x');
        // Puts a different letter at every 1000th byte, a at 0, b at 1000 and a again at 26000, so
        // a lost or shifted piece changes the content and not just the length, which is 2097152.
        for (qsizetype i = 0; i < big.size(); i += 1000) big[i] = char('a' + (i / 1000) % 26);
        QTest::newRow("large POST") << QByteArray("POST") << big << QByteArray::number(big.size());
        QTest::newRow("DELETE with body") << QByteArray("DELETE") << QByteArray("{}") << QByteArray("2");
    }
    void body_framing() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, length);
        // A status and content type that the other tests don't use, so the values checked below
        // must come from this answer.
        server->set_override(method, ".*", answer(202, "done", "text/x-probe"));

        net::HttpRequest req;
        req.method = method;
        // The query has to survive: api_base ends in /api, so the server should record
        // /api/probe/1?a=b.
        req.url = ep.api_base + "/probe/1?a=b";
        req.headers = {{"X-Probe", "first"}, {"X-Probe-Two", "second"}};
        req.body = body;
        const net::HttpResponse resp = net::http_exchange(req);

        QCOMPARE(resp.status, 202L);
        QCOMPARE(resp.body, QByteArray("done"));
        // Odd capitals on purpose, because lookup by name ignores case. A header that isn't there
        // gives an empty value, not an error.
        QCOMPARE(resp.header("content-TYPE"), QByteArray("text/x-probe"));
        QVERIFY(resp.header("X-Not-There").isEmpty());

        QVERIFY(server->wait_for_requests(1));
        const dev::RecordedRequest r = server->requests().first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.target, QByteArray("/api/probe/1?a=b"));
        QCOMPARE(r.body, body);
        // For rows with an empty length this relies on header() returning an empty value for a
        // missing header.
        QCOMPARE(r.header("Content-Length"), length);
        QCOMPARE(r.header("X-Probe"), QByteArray("first"));
        QCOMPARE(r.header("X-Probe-Two"), QByteArray("second"));
        // No content type of the library's own, no 100-continue, no user agent.
        QVERIFY(!r.has_header("Content-Type"));
        QVERIFY(!r.has_header("Expect"));
        QVERIFY(!r.has_header("User-Agent"));
    }

    void streamed_body() {
        QByteArray big(300 * 1024, '\0');
        // The pattern repeats every 23 bytes, which doesn't divide a power of two. Were a
        // 16384-byte piece dropped or doubled, what follows would be off by 8 letters and the
        // comparison would fail.
        for (qsizetype i = 0; i < big.size(); ++i) big[i] = char('A' + i % 23);
        server->set_override("GET", "/cdn/attachments/f1", answer(200, big, "application/octet-stream"));
        net::HttpRequest req;
        req.url = ep.cdn_base + "/attachments/f1";

        QByteArray streamed;
        int chunks = 0;
        // The sink is called with successive pieces of the body and returns true to go on. It
        // captures streamed by reference, so the same sink serves the second exchange below.
        req.sink = [&](const char* data, size_t size) {
            streamed.append(data, qsizetype(size));
            ++chunks;
            return true;
        };
        const net::HttpResponse resp = net::http_exchange(req);
        QCOMPARE(resp.status, 200L);
        // With a sink set, the body goes there instead of into the response, not to both.
        QVERIFY(resp.body.isEmpty());
        QCOMPARE(streamed, big);
        // More than one call shows that the body is handed over as it arrives and not collected
        // first.
        QVERIFY(chunks > 1);

        // Behind a redirect, only the final answer's body is streamed.
        CannedResponse moved = answer(302, "moved elsewhere", "text/plain");
        moved.headers = {{"Location", "/cdn/attachments/f1"}};
        server->set_override("GET", "/cdn/old/f1", moved);
        req.url = ep.cdn_base + "/old/f1";
        // The sink appends, so the bytes of the first exchange must go. If the 302's own text were
        // streamed too, it would stand in front of the file and the comparison would fail.
        streamed.clear();
        QCOMPARE(net::http_exchange(req).status, 200L);
        QCOMPARE(streamed, big);

        // A receiver that gives up ends the exchange as a failure.
        req.sink = [](const char*, size_t) { return false; };
        // A status of 200 has already arrived by then, so the exchange must not report success on
        // a body that was cut short by its receiver.
        QVERIFY_THROWS_EXCEPTION(net::HttpError, net::http_exchange(req));

        // A receiver's own exception comes through unchanged, not as a library error.
        req.sink = [](const char*, size_t) -> bool { throw std::logic_error("disk full"); };
        // Lets a caller tell its own trouble, such as a full disk, from a failure of the network.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, net::http_exchange(req));
    }

    void failed_exchange_data() {
        // An empty what_contains matches any text, so those rows ask only for some message; the
        // others require a certain word, in any case.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what_contains");
        QTest::newRow("stalled answer") << "stall"
                                        << "Timeout";
        QTest::newRow("stall in the middle of the body") << "partial"
                                                         << "Timeout";
        QTest::newRow("closed without answer") << "close"
                                               << "";
        QTest::newRow("closed in the middle of the body") << "partial close"
                                                          << "";
        QTest::newRow("nothing listening") << "refused"
                                           << "";
        QTest::newRow("unknown method") << "method"
                                        << "unsupported";
    }
    void failed_exchange() {
        QFETCH(QString, kind);
        QFETCH(QString, what_contains);
        net::HttpRequest req;
        req.url = ep.api_base + "/users/u1/profile";
        // Bounds the stalled rows, which would otherwise hold up the run for the default timeout.
        req.timeout_s = 1;
        // The answer announces 65536 bytes. In the partial rows 1000 of them are sent, and then
        // the server either goes quiet or closes, so a short body with status 200 must count as a
        // failure.
        CannedResponse canned = answer(200, QByteArray(64 * 1024, 'z'));
        canned.stall = kind == "stall";
        canned.close_at_once = kind == "close" || kind == "partial close";
        if (kind.startsWith("partial")) canned.partial_body = 1000;
        server->set_override("GET", ".*", canned);
        if (kind == "method") req.method = "OPTIONS";
        // Listening on port 0 lets the system pick a free port. Its number is read before close(),
        // as a closed server reports 0, and after that nothing answers there.
        if (kind == "refused") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            req.url = QStringLiteral("https://127.0.0.1:%1/api").arg(probe.serverPort());
            probe.close();
        }
        // Written out because the message itself is checked, which QVERIFY_THROWS_EXCEPTION can't
        // do. An exception of another type isn't caught here and fails the test.
        try {
            net::http_exchange(req);
            QFAIL("the exchange did not fail");
        } catch (const net::HttpError& e) {
            const QString what = QString::fromUtf8(e.what());
            QVERIFY(!what.isEmpty());
            QVERIFY2(what.contains(what_contains, Qt::CaseInsensitive), qPrintable(what));
        }
    }

    void certificate_trust_data() {
        // Only a certificate signed by the configured CA is accepted. A CA file that can't be
        // found has to end in an HttpError as well.
        QTest::addColumn<bool>("untrusted_server");
        QTest::addColumn<QString>("ca_bundle");  // "default" = the devserver's CA
        QTest::addColumn<bool>("accepted");
        QTest::newRow("signed by the extra CA") << false << "default" << true;
        QTest::newRow("self-signed, not trusted") << true << "default" << false;
        QTest::newRow("system authorities only") << false << "" << false;
        QTest::newRow("extra CA file missing") << false << "/nonexistent/ca.pem" << false;
    }
    void certificate_trust() {
        QFETCH(bool, untrusted_server);
        QFETCH(QString, ca_bundle);
        QFETCH(bool, accepted);

        // Declared outside the if so that the second server lives to the end of the test; target
        // merely points to whichever server is in use and owns nothing.
        std::unique_ptr<dev::DevServer> other;
        dev::DevServer* target = server.get();
        if (untrusted_server) {
            other = std::make_unique<dev::DevServer>(server_options(true));
            QVERIFY(other->start());
            target = other.get();
        }
        // Works on a copy so that ep stays as init() needs it. "default" keeps the CA of the
        // shared server, even when the request goes to the second one.
        Endpoints e = ep;
        if (ca_bundle != "default") e.ca_bundle = ca_bundle;
        set_endpoints_for_testing(e);
        target->set_override("GET", ".*", answer(200, "{}"));

        net::HttpRequest req;
        // Built from target and not from ep, which always points to the shared server.
        req.url = target->origin() + "/api/users/u1/profile";
        if (accepted) {
            QCOMPARE(net::http_exchange(req).status, 200L);
            QVERIFY(target->wait_for_requests(1));
        } else {
            QVERIFY_THROWS_EXCEPTION(net::HttpError, net::http_exchange(req));
            // The refusal must come during the TLS handshake, before any HTTP is sent, so that
            // headers such as the session token never leave.
            QVERIFY(target->requests().isEmpty());
        }
    }

    void redirect_followed_data() {
        // 302 turns a POST into a GET without a body but leaves a PUT alone; 303 turns even a
        // PATCH into a GET; 307 and 308 keep the method, and 307 the body too.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<QByteArray>("final_method");
        QTest::addColumn<QByteArray>("final_body");
        const QByteArray b = R"({"a": 1})";
        QTest::newRow("302 GET, absolute")
            << 302 << QByteArray("GET") << QByteArray() << true << QByteArray("GET") << QByteArray();
        QTest::newRow("301 GET, relative")
            << 301 << QByteArray("GET") << QByteArray() << false << QByteArray("GET") << QByteArray();
        QTest::newRow("302 POST turns into GET")
            << 302 << QByteArray("POST") << b << false << QByteArray("GET") << QByteArray();
        QTest::newRow("303 PATCH turns into GET")
            << 303 << QByteArray("PATCH") << b << true << QByteArray("GET") << QByteArray();
        QTest::newRow("302 PUT keeps method and body")
            << 302 << QByteArray("PUT") << b << false << QByteArray("PUT") << b;
        QTest::newRow("307 PATCH keeps method and body")
            << 307 << QByteArray("PATCH") << b << true << QByteArray("PATCH") << b;
        QTest::newRow("308 DELETE keeps its method")
            << 308 << QByteArray("DELETE") << QByteArray() << true << QByteArray("DELETE") << QByteArray();
    }
    void redirect_followed() {
        QFETCH(int, status);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, body);
        QFETCH(bool, absolute);
        QFETCH(QByteArray, final_method);
        QFETCH(QByteArray, final_body);
        const QByteArray path = "/api/users/u1/profile";
        CannedResponse moved = answer(status, "moved", "text/plain");
        // The absolute form must name the same origin as api_base, since by default a redirect to
        // another origin fails, as token_stays_with_its_origin() shows. X-Hop marks this first
        // answer so that it can be told from the final one.
        moved.headers = {{"Location", absolute ? ep.web_origin.toUtf8() + path : path}, {"X-Hop", "1"}};
        server->set_override(method, "/api/old/profile", moved);
        // Answers final_method alone, so a client that kept POST where GET is due wouldn't get
        // this body.
        server->set_override(final_method, path, answer(200, R"({"content": "bio"})"));

        net::HttpRequest req;
        req.method = method;
        req.url = ep.api_base + "/old/profile";
        req.headers = {{"X-Session-Token", "t"}};
        req.body = body;
        const net::HttpResponse resp = net::http_exchange(req);

        QCOMPARE(resp.status, 200L);
        QCOMPARE(resp.body, QByteArray(R"({"content": "bio"})"));
        // Headers are the final answer's only.
        QVERIFY(resp.header("Location").isEmpty());
        QVERIFY(resp.header("X-Hop").isEmpty());
        QCOMPARE(resp.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(server->wait_for_requests(2));
        const QList<dev::RecordedRequest> reqs = server->requests();
        QCOMPARE(reqs.size(), 2);
        QCOMPARE(reqs[0].method, method);
        QCOMPARE(reqs[0].target, QByteArray("/api/old/profile"));
        QCOMPARE(reqs[0].body, body);
        QCOMPARE(reqs[1].method, final_method);
        QCOMPARE(reqs[1].target, path);
        QCOMPARE(reqs[1].body, final_body);
        // Both hops share one origin, so the token goes along.
        QCOMPARE(reqs[1].header("X-Session-Token"), QByteArray("t"));
    }

    // A file's redirect to another origin (here another port) is followed without the session token;
    // the service's own answers are not taken from there at all.
    void token_stays_with_its_origin() {
        // Its certificate comes from the same CA as the shared server's, so the failure below is
        // due to the origin and not to trust.
        dev::DevServer other(server_options());
        QVERIFY(other.start());
        CannedResponse moved = answer(307, "", "text/plain");
        moved.headers = {{"Location", other.origin().toUtf8() + "/api/elsewhere"}};
        server->set_override("GET", "/api/away", moved);
        other.set_override("GET", ".*", answer(200, "{}"));

        net::HttpRequest req;
        req.url = ep.api_base + "/away";
        req.headers = {{"X-Session-Token", "secret"}, {"Accept", "application/json"}};
        // The default policy: the exchange fails and the other server sees no request, not even
        // one without the token.
        QVERIFY_THROWS_EXCEPTION(net::HttpError, net::http_exchange(req));
        QVERIFY(other.requests().isEmpty());
        // Drops the request of the failed attempt, so the last check below looks at the second
        // exchange.
        server->clear_requests();
        req.redirects = net::Redirects::any_origin;
        QCOMPARE(net::http_exchange(req).status, 200L);
        QVERIFY(other.wait_for_requests(1));
        const dev::RecordedRequest arrived = other.requests().first();
        QCOMPARE(arrived.target, QByteArray("/api/elsewhere"));
        // Just the token is held back; an ordinary header such as Accept still reaches the other
        // origin.
        QVERIFY(!arrived.has_header("X-Session-Token"));
        QCOMPARE(arrived.header("Accept"), QByteArray("application/json"));
        QCOMPARE(server->requests().first().header("X-Session-Token"), QByteArray("secret"));
    }

    // The answer points back to its own path, so the exchange ends only if the client limits the
    // number of hops. The test fixes no number, just that reaching the limit is an HttpError.
    void redirect_loop_fails() {
        CannedResponse moved = answer(302, "", "text/plain");
        moved.headers = {{"Location", "/api/loop"}};
        server->set_override("GET", "/api/loop", moved);
        net::HttpRequest req;
        req.url = ep.api_base + "/loop";
        QVERIFY_THROWS_EXCEPTION(net::HttpError, net::http_exchange(req));
    }
};

PELCH_TEST_GUILESS_MAIN(TestRestApi)
#include "test_rest_api.moc"
