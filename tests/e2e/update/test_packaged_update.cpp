// End to end: a copy of a packaged build in a temporary folder, started against the devserver, which
// offers a newer version. With a good signature the copy is replaced by the stand-in executable the
// server hands out, which is then started; with a tampered executable nothing is replaced and the
// client starts (it connects to the devserver's event socket).
//
// The program's settings are fixed when it is built, so it is a build of its own
// (pelch_client_packaged_e2e); see tests/update_tests.cmake.

#include "dev_server.h"
#include "packaged_e2e_config.h"
#include "support/stand_in.h"
#include "support/test_support.h"
#include "update_test_config.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

constexpr int kRunTimeoutMs = 60000;
const QByteArray kNotes = "Version 2.0\nSigned updates.";

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The signature of `data` announced as `version`, made by the signing script.
QByteArray signature_of(const QByteArray& data, const QString& version, const QString& dir) {
    write_file(dir + "/to-sign", data);
    QProcess p;
    p.start("sh", {kSignUpdateScript, kTestUpdateKey, dir + "/to-sign", version, dir + "/to-sign.sig"});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) qFatal("signing failed");
    return read_file(dir + "/to-sign.sig");
}

// The executable the server distributes: it records how many arguments it was started with.
const QByteArray kNewBinary = "#!/bin/sh\nprintf '%s' \"$#\" > \"$(dirname \"$0\")/started\"\n";

}  // namespace

class TestPackagedUpdate : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server_;
    std::unique_ptr<QTemporaryDir> tmp_;
    QString install_;
    QString exe_;
    QString home_;
    QString records_;
    QByteArray original_;
    QProcess program_;
    QString output_;

    // `display`: offscreen windows; without, the X11 platform with no X server to reach.
    void start_program(bool display = true) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home_);
        env.insert("TMPDIR", tmp_->filePath("tmp"));
        // Without one, the toolkit makes a runtime folder in TMPDIR, which the test checks for leftovers.
        const QString runtime = tmp_->filePath("runtime");
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("PATH", tmp_->filePath("bin") + ":/usr/bin:/bin");
        env.insert("QT_QPA_PLATFORM", display ? "offscreen" : "xcb");
        if (!display) {
            env.remove("DISPLAY");
            env.remove("WAYLAND_DISPLAY");
        }
        program_.setProcessEnvironment(env);
        program_.setProcessChannelMode(QProcess::MergedChannels);
        program_.start(exe_, {});
        QVERIFY(program_.waitForStarted());
    }

    QStringList lines() {
        output_ += QString::fromUtf8(program_.readAll());
        return output_.split('\n');
    }

