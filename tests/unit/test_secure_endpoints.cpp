// A build whose endpoint settings would talk in the clear is refused at start, with one line naming
// each such setting.

#include "core/log.h"
#include "core/settings.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QTest>

using namespace pelch;

namespace {

// The starting point in which every endpoint is acceptable, so that a row changing one field can
// cause only that field's problem. The values also cover a port, a path, a query and a scheme in
// capitals. api_base is built from web_origin here, and stays https when a row later replaces
// web_origin.
Endpoints secure() {
    Endpoints e;
    e.web_origin = "https://chat.example";
    e.api_base = e.web_origin + "/api";
    e.post_api_base = "https://post.example";
    e.auth_api_base = "https://auth.example:8443/x";
    e.cdn_base = "HTTPS://cdn.example";
    e.ws_url = "wss://chat.example/events?version=1&format=json";
    e.update_base_url = "https://updates.example";
    return e;
}

}  // namespace

// Each row changes at most one endpoint, then checks the list of problems and the decision at
// start, which must agree with each other.
class TestSecureEndpoints : public QObject {
    Q_OBJECT

private slots:
    void insecure_settings_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("problem");  // empty: accepted
        // An empty setting name matches none of the assignments in the test, so this row checks
        // secure() as it stands.
        QTest::newRow("all TLS") << ""
                                 << ""
                                 << "";
        QTest::newRow("plain HTTP origin")
            << "WEB_ORIGIN"
            << "http://chat.example"
            << "WEB_ORIGIN must be a https:// URL, not \"http://chat.example\"";
        QTest::newRow("plain HTTP post host")
            << "POST_API_BASE"
            << "http://post.example"
            << "POST_API_BASE must be a https:// URL, not \"http://post.example\"";
        QTest::newRow("plain HTTP login host")
            << "AUTH_API_BASE"
            << "http://auth.example"
            << "AUTH_API_BASE must be a https:// URL, not \"http://auth.example\"";
        QTest::newRow("plain HTTP file server")
            << "CDN_BASE"
            << "http://cdn.example"
            << "CDN_BASE must be a https:// URL, not \"http://cdn.example\"";
        QTest::newRow("plain HTTP update server")
            << "BASE_URL"
            << "http://updates.example"
            << "BASE_URL must be a https:// URL, not \"http://updates.example\"";
        QTest::newRow("plain WebSocket") << "WS_URL"
                                         << "ws://chat.example/events"
                                         << "WS_URL must be a wss:// URL, not \"ws://chat.example/events\"";
        // TLS alone is not enough: the socket setting takes only its own scheme, so https is
        // refused there.
        QTest::newRow("HTTPS for the socket")
            << "WS_URL"
            << "https://chat.example/events"
            << "WS_URL must be a wss:// URL, not \"https://chat.example/events\"";
        QTest::newRow("empty") << "CDN_BASE"
                               << ""
                               << "CDN_BASE must be a https:// URL, not \"\"";
        // The right scheme with nothing behind it is refused, so the check looks past the prefix.
        QTest::newRow("no host") << "WEB_ORIGIN"
                                 << "https://"
                                 << "WEB_ORIGIN must be a https:// URL, not \"https://\"";
        // Schemes are compared without regard to case, as for the file server in secure().
        QTest::newRow("scheme in capitals") << "WS_URL"
                                            << "WSS://chat.example/events"
                                            << "";
    }
    void insecure_settings() {
        QFETCH(QString, setting);
        QFETCH(QString, value);
        QFETCH(QString, problem);
        Endpoints e = secure();
        if (setting == "WEB_ORIGIN") e.web_origin = value;
        if (setting == "POST_API_BASE") e.post_api_base = value;
        if (setting == "AUTH_API_BASE") e.auth_api_base = value;
        if (setting == "CDN_BASE") e.cdn_base = value;
        if (setting == "BASE_URL") e.update_base_url = value;
        if (setting == "WS_URL") e.ws_url = value;

        // The whole list is compared, so a second, unexpected problem fails the row as well.
        QCOMPARE(insecure_endpoints(e), problem.isEmpty() ? QStringList() : QStringList{problem});

        // Capturing starts after the direct call above, so the lines counted below come from the
        // start check alone.
        test::LogCapture log;
        QCOMPARE(endpoints_allowed_at_start(e, true), problem.isEmpty());
        QCOMPARE(log.lines(),
                 problem.isEmpty() ? QStringList() : QStringList{"[ERROR] Refusing to start: " + problem});
        // Without the requirement (developer and test builds) nothing is checked or logged.
        QVERIFY(endpoints_allowed_at_start(e, false));
        // The capture still holds the first call's line, if there was one. An unchanged count
        // shows that the second call added nothing.
        QCOMPARE(log.lines().size(), problem.isEmpty() ? 0 : 1);
    }

    void every_setting_named() {
        Endpoints e;  // all empty
        // secure() fills seven fields but six lines come back: api_base gets no line of its own,
        // being derived from the web origin.
        QCOMPARE(insecure_endpoints(e).size(), 6);
    }
};

PELCH_TEST_GUILESS_MAIN(TestSecureEndpoints)
#include "test_secure_endpoints.moc"
