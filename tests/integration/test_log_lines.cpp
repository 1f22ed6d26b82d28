// What a hostile service sends into the log: refusals that echo the session token or run to
// megabytes, and event types that hold line breaks and terminal escapes. Every line keeps to one line
// of a bounded length, shows no secret and no raw control character.

#include "client/pelch_client.h"
#include "core/log_text.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QTest>

#include <memory>

using namespace pelch;

namespace {

const QString kToken = QStringLiteral("log-tok-%1").arg(dev::kSecretMarker);
// The fixed text of a line, the network text cut and the note of its size, with room to spare.
constexpr qsizetype kLongestLine = kLogTextChars + 100;

// The lines that break a rule, each with the rule it breaks.
QStringList offending(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) {
        if (line.contains(QLatin1String(dev::kSecretMarker))) out << "secret: " + line.left(200);
        if (line.size() > kLongestLine)
            out << QStringLiteral("%1 characters: ").arg(line.size()) + line.left(80);
        for (const QChar c : line) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control) {
                out << "control character: " + line.left(200).toHtmlEscaped();
                break;
            }
        }
    }
    return out;
}

}  // namespace

class TestLogLines : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        server->add_token(kToken);
        set_endpoints_for_testing(server->endpoints());
    }
    void cleanupTestCase() { server.reset(); }
    void init() {
        server->clear_overrides();
        server->clear_requests();
    }

    // A refused request logs the service's answer: the token it echoes is left out, a huge body is cut
    // with its size noted, and what would start a new line or move the cursor is written as an escape.
    void refusal_bodies_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line");
        QTest::newRow("echoes the token") << QByteArray("{\"error\": \"bad token " + kToken.toUtf8() + "\"}")
                                          << "[ERROR] delete failed: 403 {\"error\": \"bad token ***\"}";
        QTest::newRow("5 MB") << QByteArray(5 * 1024 * 1024, 'x')
                              << "[ERROR] delete failed: 403 " + QString(kLogTextChars, 'x') +
                                     QString::fromUtf8("\u2026 (5242880 characters)");
        QTest::newRow("a forged line and escapes")
            << QByteArray("no\n[Sent] x\x1b[2J\r\xc2\x9b")
            << "[ERROR] delete failed: 403 no\\n[Sent] x\\x1b[2J\\r\\x9b";
    }
    void refusal_bodies() {
        QFETCH(QByteArray, body);
        QFETCH(QString, line);
        server->set_override("DELETE", ".*", test::answer(403, body, "text/plain"));
        PelchClient client;
        client.session_token = kToken;
        test::set_current(client.directory, "c1");
        const test::LogCapture log;
        client._delete_message("m1");
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(log.lines(), QStringList{line});
        QCOMPARE(offending(log.lines()), QStringList());
    }

    // An event of an unknown type is logged by its type, which comes from the service.
    void event_type_cannot_forge_a_line() {
        Timing quick;
        quick.ws_stop_wait_ms = 300;
        set_timing_for_testing(quick);
        const test::LogCapture log;
        PelchWS ws(endpoints().ws_url, kToken, {}, [](bool) {});
        ws.start();
        QVERIFY(server->wait_for_sockets(1, 10000));
        server->push_frame("{\"type\": \"\\n[Sent] x\\u001b[2J\"}");
        server->push_frame(QByteArray("{\"type\": \"") + kToken.toUtf8() + QByteArray(6000, 'y') + "\"}");
        QVERIFY(log.wait_for("[WS] Event: ", 2, 10000));
        ws.stop();
        set_timing_for_testing(Timing{});

        QVERIFY(log.lines().contains("[WS] Event: \\n[Sent] x\\x1b[2J"));
        QCOMPARE(log.count_starting_with("[Sent]"), 0);
        QVERIFY(log.lines().contains("[WS] Event: ***" + QString(kLogTextChars - 3, 'y') +
                                     QString::fromUtf8("\u2026 (%1 characters)").arg(kToken.size() + 6000)));
        QCOMPARE(offending(log.lines()), QStringList());
    }
};

PELCH_TEST_GUILESS_MAIN(TestLogLines)
#include "test_log_lines.moc"
