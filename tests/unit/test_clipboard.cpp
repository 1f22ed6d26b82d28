// Clipboard reading through stand-in clipboard programs put alone on PATH: which programs run, with
// which arguments and in which order, what counts as a failure, the decoding of text and the files that
// images are saved to. One case needs a real X server: the program's own clipboard (registered under
// xvfb-run as well; skipped elsewhere).

#include "desktop/clipboard.h"
#include "support/stand_in.h"
#include "support/test_main.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>

using namespace pelch;

namespace {

// Runs the clipboard readers against small shell scripts that take the place of xclip, wl-paste
// and xsel. A row names the behaviour of each program; install() turns it into scripts and data
// files in a temporary directory, the reader under test starts the scripts, and each script logs
// its call before it acts. The tests then compare the result with the bytes in blobs() and the log
// with these constants, which must match the logged command lines exactly. init() has to point
// PATH at the scripts before a reader runs, and the last test bypasses them by owning the
// clipboard itself.
const QString kPngArgs = "xclip -selection clipboard -t image/png -o";
const QString kWlPngArgs = "wl-paste --type image/png";
const QString kJpegArgs = "xclip -selection clipboard -t image/jpeg -o";
const QString kTextArgs = "xclip -selection clipboard -o";
// Called without arguments, so its log line is the bare program name with no space after it.
const QString kWlTextArgs = "wl-paste";
const QString kXselArgs = "xsel --clipboard --output";

// Bytes the stand-ins can print, by name.
const QHash<QString, QByteArray>& blobs() {
    // Built once and shared, so the returned reference stays valid. The PNG and JPEG entries pass
    // a length because they contain zero bytes, at which the constructor would otherwise stop. The
    // bad_utf8 literal is split in two because a hex escape takes in every hex digit that follows:
    // "\xFFb" would be read as one escape.
    static const QHash<QString, QByteArray> b{
        {"png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-rest-of-a-png", 26)},
        {"jpeg", QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0-rest", 16)},
        {"gif", QByteArray("GIF89a\x01\0\x01\0-rest")},
        {"bmp", QByteArray("BM\x3a\0\0\0\0\0-rest")},
        {"short_png", QByteArray("\x89PN")},
        {"text", QByteArray("caf\xC3\xA9 line\nsecond\n")},
        {"other_text", QByteArray("from the next program")},
        {"bad_utf8", QByteArray("a\xFF"
                                "b\xE2\x82")},
        {"bom", QByteArray("\xEF\xBB\xBFhi")},
    };
    return b;
}

}  // namespace

