// A server whose certificate is signed by another authority, has expired, or names another host is
// refused on every endpoint: REST, the event socket, the file server and the update server. Nothing
// reaches it, and the refusal shows in the log line of the operation that made the connection.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/file_transfer.h"
#include "net/pelch_ws.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "update/updater.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelch;

class TestTlsRefusals : public QObject {
    Q_OBJECT

private slots:
    void init() {
        Timing t;
        t.ws_reconnect_ms = 50;
        t.ws_stop_wait_ms = 300;
        set_timing_for_testing(t);
    }
    void cleanup() { set_timing_for_testing(Timing{}); }

    void every_endpoint_data() {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("reason");     // in the HTTP failure texts; empty: accepted
        QTest::addColumn<QString>("ws_reason");  // in the event socket's
        QTest::newRow("trusted (control)") << "server"
                                           << ""
                                           << "";
        QTest::newRow("another authority") << "other-ca"
                                           << "unable to get local issuer certificate"
                                           << "issuer certificate";
        QTest::newRow("expired") << "expired"
                                 << "certificate has expired"
                                 << "certificate has expired";
        QTest::newRow("another host") << "other-host"
                                      << "no alternative certificate subject name matches"
                                      << "host name did not match";
    }
    void every_endpoint() {
        QFETCH(QString, cert);
        QFETCH(QString, reason);
        QFETCH(QString, ws_reason);
        const bool refused = !reason.isEmpty();
        dev::Options options;
        options.cert_name = cert;
        auto server = test::start_devserver(options);
        QVERIFY(server);
        server->set_update_file("version.txt", "9.9.9\n");
        set_endpoints_for_testing(server->endpoints());
        test::TempHome home;
        test::LogCapture log;

        // REST: the profile's failure line.
        {
            PelchClient client;
            client.session_token = dev::kDemoToken;
            client._show_user_profile("UBOT");
            QVERIFY(net::RequestRunner::wait_idle());
        }
        // The file server: the upload's failure text, and a download that leaves nothing.
        QTemporaryDir files;
        const QString file = files.filePath("shot.png");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(6000, 'p'));
        }
        QString upload_error;
        try {
            net::upload_image(file, dev::kDemoToken);
        } catch (const std::exception& e) {
            upload_error = QString::fromUtf8(e.what());
        }
        const std::optional<QString> emoji = net::fetch_emoji("E1", files.path(), dev::kDemoToken);
        // The update server: the download's failure line (its version check logs no reason of its own).
        const bool downloaded =
            updater::download_file(server->origin() + "/updates/version.txt", files.filePath("dl"),
                                   [](const updater::UpdateProgress&) { return true; });
        const std::optional<QString> remote = updater::get_remote_version();
        // The event socket: the opening's failure line.
        {
            PelchWS ws(endpoints().ws_url, dev::kDemoToken, {}, [](bool) {});
            ws.start();
            if (refused)
                QVERIFY(log.wait_for("[WS] Error: ", 1, 10000));
            else
                QVERIFY(server->wait_for_sockets(1, 10000));
            ws.stop();
        }

        const QStringList lines = log.lines();
        if (!refused) {
            QVERIFY2(!lines.join('\n').contains("[ERROR]"), qPrintable(lines.join('\n')));
            QVERIFY2(upload_error.isEmpty(), qPrintable(upload_error));
            QCOMPARE(remote.value_or(QString()), QString("9.9.9"));
            QVERIFY(downloaded);
            return;
        }
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(server->open_socket_count(), 0);
        const QStringList profile = lines.filter("[ERROR] profile: ");
        QCOMPARE(profile.size(), 1);
        QVERIFY2(profile.first().contains(reason), qPrintable(profile.first()));
        QVERIFY2(upload_error.startsWith("Upload failed: ") && upload_error.contains(reason),
                 qPrintable(upload_error));
        QVERIFY(!emoji);
        QVERIFY(!downloaded);
        QVERIFY(!remote);
        const QStringList update = lines.filter("[pelch-updater] Download failed: ");
        QCOMPARE(update.size(), 1);
        QVERIFY2(update.first().contains(reason), qPrintable(update.first()));
        const QStringList ws = lines.filter("[WS] Error: ");
        QVERIFY2(ws.first().contains(ws_reason), qPrintable(ws.first()));
    }

    // The extra CA file adds its own certificates only: the system's authorities stay with the TLS
    // library, which looks one up when a chain needs it, instead of all being read in (hundreds of
    // files) before the first connection.
    void event_socket_extra_ca_adds_only_its_certificates() {
        const QString ca = endpoints().ca_bundle;
        QVERIFY(!ca.isEmpty());
        const QList<QSslCertificate> file = QSslCertificate::fromPath(ca);
        QVERIFY(!file.isEmpty());
        QCOMPARE(make_ssl_configuration(ca).caCertificates(), file);
        QCOMPARE(make_ssl_configuration(QString()).caCertificates(),
                 QSslConfiguration::defaultConfiguration().caCertificates());
    }
};

PELCH_TEST_MAIN(TestTlsRefusals)
#include "test_tls_refusals.moc"
