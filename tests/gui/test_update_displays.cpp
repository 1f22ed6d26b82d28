// The update's displays: the dialog programs (stand-ins on PATH that record their arguments and
// input), the progress window and the notes window.

#include "support/stand_in.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "update/progress_display.h"
#include "update/progress_window.h"
#include "update/update_notes.h"
#include "update/updater.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

using namespace pelch;
using namespace pelch::updater;

namespace {

// This stands at 65536 * 100 / 1000000 = 6.55 percent, which the dialog rows expect as 6: the
// fraction is dropped, not rounded up to 7.
const UpdateProgress kFirst{65536, 1000000, kProgressText};
const UpdateProgress kLast{1000000, 1000000, kProgressText};
const QString kNotes = "Version 2.0\n\n- <b>not bold</b> & \"quoted\"\n- a second line";

// Delivers these reports in order; fails at the first one the display refuses.
UpdateTask reporting(const QList<UpdateProgress>& reports, int* runs) {
    // The list is copied into the task, which outlives this call; `runs` is a bare pointer, so the
    // caller's counter must live until the task has finished.
    return [reports, runs](const ProgressCallback& report) {
        ++*runs;
        for (const UpdateProgress& p : reports)
            if (!report(p)) return false;
        return true;
    };
}

// Reports until the display refuses one (true), or gives up after a while (false).
bool reports_until_refused(const ProgressCallback& report) {
    // The limit of 20 seconds turns a display that keeps accepting into a failed test instead of
    // an endless loop. It is looked at between reports, so it does not cut short a report that
    // blocks.
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired())
        if (!report(kFirst)) return true;
    return false;
}

template <typename W>
W* top_level() {
    // Hidden windows are found too, so a caller that needs one on the screen must check that
    // itself. Call it on the GUI thread.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* found = dynamic_cast<W*>(w)) return found;
    return nullptr;
}

}  // namespace

class TestUpdateDisplays : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<test::ScopedEnv> path_;
    QString bin_;
    QString records_;

    // Puts a stand-in for `name` on PATH: "recorder", "unstartable", or nothing for "".
    void install(const QString& name, const QString& kind) {
        // Any other kind writes nothing, so a misspelt one acts like "" and leaves the program
        // missing from PATH.
        if (kind == "recorder") test::write_recorder(bin_, name, records_);
        if (kind == "unstartable") test::write_unstartable(bin_, name);
    }

