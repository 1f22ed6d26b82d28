// End to end on Wayland: the real program on Qt's wayland platform under a headless Weston compositor
// (no X server anywhere), with a stored session, against the devserver. It connects (the devserver
// records its Authenticate frame), and a message the devserver pushes is drawn: Weston's screenshot
// shows the author's name in the author colour beside the lists' current rows.

#include "dev_server.h"
#include "e2e_config.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace pelch;

namespace {

constexpr int kStepTimeoutMs = 20000;

bool is_cyan(QRgb c) {  // author names and the current list row
    return qRed(c) <= 90 && qGreen(c) >= 200 && qBlue(c) >= 200;
}

// Waits, processing events, until `condition` holds; false when `timeout_ms` of real time pass first.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = kStepTimeoutMs) {
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(100);
    }
    return true;
}

// Lines of text in the author colour: runs of pixel rows that hold some of it. The lists' current
// rows (server, channel) make two; each message drawn adds its author's name.
int cyan_lines(const QImage& image) {
    int lines = 0;
    bool in_line = false;
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            if (is_cyan(image.pixel(x, y))) ++n;
        if (n >= 2 && !in_line) ++lines;
        in_line = n >= 2;
    }
    return lines;
}

// One server with one channel that has no history: the view is empty until the pushed message.
QJsonObject ready() {
    return QJsonDocument::fromJson(R"({"type": "Ready",
      "users": [{"_id": "UDEMO", "username": "demo", "relationship": "User"},
                {"_id": "UWAY", "username": "wanda", "display_name": "Wanda"}],
      "servers": [{"_id": "SWAY", "name": "Wayland"}],
      "channels": [{"_id": "CWAY", "name": "general", "channel_type": "TextChannel", "server": "SWAY"}],
      "emojis": []})")
        .object();
}

}  // namespace

class TestWaylandSession : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString runtime, home, socket;
    QProcess weston, client;
    QString client_output;
    std::unique_ptr<dev::DevServer> server;

    QString output() {
        client_output += QString::fromUtf8(client.readAll());
        return client_output;
    }

    // Weston's own screenshot of everything it shows.
    QImage screenshot(const QString& name) {
        const QString shots = dir.filePath("shots-" + name);
        QDir().mkpath(shots);
        QProcess shooter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("WAYLAND_DISPLAY", socket);
        shooter.setProcessEnvironment(env);
        shooter.setWorkingDirectory(shots);
        shooter.start("weston-screenshooter", {});
        // Weston answers at its next repaint, which an idle screen may not have: try again then.
        if (!shooter.waitForFinished(2000)) {
            shooter.kill();
            shooter.waitForFinished();
            return {};
        }
        if (shooter.exitCode() != 0) return {};
        const QStringList files = QDir(shots).entryList({"*.png"});
        if (files.isEmpty()) return {};
        QImage image(shots + '/' + files.first());
        // Kept beside the test for a person to look at.
        image.save(QStringLiteral("wayland-%1.png").arg(name));
        return image.convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase() {
        for (const char* program : {"weston", "weston-screenshooter"})
            if (QStandardPaths::findExecutable(program).isEmpty()) QSKIP("weston is needed");
        QVERIFY(dir.isValid());
        runtime = dir.filePath("runtime");
        home = dir.filePath("home");
        QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(home + "/.pelch_client"));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        socket = QStringLiteral("pelch-test-%1").arg(QCoreApplication::applicationPid());

        // The devserver's threads first: under ThreadSanitizer no thread may start after a process has
        // been started.
        dev::Options o;
        o.https_port = kE2eHttpsPort;
        o.wss_port = kE2eWssPort;
        server = test::start_devserver(o);
        QVERIFY2(server, "the devserver cannot listen on the end-to-end ports");
        server->set_ready_event(ready());

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        weston.setProcessEnvironment(env);
        weston.setProcessChannelMode(QProcess::MergedChannels);
        // --debug offers the screenshot protocol.
        weston.start("weston", {"--backend=headless-backend.so", "--socket=" + socket, "--use-pixman",
                                "--debug", "--width=1280", "--height=800", "--idle-time=0"});
        QVERIFY(weston.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(runtime + '/' + socket), kStepTimeoutMs);
    }

    void cleanupTestCase() {
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(5000)) client.kill();
        }
        if (weston.state() != QProcess::NotRunning) {
            weston.terminate();
            if (!weston.waitForFinished(5000)) weston.kill();
        }
    }

    void pushed_message_is_drawn() {
        QFile config(home + "/.pelch_client/config.json");
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QByteArray(R"({"token": ")") + dev::kDemoToken + R"(", "user_id": ")" +
                     dev::kDemoUserId + R"(", "username": ")" + dev::kDemoUsername + "\"}");
        config.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("WAYLAND_DISPLAY", socket);
        env.insert("QT_QPA_PLATFORM", "wayland");
        env.remove("DISPLAY");  // nothing of X11 to fall back on
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(QString::fromUtf8(kE2eClient), {});
        QVERIFY(client.waitForStarted());

        // Connected: the devserver has its Authenticate frame, and the Ready has been applied.
        const auto auth = server->wait_for_frame(
            [](const QByteArray& f) {
                return QJsonDocument::fromJson(f).object().value("type") == "Authenticate";
            },
            kStepTimeoutMs);
        QVERIFY2(auth, qPrintable(output()));
        QCOMPARE(QJsonDocument::fromJson(*auth).object().value("token").toString(), QString(dev::kDemoToken));
        QVERIFY2(wait_until([&] { return output().contains("[WS] Servers: 1, Channels: 1"); }),
                 qPrintable(output()));

        // The channel's history has been asked for (it is empty), so that the message is the only one.
        QVERIFY(wait_until([&] {
            return test::request_lines(*server).contains(
                "GET /api/channels/CWAY/messages?limit=50&include_users=true");
        }));
        server->push_frame(QJsonDocument(QJsonObject{{"type", "Message"},
                                                     {"_id", "MWAY1"},
                                                     {"channel", "CWAY"},
                                                     {"author", "UWAY"},
                                                     {"content", "Hello from a Wayland compositor"}})
                               .toJson(QJsonDocument::Compact));
        // Screenshots only from here on: Weston may stop repainting for good when one is asked for
        // while the client is still bringing up its window.
        QTest::qWait(1500);
        // "[Wanda]" in the author colour joins the lists' current rows.
        QImage shot;
        QVERIFY2(wait_until([&] {
                     shot = screenshot("session");
                     return cyan_lines(shot) >= 3;
                 }),
                 qPrintable(output()));
        QVERIFY2(!output().contains("[ERROR]"), qPrintable(output()));

        client.terminate();
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWaylandSession)
#include "test_wayland_session.moc"
