// End to end on Wayland: the real program on Qt's wayland platform under a headless Weston compositor
// (no X server anywhere), with a stored session, against the devserver. It connects (the devserver
// records its Authenticate frame), and a message the devserver pushes is drawn: Weston's screenshot
// shows the author's name in the message view's colour where there was none before.

#include "dev_server.h"
#include "e2e_config.h"
#include "support/test_support.h"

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

#include <memory>

using namespace pelch;

namespace {

constexpr int kStepTimeoutMs = 20000;

bool is_cyan(QRgb c) {  // author names and the current list row
    return qRed(c) <= 90 && qGreen(c) >= 200 && qBlue(c) >= 200;
}

int count(const QImage& image, bool (*pred)(QRgb)) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (pred(image.pixel(x, y))) ++n;
    return n;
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

        dev::Options o;
        o.https_port = kE2eHttpsPort;
        o.wss_port = kE2eWssPort;
        server = test::start_devserver(o);
        QVERIFY2(server, "the devserver cannot listen on the end-to-end ports");
        server->set_ready_event(ready());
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
        QTRY_VERIFY2_WITH_TIMEOUT(output().contains("[WS] Servers: 1, Channels: 1"), qPrintable(output()),
                                  kStepTimeoutMs);

        // Drawn once the window shows the current channel in the list.
        QImage before;
        QTRY_VERIFY_WITH_TIMEOUT(
            (before = screenshot("before"), !before.isNull() && count(before, is_cyan) > 0), kStepTimeoutMs);
        const int cyan_before = count(before, is_cyan);

        server->push_frame(QJsonDocument(QJsonObject{{"type", "Message"},
                                                     {"_id", "MWAY1"},
                                                     {"channel", "CWAY"},
                                                     {"author", "UWAY"},
                                                     {"content", "Hello from a Wayland compositor"}})
                               .toJson(QJsonDocument::Compact));
        // "[Wanda]" in the author colour joins the list's current row.
        QImage after;
        QTRY_VERIFY_WITH_TIMEOUT((after = screenshot("after"), count(after, is_cyan) > cyan_before + 30),
                                 kStepTimeoutMs);
        QVERIFY2(!output().contains("[ERROR]"), qPrintable(output()));

        client.terminate();
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWaylandSession)
#include "test_wayland_session.moc"