// The two pointers are set only between init() and cleanup(). The path helpers and install()
// dereference dir, so they can be used only from within a test.
class TestClipboard : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after dir, so it is also destroyed before it if cleanup() has not run.
    std::unique_ptr<test::ScopedEnv> path;

    QString bin() const { return dir->filePath("bin"); }
    QString runs_log() const { return dir->filePath("runs.log"); }
    QString hung_pid_file() const { return dir->filePath("hung.pid"); }

    // One stand-in program per name in `setup`, each entry "program target behaviour": for the clipboard
    // target its arguments name ("image/png", "image/jpeg", or "text" when they name none) it prints a
    // blob ("out:png"), prints nothing ("empty"), fails ("fail"), prints a blob and fails
    // ("fail-after:png"), writes to its error output first ("noisy:text") or never ends ("hang").
    // "program * unstartable" installs a program that cannot start. Targets not named fail, as for a
    // clipboard without that type. Every run appends "program args" to the run log.
    void install(const QStringList& setup) {
        QDir().mkpath(bin());
        // Entries for the same program are gathered first, since each program has a single script
        // file. "xclip image/png fail" and "xclip image/jpeg out:jpeg" become two branches of one
        // xclip script.
        QHash<QString, QByteArray> branches;  // program -> case branches
        for (const QString& entry : setup) {
            const QStringList parts = entry.split(' ');
            // Entries are split at single spaces, so no part may contain one.
            QVERIFY2(parts.size() == 3, qPrintable(entry));
            const QString& program = parts[0];
            const QString& target = parts[1];
            const QString& how = parts[2];
            // Such a program gets no script and leaves no line in the run log, which is why the
            // rows do not expect a run of it.
            if (how == "unstartable") {
                test::write_unstartable(bin(), program);
                continue;
            }
            // Everything after the first colon: "out:png" gives "png", while "fail" has no colon
            // and gives an empty name, for which no file is written.
            const QString blob = how.section(':', 1);
            const QByteArray blob_file = ("'" + dir->filePath("blob-" + blob) + "'").toUtf8();
            if (!blob.isEmpty()) {
                QVERIFY2(blobs().contains(blob), qPrintable(blob));
                QFile f(dir->filePath("blob-" + blob));
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(blobs()[blob]);
            }
            QByteArray action;
            if (how.startsWith("out:")) {
                action = "cat " + blob_file + "; exit 0";
            } else if (how.startsWith("fail-after:")) {
                // Prints the whole blob before failing, so only the exit status tells it from a
                // good answer.
                action = "cat " + blob_file + "; exit 3";
            } else if (how.startsWith("noisy:")) {
                action = "echo noise >&2; cat " + blob_file + "; exit 0";
            } else if (how == "empty") {
                action = "exit 0";
            } else if (how == "fail") {
                action = "exit 1";
            } else if (how == "hang") {
                // exec replaces the shell with sleep under the same process id. The number written
                // to the file therefore names the process that hangs, and stopping it leaves no
                // child behind.
                action = "echo $$ > '" + hung_pid_file().toUtf8() + "'; exec sleep 30";
            } else {
                QFAIL(qPrintable("unknown behaviour " + how));
            }
            // For "xclip text fail" this adds the line "  text) exit 1 ;;".
            branches[program] += "  " + target.toUtf8() + ") " + action + " ;;\n";
        }
        for (auto it = branches.begin(); it != branches.end(); ++it) {
            const QString script = QStringLiteral(R"(#!/bin/sh
PATH=/usr/bin:/bin
echo "%1${*:+ $*}" >> '%2'
case "$*" in
  *image/png*) target=image/png ;;
  *image/jpeg*) target=image/jpeg ;;
  *) target=text ;;
esac
case $target in
%3esac
exit 1
)")
                                       .arg(it.key(), runs_log(), QString::fromUtf8(it.value()));
            test::write_script(bin() + '/' + it.key(), script.toUtf8());
        }
    }

    QStringList runs() const {
        QFile f(runs_log());
        // No log means that no program ran, which is the expected result where none is installed.
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out = QString::fromUtf8(f.readAll()).split('\n');
        // The log ends in a newline, so the split leaves an empty last element.
        out.removeAll(QString());
        return out;
    }

    // A program that ran into its time-out has been stopped, not left running.
    void verify_hung_program_stopped() {
        QFile f(hung_pid_file());
        if (!f.open(QIODevice::ReadOnly)) return;  // nothing hung in this case
        const pid_t pid = f.readAll().trimmed().toInt();
        // An empty or unreadable number gives 0, and kill() with 0 would address the whole process
        // group of the test.
        QVERIFY(pid > 0);
        // Signal 0 sends nothing and only asks whether the process exists. A stopped child that
        // nobody has waited for still counts as existing, so this also requires the reader to have
        // collected it.
        QVERIFY2(::kill(pid, 0) == -1 && errno == ESRCH, "the hung program still runs");
    }

