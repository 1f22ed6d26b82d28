// The session token and the password never reach a log line or an error text, on the paths where a
// failure is reported: the event connection's reconnect cycle, the file transfers and the login.
// Every secret here carries the devserver's marker, which the test command also looks for in the
// whole suite's output.

#include "app/login_window.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/file_transfer.h"
#include "net/http.h"
#include "net/pelch_ws.h"
#include "net/request_runner.h"
#include "net/rest_api.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

const QString kSecretToken = QStringLiteral("tok-%1-4f1c").arg(dev::kSecretMarker);
const QString kSecretPassword = QStringLiteral("pw-%1-9e2a").arg(dev::kSecretMarker);

// Lines or texts that show a secret.
QStringList leaking(const QStringList& texts) {
    QStringList out;
    for (const QString& t : texts)
        if (t.contains(QLatin1String(dev::kSecretMarker))) out.append(t);
    return out;
}

// A port on 127.0.0.1 where nothing listens.
quint16 closed_port() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

}  // namespace

class TestSecrets : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;

private slots:
    void init() {
        server = test::start_devserver();
        QVERIFY(server);
        server->add_token(kSecretToken);
        set_endpoints_for_testing(server->endpoints());
        Timing t;
        t.ws_reconnect_ms = 20;
        t.ws_stop_wait_ms = 300;
        set_timing_for_testing(t);
    }
    void cleanup() {
        server.reset();
        set_timing_for_testing(Timing{});
    }

    // Refused openings, a service that answers the token with a close of its own, a dropped socket
    // and frames the listener cannot read: every line of the cycle, none with the token in it.
    void event_connection_lines() {
        test::LogCapture log;
        server->refuse_next_handshakes(2);
        PelchWS ws(endpoints().ws_url, kSecretToken, {}, [](bool) {});
        ws.start();
        QVERIFY(server->wait_for_sockets(1, 10000));
        QVERIFY(server->wait_for_frame([](const QByteArray& f) { return f.contains(dev::kSecretMarker); }));
        server->push_frame("{\"type\": \"Unknown\", \"echo\": \"x\"}");
        server->push_frame("not json");
        QVERIFY(log.wait_for("[WS] Parse error: ", 1, 10000));
        server->close_sockets_abruptly();
        QVERIFY(log.wait_for("[WS] Reconnecting", 3, 10000));
        QVERIFY(server->wait_for_sockets(1, 10000));
        server->close_sockets_normally();
        QVERIFY(log.wait_for("[WS] Reconnecting", 4, 10000));
        ws.stop();

        QVERIFY(log.count_starting_with("[WS] Error: ") >= 2);
        QVERIFY(log.count_starting_with("[WS] Event: Unknown") == 1);
        QCOMPARE(leaking(log.lines()), QStringList());
    }

    // The error texts of the transfers that carry the token, when the service refuses, vanishes or
    // cannot be reached.
    void transfer_error_texts_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("refused") << "refused";
        QTest::newRow("closed at once") << "closed";
        QTest::newRow("unreachable") << "unreachable";
    }
    void transfer_error_texts() {
        QFETCH(QString, failure);
        if (failure == "unreachable") {
            Endpoints ep = server->endpoints();
            const QString dead = "https://127.0.0.1:" + QString::number(closed_port());
            ep.web_origin = dead;
            ep.api_base = dead + "/api";
            ep.cdn_base = dead + "/cdn";
            set_endpoints_for_testing(ep);
        } else {
            dev::CannedResponse r = test::answer(403, "{\"error\": \"no\"}");
            r.close_at_once = failure == "closed";
            server->set_override("", ".*", r);
        }
        QTemporaryDir dir;
        const QString file = dir.filePath("shot.png");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(6000, 'x'));
        }
        QStringList texts;
        try {
            net::upload_image(file, kSecretToken);
        } catch (const std::exception& e) {
            texts << QString::fromUtf8(e.what());
        }
        try {
            const net::Headers headers{{"X-Session-Token", kSecretToken.toUtf8()}};
            const rest::RestResult r = rest::user_profile("UALICE", headers);
            texts << r.describe();
        } catch (const std::exception& e) {
            texts << QString::fromUtf8(e.what());
        }
        QVERIFY(!net::fetch_emoji("E1", dir.path(), kSecretToken));
        QVERIFY(!net::download_attachment("A1", dir.path(), kSecretToken));

        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts.first().startsWith("Upload failed: "), qPrintable(texts.first()));
        QCOMPARE(leaking(texts), QStringList());
    }

    // The login window shows what failed, never the password it sent; a successful login leaves the
    // issued token out of every line as well.
    void login_texts() {
        test::LogCapture log;
        LoginWindow w;
        w.email_entry->setText(dev::kDemoEmail);
        w.password_entry->setText(kSecretPassword);
        w.do_login();
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY2(w.status_label->text().startsWith("Login failed: "), qPrintable(w.status_label->text()));
        QVERIFY(server->requests().last().body.contains(kSecretPassword.toUtf8()));
        QStringList shown{w.status_label->text()};

        Endpoints ep = server->endpoints();
        ep.auth_api_base = "https://127.0.0.1:" + QString::number(closed_port()) + "/auth-api";
        set_endpoints_for_testing(ep);
        w.do_login();
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY2(w.status_label->text().startsWith("Error: "), qPrintable(w.status_label->text()));
        shown << w.status_label->text();

        set_endpoints_for_testing(server->endpoints());
        w.password_entry->setText(dev::kDemoPassword);
        w.do_login();
        QVERIFY(net::RequestRunner::wait_idle());
        const std::optional<SignedIn> session = w.take_session();
        QVERIFY(session);
        QVERIFY(session->token.contains(dev::kSecretMarker));
        shown << w.status_label->text();

        QCOMPARE(leaking(shown + log.lines()), QStringList());
    }

    // A refusal that echoes the password shows "***" in its place, and a line break in it as an escape.
    void echoed_password_is_left_out() {
        const QByteArray echoed =
            "{\"error\": \"no account with\\n" + kSecretPassword.toUtf8() + " as its password\"}";
        server->set_override("POST", "/auth-api/auth/session/login", test::answer(401, echoed), 1);
        LoginWindow w;
        w.email_entry->setText(dev::kDemoEmail);
        w.password_entry->setText(kSecretPassword);
        w.do_login();
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(w.status_label->text(), QString("Login failed: no account with\\n*** as its password"));
    }
};

PELCH_TEST_MAIN(TestSecrets)
#include "test_secrets.moc"