private slots:
    void initTestCase() {
        dev::Options o;
        o.https_port = kPackagedHttpsPort;
        o.wss_port = kPackagedWssPort;
        server_ = test::start_devserver(o);
        QVERIFY2(server_, "the devserver cannot listen on its fixed ports");
        QFile packaged(kPackagedClient);
        QVERIFY(packaged.open(QIODevice::ReadOnly));
        original_ = packaged.readAll();
    }

    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        install_ = tmp_->filePath("install");
        exe_ = install_ + "/pelch_client";
        home_ = tmp_->filePath("home");
        records_ = tmp_->filePath("records");
        QVERIFY(QDir().mkpath(home_));
        QVERIFY(QDir().mkpath(tmp_->filePath("tmp")));
        test::write_recorder(tmp_->filePath("bin"), "zenity", records_);
        write_file(exe_, original_);
        QVERIFY(QFile::setPermissions(exe_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        server_->set_update_file("version.txt", "2.0\n");
        server_->set_update_file("update.txt", kNotes + "\n");
        server_->set_update_file("pelch_client", kNewBinary);
        server_->set_update_file("pelch_client.sig", signature_of(kNewBinary, "2.0", tmp_->path()));
        output_.clear();
    }

    void cleanup() {
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished();
        }
        server_->clear_inbound_frames();
        tmp_.reset();
    }

    void signed_update_replaces_program() {
        start_program();
        QVERIFY(program_.waitForFinished(kRunTimeoutMs));
        QCOMPARE(program_.exitCode(), 0);
        const QStringList out = lines();
        QVERIFY2(out.contains("[pelch-updater] Local: 0.0.0, Remote: 2.0"), qPrintable(output_));
        QVERIFY2(out.contains("[pelch-updater] Downloading new binary to " + exe_ + ".new..."),
                 qPrintable(output_));

        // Half a second after the program ended, the script has put the new one in its place and
        // started it without arguments.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(install_ + "/started"), 15000);
        QCOMPARE(read_file(install_ + "/started"), QByteArray("0"));
        QCOMPARE(read_file(exe_), kNewBinary);
        QVERIFY(!QFile::exists(exe_ + ".new"));
        QCOMPARE(read_file(home_ + "/.local/share/pelch_client/version.txt"), QByteArray("2.0"));

        // The download ran under the progress dialog, then the notes were shown.
        QCOMPARE(test::recorded_runs(records_, "zenity"), 2);
        QCOMPARE(test::recorded_args(records_, "zenity", 1).value(0), QString("--progress"));
        QCOMPARE(test::recorded_input(records_, "zenity", 1), QByteArray("# Downloading update...\n100\n"));
        QCOMPARE(test::recorded_args(records_, "zenity", 2),
                 (QStringList{"--info", "--title=Pelch Client Updated", "--no-markup", "--text",
                              QString::fromUtf8(kNotes)}));
    }

    void without_a_display_data() {
        QTest::addColumn<bool>("offered");
        QTest::newRow("a newer version offered") << true;
        QTest::newRow("none offered") << false;
    }

    // No display and no dialog program: the download's progress and the notes go to the terminal, and
    // the program ends on its own instead of in the toolkit; without an update it says why the client
    // cannot start.
    void without_a_display() {
        QFETCH(bool, offered);
        QVERIFY(QFile::remove(tmp_->filePath("bin/zenity")));
        if (!offered) server_->remove_update_file("version.txt");
        start_program(false);
        QVERIFY(program_.waitForFinished(kRunTimeoutMs));
        lines();
        QCOMPARE(program_.exitStatus(), QProcess::NormalExit);
        if (offered) {
            QCOMPARE(program_.exitCode(), 0);
            QVERIFY2(output_.contains("\r[0.0/0.0 MB] Downloading update...\n"), qPrintable(output_));
            // The notes come from the network: one line, their line breaks written as escapes.
            QVERIFY2(output_.contains("Update info: Version 2.0\\nSigned updates.\n"), qPrintable(output_));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(install_ + "/started"), 15000);
            QCOMPARE(read_file(exe_), kNewBinary);
        } else {
            QCOMPARE(program_.exitCode(), 1);
            QVERIFY2(lines().contains("[ERROR] no graphical display: the client's windows cannot open"),
                     qPrintable(output_));
            QCOMPARE(read_file(exe_), original_);
        }
    }

    void tampered_update_starts_client() {
        QByteArray tampered = kNewBinary;
        tampered.replace("started", "startex");
        server_->set_update_file("pelch_client", tampered);
        // A stored session, so that the client that starts connects to the devserver at once.
        write_file(home_ + "/.pelch_client/config.json",
                   QByteArray(R"({"token": ")") + dev::kDemoToken + R"(", "user_id": ")" + dev::kDemoUserId +
                       R"(", "username": ")" + dev::kDemoUsername + "\"}");
        start_program();

        const auto authenticate = [](const QByteArray& f) { return f.contains("\"Authenticate\""); };
        QVERIFY2(server_->wait_for_frame(authenticate, kRunTimeoutMs), qPrintable(lines().join('\n')));
        const QStringList out = lines();
        QVERIFY2(out.contains("[pelch-updater] Update signature check failed: " + server_->origin() +
                              "/updates/pelch_client"),
                 qPrintable(output_));
        QCOMPARE(program_.state(), QProcess::Running);
        QCOMPARE(read_file(exe_), original_);
        QVERIFY(!QFile::exists(exe_ + ".new"));
        QVERIFY(!QFile::exists(home_ + "/.local/share/pelch_client/version.txt"));
        QVERIFY(QDir(tmp_->filePath("tmp")).isEmpty());        // no replacement script
        QCOMPARE(test::recorded_runs(records_, "zenity"), 1);  // the progress only, no notes
    }
};

QTEST_GUILESS_MAIN(TestPackagedUpdate)
#include "test_packaged_update.moc"
