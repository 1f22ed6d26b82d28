// The update's displays where no window can be opened: progress lines on the terminal and the notes
// as a printed line.

#include "support/stand_in.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "update/progress_display.h"
#include "update/updater.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>
#include <cstdio>

using namespace pelch;
using namespace pelch::updater;

namespace {

// What the program writes to its standard output while `fn` runs.
template <typename Fn>
QByteArray stdout_of(Fn fn) {
    QTemporaryFile file;
    if (!file.open()) qFatal("no temporary file");
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(file.handle(), 1);
    fn();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    file.seek(0);
    return file.readAll();
}

UpdateTask reporting(const QList<UpdateProgress>& reports) {
    return [reports](const ProgressCallback& report) {
        for (const UpdateProgress& p : reports)
            if (!report(p)) return false;
        return true;
    };
}

}  // namespace

class TestUpdateTerminal : public QObject {
    Q_OBJECT

    QTemporaryDir empty_;

private slots:
    void text_display_data() {
        QTest::addColumn<QList<UpdateProgress>>("reports");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("two reports on one line")
            << QList<UpdateProgress>{{1572864, 3145728, kProgressText}, {3145728, 3145728, kProgressText}}
            << QByteArray("\r[1.5/3.0 MB] Downloading update...\r[3.0/3.0 MB] Downloading update...\n");
        QTest::newRow("no length announced: only the line feed")
            << QList<UpdateProgress>{} << QByteArray("\n");
    }

    // With neither dialog program and no GUI application, progress goes to the terminal.
    void text_display() {
        QFETCH(QList<UpdateProgress>, reports);
        QFETCH(QByteArray, output);
        test::ScopedEnv path("PATH", empty_.path().toUtf8());
        bool ok = false;
        QCOMPARE(stdout_of([&] { ok = run_with_progress(reporting(reports)); }), output);
        QVERIFY(ok);
    }

    // The notes come from the network: printed as one line, their line breaks written as escapes.
    void notes_printed() {
        test::ScopedEnv path("PATH", empty_.path().toUtf8());
        test::LogCapture log;
        show_update_info("New:\n- faster");
        show_update_info(QString());
        QCOMPARE(log.lines(), QStringList{"Update info: New:\\n- faster"});
    }
};

PELCH_TEST_GUILESS_MAIN(TestUpdateTerminal)
#include "test_update_terminal.moc"