private slots:
    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        bin_ = tmp_->filePath("bin");
        records_ = tmp_->filePath("records");
        QDir().mkpath(bin_);
        // Only the stand-ins: whatever the machine has installed plays no part.
        path_ = std::make_unique<test::ScopedEnv>("PATH", bin_.toUtf8());
    }

    void cleanup() {
        // PATH is let go before the directory it names is deleted.
        path_.reset();
        tmp_.reset();
    }

    void dialog_progress_data() {
        QTest::addColumn<QString>("zenity");
        QTest::addColumn<QString>("kdialog");
        QTest::addColumn<QString>("shown_by");  // empty: the task did not run
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        const QStringList zenity_args = {"--progress",
                                         "--title=Pelch Client Update",
                                         "--text=Downloading update...",
                                         "--percentage=0",
                                         "--auto-close",
                                         "--auto-kill"};
        // zenity gets the text line before the number in each report: 6 for kFirst, then 100 for
        // kLast.
        const QByteArray zenity_input = "# Downloading update...\n6\n# Downloading update...\n100\n";
        QTest::newRow("zenity") << "recorder"
                                << ""
                                << "zenity" << zenity_args << zenity_input;
        QTest::newRow("both: zenity") << "recorder"
                                      << "recorder"
                                      << "zenity" << zenity_args << zenity_input;
        // The same two reports with number and text swapped. The 100 in the arguments is the bar's
        // maximum, so the numbers on its input are percentages too.
        QTest::newRow("only kdialog, percentage first")
            << ""
            << "recorder"
            << "kdialog"
            << QStringList{"--title=Pelch Client Update", "--progressbar", "Downloading update...", "100"}
            << QByteArray("6\n# Downloading update...\n100\n# Downloading update...\n");
        // A zenity that is found but fails to start ends the display: kdialog stays unused, no
        // window steps in, and the task does not run, so run_with_progress returns false.
        QTest::newRow("zenity that cannot start is not replaced") << "unstartable"
                                                                  << "recorder"
                                                                  << "" << QStringList() << QByteArray();
    }

    void dialog_progress() {
        QFETCH(QString, zenity);
        QFETCH(QString, kdialog);
        QFETCH(QString, shown_by);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        install("zenity", zenity);
        install("kdialog", kdialog);
        int runs = 0;
        const bool ok = run_with_progress(reporting({kFirst, kLast}, &runs));
        QCOMPARE(ok, !shown_by.isEmpty());
        QCOMPARE(runs, shown_by.isEmpty() ? 0 : 1);
        for (const QString& program : {QString("zenity"), QString("kdialog")})
            QCOMPARE(test::recorded_runs(records_, program), program == shown_by ? 1 : 0);
        if (shown_by.isEmpty()) return;
        QCOMPARE(test::recorded_args(records_, shown_by), args);
        QCOMPARE(test::recorded_input(records_, shown_by), input);
    }

    // A dialog that has gone away takes no more reports, and the task stops.
    void dialog_gone_stops_task() {
        // This zenity exits without reading its input. Reports may still be accepted until the
        // exit is noticed, so the task goes on until one is refused instead of expecting that of
        // the first.
        test::write_script(bin_ + "/zenity", "#!/bin/sh\nexit 0\n");
        bool refused = false;
        const bool ok = run_with_progress([&](const ProgressCallback& report) {
            refused = reports_until_refused(report);
            return !refused;
        });
        QVERIFY(refused);
        QVERIFY(!ok);
    }

    void progress_window_shows_reports() {
        ProgressWindow w;
        QCOMPARE(w.windowTitle(), QString("Pelch Client Update"));
        QCOMPARE(w.minimumSize(), QSize(400, 120));
        QCOMPARE(w.maximumSize(), QSize(400, 120));
        QCOMPARE(w.text_label()->text(), QString("Initializing..."));
        QCOMPARE(w.size_label()->text(), QString());
        QCOMPARE(w.bar()->width(), 350);
        // Sizes are shown in units of 1048576 bytes with one decimal: 1572864 / 1048576 = 1.5 and
        // 3145728 / 1048576 = 3.0. The bar itself counts bytes, not percent.
        w.apply({1572864, 3145728, kProgressText});
        QCOMPARE(w.text_label()->text(), QString("Downloading update..."));
        QCOMPARE(w.size_label()->text(), QString("1.5 MB / 3.0 MB"));
        QCOMPARE(w.bar()->maximum(), 3145728);
        QCOMPARE(w.bar()->value(), 1572864);
    }

    // Without a dialog program: the window, with the task on a thread of its own; the window is gone
    // once the display returns.
    void window_runs_task() {
        QThread* task_thread = nullptr;
        QString shown_text;
        // PATH names an empty directory here, so no dialog program is found and the window is
        // used. The task sets `task_thread` on its own thread; the test reads it after
        // run_with_progress has returned.
        const bool ok = run_with_progress([&](const ProgressCallback& report) {
            task_thread = QThread::currentThread();
            return report(kFirst) && report(kLast);
        });
        QVERIFY(ok);
        QVERIFY(task_thread != nullptr);
        QVERIFY(task_thread != QThread::currentThread());
        QCOMPARE(top_level<ProgressWindow>(), nullptr);
    }

    void closing_window_stops_task() {
        bool refused = false;
        const bool ok = _show_progress_window([&](const ProgressCallback& report) {
            if (!report(kFirst)) return false;
            // Widgets may be touched on the GUI thread alone and the task runs on another, so the
            // close is queued to qApp's thread. Reports sent before it is handled may still be
            // accepted, hence the loop that follows.
            QMetaObject::invokeMethod(qApp, [] {
                if (ProgressWindow* w = top_level<ProgressWindow>()) w->close();
            });
            refused = reports_until_refused(report);
            return !refused;
        });
        QVERIFY(refused);
        QVERIFY(!ok);
        QCOMPARE(top_level<ProgressWindow>(), nullptr);
    }

    void notes_dialog_data() {
        QTest::addColumn<QString>("zenity");
        QTest::addColumn<QString>("kdialog");
        QTest::addColumn<QString>("shown_by");
        QTest::addColumn<QString>("notes");
        const QString plain = "Version 2.0\n\n- faster start\n- a second line";
        const QString hostile =
            "<span style=\"color:red\">Security alert</span>\n<a href=\"https://example.test/x\">fix</a> & "
            "more";
        for (const auto& [name, notes] :
             {std::pair{"plain", plain}, {"markup", kNotes}, {"hostile", hostile}}) {
            QTest::addRow("zenity, %s", name) << "recorder"
                                              << ""
                                              << "zenity" << notes;
            QTest::addRow("both: zenity, %s", name) << "recorder"
                                                    << "recorder"
                                                    << "zenity" << notes;
            QTest::addRow("only kdialog, %s", name) << ""
                                                    << "recorder"
                                                    << "kdialog" << notes;
            // Unlike the progress display, the notes move on to kdialog when zenity is found but
            // cannot start.
            QTest::addRow("zenity cannot start: kdialog, %s", name) << "unstartable"
                                                                    << "recorder"
                                                                    << "kdialog" << notes;
        }
    }

    // The notes reach the dialog as one argument that it shows as written: zenity is told not to read
    // markup; kdialog, which has no such switch, gets notes that look like markup escaped.
    void notes_dialog() {
        QFETCH(QString, zenity);
        QFETCH(QString, kdialog);
        QFETCH(QString, shown_by);
        QFETCH(QString, notes);
        install("zenity", zenity);
        install("kdialog", kdialog);
        show_update_info(notes);
        for (const QString& program : {QString("zenity"), QString("kdialog")})
            QCOMPARE(test::recorded_runs(records_, program), program == shown_by ? 1 : 0);
        const QStringList args = test::recorded_args(records_, shown_by);
        if (shown_by == "zenity") {
            QCOMPARE(args,
                     (QStringList{"--info", "--title=Pelch Client Updated", "--no-markup", "--text", notes}));
            return;
        }
        QCOMPARE(args.size(), 4);
        QCOMPARE(args[0], QString("--msgbox"));
        QCOMPARE(args.mid(2), (QStringList{"--title", "Pelch Client Updated"}));
        // Qt looks for a tag before the first line break. The hostile notes open with one and
        // count as rich text; kNotes has its bold tag on the third line, so it counts as plain and
        // must arrive unchanged.
        if (!Qt::mightBeRichText(notes)) {
            QCOMPARE(args[1], notes);  // plain notes go unchanged
            return;
        }
        QVERIFY2(!args[1].contains("<span") && !args[1].contains("<a ") && !args[1].contains("<b>"),
                 qPrintable(args[1]));
        // Rendering the argument as rich text must give the notes back, line breaks and ampersand
        // included. HTML turns bare newlines into spaces, so escaping the angle brackets alone
        // would not pass.
        QTextDocument shown;
        shown.setHtml(args[1]);
        QCOMPARE(shown.toPlainText(), notes);
    }

    void empty_notes_show_nothing() {
        install("zenity", "recorder");
        show_update_info(QString());
        QCOMPARE(test::recorded_runs(records_, "zenity"), 0);
    }

    // Without a dialog program: the notes window, as plain read-only text, until OK closes it.
    void notes_window() {
        QString title, text;
        bool read_only = false;
        QTimer poll;
        poll.setInterval(10);
        // show_update_info returns after the window has closed, so the window has to be read and
        // clicked from inside its event loop; the timer, started beforehand, does that.
        connect(&poll, &QTimer::timeout, this, [&] {
            NotesWindow* w = top_level<NotesWindow>();
            // The window may exist before it is shown; the next tick then tries again.
            if (!w || !w->isVisible()) return;
            // Stopped before the click, so that no later tick finds the window still there and
            // clicks twice.
            poll.stop();
            title = w->windowTitle();
            text = w->text_view()->toPlainText();
            read_only = w->text_view()->isReadOnly();
            QTest::mouseClick(w->ok_button(), Qt::LeftButton);
        });
        poll.start();
        show_update_info(kNotes);
        QCOMPARE(title, QString("Pelch Client Updated"));
        QCOMPARE(text, kNotes);
        QVERIFY(read_only);
        QCOMPARE(top_level<NotesWindow>(), nullptr);
    }
};

PELCH_TEST_MAIN(TestUpdateDisplays)
#include "test_update_displays.moc"
