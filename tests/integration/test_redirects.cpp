// Redirects from a hostile service: none is followed off TLS, no request body follows one to another
// origin, and the service's own answers (REST, the login) are never taken from another host. Files may
// follow a redirect to another https host, without the session token.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/file_transfer.h"
#include "net/http.h"
#include "net/rest_api.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelch;
using dev::CannedResponse;

namespace {

// Added to both servers in initTestCase, so the second host knows the same token as the first.
const QString kToken = QStringLiteral("redir-tok-%1").arg(dev::kSecretMarker);
const QString kPassword = QStringLiteral("redir-pw-%1").arg(dev::kSecretMarker);
const QString kChannel = "c1";

// A plain-HTTP listener that never answers. The kernel takes a connection and its bytes into the
// listener's queue on its own, so after a finished exchange the queue tells whether anything came.
class PlainListener {
public:
    // Port 0 lets the system pick a free port, which url() reads back from the server.
    PlainListener() { server_.listen(QHostAddress::LocalHost, 0); }
    QByteArray url(const QByteArray& path) const {
        return "http://127.0.0.1:" + QByteArray::number(server_.serverPort()) + path;
    }
    // The first check sees connections Qt has already accepted, and the second polls the kernel's
    // queue with a zero timeout, so the call never blocks. Nothing takes a connection out, so once
    // true the result stays true for this listener.
    bool reached() { return server_.hasPendingConnections() || server_.waitForNewConnection(0); }

private:
    QTcpServer server_;
};

// Assigning the headers replaces any that answer() may have set, so Location is the only one given
// here.
CannedResponse moved_to(int status, const QByteArray& location) {
    CannedResponse r = test::answer(status, "moved", "text/plain");
    r.headers = {{"Location", location}};
    return r;
}

net::Headers token_headers() {
    return {{"Content-Type", "application/json"}, {"X-Session-Token", kToken.toUtf8()}};
}

// Hidden and system entries count too, so a leftover temporary file with a dot name would also
// show up.
QStringList folder_entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

// The two servers live for the whole run, while overrides, recorded requests and the plain
// listener are renewed before each data row. Endpoints point at the first server only, so a
// request seen by the second server or by the listener can only have come through a redirect.
class TestRedirects : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<dev::DevServer> other;  // another origin: the same address, another port
    std::unique_ptr<PlainListener> plain;