private slots:
    // Qt Test calls this before every row, not just once per test, so each row starts with an
    // empty log and no programs.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        QVERIFY(QDir().mkpath(bin()));
        // Only the stand-ins: the machine's own clipboard programs must not answer.
        path = std::make_unique<test::ScopedEnv>("PATH", bin().toUtf8());
    }

    void cleanup() {
        // PATH is put back before the directory it points to is deleted.
        path.reset();
        dir.reset();
    }

    void text_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("expected_runs");
        QTest::addColumn<QString>("expected");

        const QString text = QString::fromUtf8("caf\u00e9 line\nsecond\n");
        // The two programs print different texts, so the result shows whose answer was used.
        QTest::newRow("xclip answers first") << QStringList{"xclip text out:text", "xsel text out:other_text"}
                                             << QStringList{kTextArgs} << text;
        // A failure and an empty answer with status 0 both lead on to the next program.
        QTest::newRow("xclip with an empty clipboard: wl-paste, then xsel")
            << QStringList{"xclip text fail", "wl-paste text empty", "xsel text out:text"}
            << QStringList{kTextArgs, kWlTextArgs, kXselArgs} << text;
        QTest::newRow("empty output is passed over")
            << QStringList{"xclip text empty", "wl-paste text out:other_text"}
            << QStringList{kTextArgs, kWlTextArgs} << "from the next program";
        // The full text was printed, but with status 3, so it is dropped. wl-paste is not
        // installed here and leaves no line between the two expected runs.
        QTest::newRow("output with a failure status is a failure")
            << QStringList{"xclip text fail-after:text", "xsel text out:other_text"}
            << QStringList{kTextArgs, kXselArgs} << "from the next program";
        QTest::newRow("only xsel installed")
            << QStringList{"xsel text out:text"} << QStringList{kXselArgs} << text;
        QTest::newRow("xclip cannot start") << QStringList{"xclip * unstartable", "wl-paste text out:text"}
                                            << QStringList{kWlTextArgs} << text;
        // The hanging run is still in the log. The reader has to give up on it and go on to
        // wl-paste.
        QTest::newRow("a hanging xclip is stopped at its time-out")
            << QStringList{"xclip text hang", "wl-paste text out:text"} << QStringList{kTextArgs, kWlTextArgs}
            << text;
        QTest::newRow("error output is not text")
            << QStringList{"xclip text noisy:text"} << QStringList{kTextArgs} << text;
        // The bytes are a, FF, b, E2, 82. FF gives one replacement character, and the cut-off
        // sequence E2 82 gives two, not one for the pair.
        QTest::newRow("undecodable bytes become U+FFFD, one each")
            << QStringList{"xclip text out:bad_utf8"} << QStringList{kTextArgs}
            << QString::fromUtf8("a\uFFFDb\uFFFD\uFFFD");
        // The mark is kept, so the result is three characters long: U+FEFF, h and i.
        QTest::newRow("a byte-order mark is a character")
            << QStringList{"xclip text out:bom"} << QStringList{kTextArgs} << QChar(0xFEFF) + QString("hi");
        QTest::newRow("every program fails")
            << QStringList{"xclip text fail", "wl-paste text fail", "xsel text empty"}
            << QStringList{kTextArgs, kWlTextArgs, kXselArgs} << "";
        QTest::newRow("none installed") << QStringList{} << QStringList{} << "";
    }

    void text() {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, expected_runs);
        QFETCH(QString, expected);
        install(setup);

        const QString got = desktop::get_clipboard_text();
        QCOMPARE(got, expected);
        // QCOMPARE treats a null and an empty string as equal, so this alone checks that "no text"
        // is an empty string and not a null one.
        QVERIFY(!got.isNull());
        QCOMPARE(runs(), expected_runs);
        verify_hung_program_stopped();
    }

    // The order under test is xclip for PNG, wl-paste for PNG, then xclip for JPEG; no row expects
    // a call of xsel.
    void image_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("expected_runs");
        QTest::addColumn<QString>("expected_name");  // "" = absent
        QTest::addColumn<QString>("expected_blob");

        // wl-paste would deliver a GIF, so both the file name and the bytes show that the first
        // answer was taken.
        QTest::newRow("PNG from xclip")
            << QStringList{"xclip image/png out:png", "wl-paste image/png out:gif"} << QStringList{kPngArgs}
            << "clip_paste.png"
            << "png";
        QTest::newRow("xclip without PNG: wl-paste")
            << QStringList{"xclip image/png fail", "wl-paste image/png out:png"}
            << QStringList{kPngArgs, kWlPngArgs} << "clip_paste.png"
            << "png";
        QTest::newRow("JPEG through the third command")
            << QStringList{"xclip image/png fail", "xclip image/jpeg out:jpeg"}
            << QStringList{kPngArgs, kJpegArgs} << "clip_paste.jpg"
            << "jpeg";
        // The suffix follows the bytes received and not the type asked for: a PNG was requested,
        // but GIF data came and is stored as .jpg.
        QTest::newRow("GIF is saved as .jpg")
            << QStringList{"xclip image/png out:gif"} << QStringList{kPngArgs} << "clip_paste.jpg"
            << "gif";
        // Both bitmaps come with status 0, so it is their content that gets them rejected.
        QTest::newRow("a BM bitmap is ignored and the next command tried")
            << QStringList{"xclip image/png out:bmp", "wl-paste image/png out:bmp",
                           "xclip image/jpeg out:jpeg"}
            << QStringList{kPngArgs, kWlPngArgs, kJpegArgs} << "clip_paste.jpg"
            << "jpeg";
        // The blob has only the first three bytes of the eight-byte PNG signature.
        QTest::newRow("a cut-off PNG signature is no image")
            << QStringList{"xclip image/png out:short_png", "wl-paste image/png out:png"}
            << QStringList{kPngArgs, kWlPngArgs} << "clip_paste.png"
            << "png";
        QTest::newRow("PNG output with a failure status is a failure")
            << QStringList{"xclip image/png fail-after:png", "wl-paste image/png out:gif"}
            << QStringList{kPngArgs, kWlPngArgs} << "clip_paste.jpg"
            << "gif";
        QTest::newRow("a hanging xclip is stopped at its time-out")
            << QStringList{"xclip image/png hang", "wl-paste image/png out:png"}
            << QStringList{kPngArgs, kWlPngArgs} << "clip_paste.png"
            << "png";
        // xclip has no branch for PNG and fails after logging its call; wl-paste never starts, so
        // the JPEG request is the next line in the log.
        QTest::newRow("wl-paste cannot start")
            << QStringList{"wl-paste * unstartable", "xclip image/jpeg out:jpeg"}
            << QStringList{kPngArgs, kJpegArgs} << "clip_paste.jpg"
            << "jpeg";
        // The scripts have branches for text only, so all three image requests are made and fail.
        QTest::newRow("text only: absent") << QStringList{"xclip text out:text", "wl-paste text out:text"}
                                           << QStringList{kPngArgs, kWlPngArgs, kJpegArgs} << ""
                                           << "";
        QTest::newRow("none installed") << QStringList{} << QStringList{} << ""
                                        << "";
    }

    void image() {
        QFETCH(QStringList, setup);
        QFETCH(QStringList, expected_runs);
        QFETCH(QString, expected_name);
        QFETCH(QString, expected_blob);
        install(setup);

        const std::optional<QString> got = desktop::get_clipboard_image();
        // Compared before the early return below, so the rows without an image check their runs as
        // well.
        QCOMPARE(runs(), expected_runs);
        verify_hung_program_stopped();
        if (expected_name.isEmpty()) {
            QVERIFY(!got);
            return;
        }
        QVERIFY(got);
        QCOMPARE(QFileInfo(*got).fileName(), expected_name);
        QCOMPARE(QFileInfo(*got).path(), desktop::private_temp_dir());
        QFile f(*got);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file must hold the program's output byte for byte, without being decoded and written
        // again.
        QCOMPARE(f.readAll(), blobs()[expected_blob]);
    }

    // One directory for the whole run, reachable by its owner only; a new image of the same kind replaces
    // the file of the last one.
    void temp_dir_is_private_and_reused() {
        install({"xclip image/png out:png"});
        const std::optional<QString> first = desktop::get_clipboard_image();
        QVERIFY(first);
        const QString temp = desktop::private_temp_dir();
        // The added slash demands a directory below the temporary path, not that path itself.
        QVERIFY(temp.startsWith(QDir::tempPath() + '/'));
        // On Unix, Qt reports the current user's rights next to the owner's, so the user bits are
        // masked out first. What remains must be exactly read, write and enter for the owner, with
        // nothing for group or others.
        QCOMPARE(QFileInfo(temp).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QFileInfo(*first).permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);

        QFile::remove(runs_log());
        // Replaces the xclip script: its bitmap is rejected and the GIF from wl-paste is saved
        // under the other suffix.
        install({"xclip image/png out:bmp", "wl-paste image/png out:gif"});
        const std::optional<QString> second = desktop::get_clipboard_image();
        QVERIFY(second);
        QCOMPARE(QFileInfo(*second).path(), temp);
        QCOMPARE(QFileInfo(*second).fileName(), QString("clip_paste.jpg"));
        QVERIFY(QFile::exists(*first));  // a file of the other suffix stays

        // install() adds or replaces scripts but does not remove any, so wl-paste has to be
        // deleted by hand.
        QFile::remove(bin() + "/wl-paste");
        install({"xclip image/png out:png"});
        QCOMPARE(desktop::get_clipboard_image(), first);
        // Three images were read but only two files exist, so the third took the place of the
        // first. entryList() sorts by name, which makes the comparison stable.
        QCOMPARE(QDir(temp).entryList(QDir::Files), QStringList({"clip_paste.jpg", "clip_paste.png"}));
    }

    // The directory goes with the pasted images in it; the next paste makes a fresh one.
    void removal_takes_the_pasted_images_along() {
        install({"xclip image/png out:png"});
        const std::optional<QString> first = desktop::get_clipboard_image();
        QVERIFY(first && QFile::exists(*first));
        const QString temp = QFileInfo(*first).path();

        desktop::remove_private_temp_dir();
        QVERIFY(!QFileInfo::exists(temp));
        desktop::remove_private_temp_dir();  // nothing left to remove

        // The path of the removed directory must not be used again as if it still existed: the new
        // image has to be on disk.
        const std::optional<QString> second = desktop::get_clipboard_image();
        QVERIFY(second && QFile::exists(*second));
        desktop::remove_private_temp_dir();
        QVERIFY(!QFile::exists(*second));
    }

    // While the program owns the clipboard, the toolkit reads it: a helper program would ask this very
    // process and wait for an answer its busy UI thread cannot give. Needs an X server.
    void own_clipboard_is_read_by_the_toolkit() {
        if (QGuiApplication::platformName() != "xcb") QSKIP("needs the X11 platform (run under xvfb-run)");
        // Every helper would hang and leave a log line, so a reader that started one would be
        // caught by the empty log expected at the end.
        install({"xclip text hang", "xclip image/png hang", "xclip image/jpeg hang"});
        QClipboard* clipboard = QGuiApplication::clipboard();

        clipboard->setText(QString::fromUtf8("mine \u00fc"));
        // The rest of the test means something only while this process is the owner.
        QVERIFY(clipboard->ownsClipboard());
        QCOMPARE(desktop::get_clipboard_text(), QString::fromUtf8("mine \u00fc"));
        // Only text is on offer, so the toolkit path has to report no image.
        QVERIFY(!desktop::get_clipboard_image());

        // Width and height differ, so swapped dimensions would be noticed.
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(qRgb(10, 200, 30));
        clipboard->setImage(image);
        const std::optional<QString> png = desktop::get_clipboard_image();
        QVERIFY(png);
        QCOMPARE(QFileInfo(*png).fileName(), QString("clip_paste.png"));
        const QImage read(*png);
        QCOMPARE(read.size(), QSize(7, 5));
        // PNG keeps colours exactly, so the pixel can be compared without a tolerance.
        QCOMPARE(read.pixel(3, 2), qRgb(10, 200, 30));

        auto* jpeg = new QMimeData;
        jpeg->setData("image/jpeg", blobs()["jpeg"]);
        // The clipboard takes ownership of the data object, so it is not deleted here.
        clipboard->setMimeData(jpeg);
        const std::optional<QString> jpg = desktop::get_clipboard_image();
        QVERIFY(jpg);
        QFile f(*jpg);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The blob is only the start of a JPEG and no complete picture, so equal bytes show that
        // the data was stored as offered.
        QCOMPARE(f.readAll(), blobs()["jpeg"]);

        // Covers all the reads above: not one of them started a helper program.
        QCOMPARE(runs(), QStringList());
        clipboard->clear();
    }
};

PELCH_TEST_MAIN(TestClipboard)
#include "test_clipboard.moc"
