// A process killed at any moment while it writes the session file, a cached emoji, an attachment or
// the version file leaves each of them absent, as it was, or as it was to become: never torn.

#include "atomic_writer_content.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>

namespace {

constexpr int kKills = 300;
const QList<QByteArray> kFiles{"config.json", "emoji_E1.png", "att_A1.bin", "version"};

}  // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

private slots:
    void killed_writer_leaves_whole_files() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QRandomGenerator rng(QRandomGenerator::global()->generate());
        QHash<QByteArray, int> last_version;
        int changes = 0;  // files found in a newer version than after the kill before
        for (int kill = 0; kill < kKills; ++kill) {
            QProcess writer;
            writer.start(PELCH_ATOMIC_WRITER, {dir.path(), QString::number(kill * 100000 + 1)});
            QVERIFY2(writer.waitForStarted(10000), qPrintable(writer.errorString()));
            QVERIFY(writer.waitForReadyRead(10000));
            // Anywhere in the first few dozen writes, a few of them whole files and renames.
            QThread::usleep(rng.bounded(20000));
            QVERIFY(::kill(static_cast<pid_t>(writer.processId()), SIGKILL) == 0);
            QVERIFY(writer.waitForFinished(10000));
            // Killed, not ended by itself: it was still writing.
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

            for (const QByteArray& name : kFiles) {
                QFile f(dir.filePath(QString::fromLatin1(name)));
                if (!f.exists()) {
                    QVERIFY2(!last_version.contains(name), name.constData());  // once there, it stays
                    continue;
                }
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QByteArray data = f.readAll();
                const QList<QByteArray> head = data.left(data.indexOf('\n')).split(' ');
                const int version = head.value(1).toInt();
                QVERIFY2(head.value(0) == name && version > 0 &&
                             data == pelch::test::atomic_writer_content(name, version),
                         qPrintable(QStringLiteral("%1 torn after kill %2 (%3 bytes)")
                                        .arg(QString::fromLatin1(name))
                                        .arg(kill)
                                        .arg(data.size())));
                if (version != last_version.value(name)) ++changes;
                last_version[name] = version;
            }
        }
        // The kills fell among writes, not all before the first one ended (the sanitizer builds write
        // slower, so fewer files are replaced between two kills there).
        QVERIFY2(changes >= kKills / 10, qPrintable(QString::number(changes)));
        qInfo("%d kills, %d file versions replaced in between", kKills, changes);
    }
};

PELCH_TEST_GUILESS_MAIN(TestCrashSafety)
#include "test_crash_safety.moc"