    // Rows hold the word "plain" or "other" instead of a URL, because Qt Test runs a data function
    // before init(), and each init() opens a listener with its own port. Any word but "plain"
    // means the second server.
    QByteArray target(const QString& where, const QByteArray& path) const {
        return where == "plain" ? plain->url(path) : other->origin().toUtf8() + path;
    }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        other = test::start_devserver();
        QVERIFY(server && other);
        server->add_token(kToken);
        other->add_token(kToken);
        set_endpoints_for_testing(server->endpoints());
    }
    void cleanupTestCase() {
        server.reset();
        other.reset();
    }
    void init() {
        server->clear_overrides();
        server->clear_requests();
        other->clear_overrides();
        other->clear_requests();
        // What the other host would answer, were it asked.
        other->set_override("", "/landing", test::answer(200, R"({"token": "x", "content": "y"})"));
        // A new listener per row starts with an empty queue, so a connection made in one row
        // cannot fail the next.
        plain = std::make_unique<PlainListener>();
    }
    // Requests have to be finished before the posted events are run, so that whatever they posted
    // is delivered here and not during the next row.
    void cleanup() {
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(net::RequestRunner::wait_idle());
        QCoreApplication::sendPostedEvents();
    }

    // The login and the REST requests: a redirect off TLS or to another origin fails the request, and
    // neither the password, nor the message's text, nor the token gets there.
    void service_redirect_refused_data() {
        // Each target gets five statuses for both login and send, plus three single rows: 2 * (5 *
        // 2 + 3) = 26 rows.
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("where");
        for (const char* where : {"plain", "other"}) {
            for (const int status : {301, 302, 303, 307, 308}) {
                QTest::addRow("login %d to %s", status, where) << "login" << status << where;
                QTest::addRow("send %d to %s", status, where) << "send" << status << where;
            }
            // Status 308 keeps the method and the body, so a followed edit would carry the message
            // text along.
            QTest::addRow("edit 308 to %s", where) << "edit" << 308 << where;
            QTest::addRow("reply preview 302 to %s", where) << "fetch" << 302 << where;
            QTest::addRow("older page 302 to %s", where) << "older" << 302 << where;
        }
    }
    void service_redirect_refused() {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QString, where);
        // The second server answers this path with a 200 and JSON holding a token, so a login that
        // followed the redirect would look like a success instead of failing for some other
        // reason.
        const QByteArray landing = target(where, "/landing");
        const Endpoints& ep = endpoints();
        const json::Object text = rest::message_body("the secret text", {}, {});
        // The call is only prepared in the branches and made once inside the try block below. The
        // lambdas that capture by reference rely on ep and text, which live until the end of this
        // function.
        std::function<rest::RestResult()> run;
        if (op == "login") {
            server->set_override("POST", "/auth-api/auth/session/login", moved_to(status, landing));
            run = [] { return rest::login("ann@example.org", kPassword); };
        } else if (op == "send") {
            server->set_override("POST", "/post/channels/c1/messages", moved_to(status, landing));
            run = [&] {
                return rest::send_message(ep.post_api_base + "/channels/c1/messages", token_headers(), text);
            };
        } else if (op == "edit") {
            server->set_override("PATCH", "/api/channels/c1/messages/m1", moved_to(status, landing));
            run = [&] { return rest::edit_message(kChannel, "m1", token_headers(), text); };
        } else if (op == "fetch") {
            server->set_override("GET", "/api/channels/c1/messages/r1", moved_to(status, landing));
            run = [] { return rest::fetch_message(kChannel, "r1", token_headers()); };
        } else {
            server->set_override("GET", "/api/channels/c1/messages", moved_to(status, landing));
            run = [] { return rest::older_messages(kChannel, "m9", token_headers()); };
        }
        // Any returned result fails the row, even the redirect status itself handed back as an
        // answer. Only an HttpError counts as a refusal.
        try {
            const rest::RestResult r = run();
            QFAIL(qPrintable("answered " + QString::number(r.response.status)));
        } catch (const net::HttpError& e) {
            // The prefix tells a refusal from other transport errors. A request sent to the plain
            // listener, which never answers, could also end in an HttpError.
            QVERIFY2(QByteArray(e.what()).startsWith("redirect refused: "), e.what());
        }
        // Exactly one request shows that the call did reach the service and that it was not
        // repeated after the refusal.
        QCOMPARE(server->requests().size(), 1);
        QVERIFY(!plain->reached());
        QCOMPARE(other->requests().size(), 0);
    }

    // A file (a GET without a body) may be handed to another https host; the token stays behind. A
    // body is never sent on to another origin, and nothing goes off TLS, whatever the request allows.
    void file_redirect_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("followed");
        QTest::newRow("GET 302 to another https origin") << QByteArray("GET") << 302 << "other" << true;
        QTest::newRow("GET 308 to another https origin") << QByteArray("GET") << 308 << "other" << true;
        // A 303 turns the POST into a GET without a body, so nothing is left to hold back. The 307
        // below keeps method and body, and the rewriting of a 302 to GET is customary for POST
        // only, so a PUT would still carry its body.
        QTest::newRow("POST 303 to another https origin, as GET")
            << QByteArray("POST") << 303 << "other" << true;
        QTest::newRow("POST 307 to another https origin") << QByteArray("POST") << 307 << "other" << false;
        QTest::newRow("PUT 302 to another https origin") << QByteArray("PUT") << 302 << "other" << false;
        QTest::newRow("GET 302 to plain http") << QByteArray("GET") << 302 << "plain" << false;
        QTest::newRow("POST 303 to plain http") << QByteArray("POST") << 303 << "plain" << false;
    }
    void file_redirect() {
        QFETCH(QByteArray, method);
        QFETCH(int, status);
        QFETCH(QString, where);
        QFETCH(bool, followed);
        server->set_override(method, "/cdn/moved", moved_to(status, target(where, "/cdn/there")));
        net::HttpRequest req;
        req.method = method;
        req.url = endpoints().cdn_base + "/moved";
        req.headers = {{"X-Session-Token", kToken.toUtf8()}};
        if (method != "GET") req.body = "the secret text";
        // Set for every row, so the refused rows show that even the widest setting does not permit
        // these redirects.
        req.redirects = net::Redirects::any_origin;
        other->set_override("GET", "/cdn/there", test::answer(200, "file", "image/png"));
        if (followed) {
            QCOMPARE(net::http_exchange(req).status, 200L);
            // A failed check returns from the test, so first() is never called on an empty list.
            QVERIFY(other->wait_for_requests(1));
            const dev::RecordedRequest arrived = other->requests().first();
            QCOMPARE(arrived.method, QByteArray("GET"));
            QCOMPARE(arrived.target, QByteArray("/cdn/there"));
            QVERIFY(!arrived.has_header("X-Session-Token"));
            // For the POST 303 row this proves that the text sent to the first server was dropped
            // on the way.
            QCOMPARE(arrived.body, QByteArray());
        } else {
            QVERIFY_THROWS_EXCEPTION(net::HttpError, net::http_exchange(req));
            QCOMPARE(other->requests().size(), 0);
        }
        QVERIFY(!plain->reached());
    }

    // Emoji and attachments redirected to plain HTTP are not stored (nor asked for there); to another
    // https host they are.
    void download_redirect_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QString>("where");
        for (const bool emoji : {true, false})
            for (const char* where : {"plain", "other"})
                QTest::addRow("%s to %s", emoji ? "emoji" : "attachment", where) << emoji << where;
    }
    void download_redirect() {
        QFETCH(bool, emoji);
        QFETCH(QString, where);
        const QTemporaryDir dir;
        // The last argument limits the canned answer to one request.
        other->set_override("GET", "/cdn/there", test::answer(200, "GIF89a-bytes", "image/gif"), 1);
        server->set_override("GET", emoji ? "/cdn/emojis/E1" : "/cdn/attachments/A1",
                             moved_to(302, target(where, "/cdn/there")));
        const std::optional<QString> path = emoji ? net::fetch_emoji("E1", dir.path(), kToken)
                                                  : net::download_attachment("A1", dir.path(), kToken);
        QVERIFY(!plain->reached());
        if (where == "plain") {
            QVERIFY(!path);
            // The folder must be entirely empty: a partial or temporary file left by the refused
            // download would fail here.
            QCOMPARE(folder_entries(dir.path()), QStringList());
        } else {
            QVERIFY(path);
            // One entry means the stored file alone, with no temporary file beside it.
            QCOMPARE(folder_entries(dir.path()).size(), 1);
            QVERIFY(!other->requests().first().has_header("X-Session-Token"));
        }
    }

    // The update's files follow a redirect to another https host, never to plain HTTP.
    void update_file_redirect_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("where");
        for (const char* file : {"version.txt", "pelch_client"})
            for (const char* where : {"plain", "other"})
                QTest::addRow("%s to %s", file, where) << file << where;
    }
    void update_file_redirect() {
        QFETCH(QString, file);
        QFETCH(QString, where);
        // One body serves both kinds of row: as the version text that is compared with 9.9, and as
        // the content of the downloaded file.
        other->set_override("GET", "/updates/there", test::answer(200, "9.9", "text/plain"));
        server->set_override("GET", "/updates/" + file, moved_to(302, target(where, "/updates/there")));
        const QTemporaryDir dir;
        const QString dest = dir.filePath("pelch_client.new");
        const bool got = file == "version.txt"
                             ? updater::get_remote_version() == QString("9.9")
                             : updater::download_file(endpoints().update_base_url + "/" + file, dest, {});
        // For version.txt, got is true only if the redirected body came back as the version, so a
        // refused redirect must yield something other than 9.9.
        QCOMPARE(got, where == "other");
        QVERIFY(!plain->reached());
        // Only the download writes to dest, so the version rows have no file to check. A refused
        // download must leave none behind.
        if (file != "version.txt") QCOMPARE(QFile::exists(dest), where == "other");
    }

    // The client takes no reply preview and no page of history from another host's answer.
    void client_takes_nothing_from_another_origin_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("reply preview") << "preview";
        QTest::newRow("newest page") << "newest";
        QTest::newRow("older page") << "older";
    }
    void client_takes_nothing_from_another_origin() {
        QFETCH(QString, what);
        const test::LogCapture log;
        PelchClient client;
        client.session_token = kToken;
        test::set_current(client.directory, kChannel);
        // The same path as on the service, so a followed redirect would get a believable page or
        // message request at the second server.
        const QByteArray elsewhere = other->origin().toUtf8() + "/api/channels/c1/messages";
        if (what == "preview") {
            server->set_override("GET", "/api/channels/c1/messages/r1", moved_to(302, elsewhere + "/r1"));
            // The conversion fetches the preview of r1 before it returns, so the result can be
            // checked without waiting. The refused answer must neither show in the record nor
            // enter the preview cache.
            const MessageRecord r = client.convert_message(
                QJsonObject{
                    {"_id", "m1"}, {"author", "u1"}, {"content", "re"}, {"replies", QJsonArray{"r1"}}},
                "");
            QCOMPARE(r.reply_text, QString());
            QVERIFY(!client.timeline.reply_preview("r1"));
        } else {
            const QByteArray page = R"({"messages": [{"_id": "x1", "author": "u1", "content": "forged"}]})";
            other->set_override("GET", "/api/channels/c1/messages", test::answer(200, page), 1);
            server->set_override("GET", "/api/channels/c1/messages", moved_to(302, elsewhere));
            if (what == "newest") {
                client._prefill_channel(client.current_ref());
                QVERIFY(net::RequestRunner::wait_idle());
            } else {
                // Gives the timeline one message to page back from. It also shows that a failed
                // load leaves the messages already held in place.
                MessageRecord held;
                held.msg_id = "h0";
                client.timeline.append(client.timeline.generation(), held);
                client.load_older_messages();
                QTRY_VERIFY(!client._loading_older);
            }
            // Delivers what the load posted to this thread, so that a forged message on its way
            // would be in the list before it is read.
            QCoreApplication::sendPostedEvents();
            QStringList shown;
            for (const MessageRecord& m : client.messages()) shown << m.msg_id;
            // The forged x1 may appear in neither case: the newest page leaves the list empty, the
            // older page leaves just h0.
            QCOMPARE(shown, what == "newest" ? QStringList() : QStringList{"h0"});
            // An unchanged list alone could also mean that no load ran, so exactly one logged load
            // error has to confirm that it was tried and failed.
            QTRY_VERIFY(log.count_starting_with("[ERROR] load ") == 1);
        }
        QCOMPARE(other->requests().size(), 0);
    }
};

PELCH_TEST_GUILESS_MAIN(TestRedirects)
#include "test_redirects.moc"
