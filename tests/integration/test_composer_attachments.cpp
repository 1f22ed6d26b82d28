// The composer's attachments against the devserver, through the real main window: pasting with
// Control+V and the right button (a stand-in "xclip" alone on PATH serves the clipboard), the Attach
// button, the preview strip and its remove buttons, and the text of a failed submission coming back.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "file_routes.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/stand_in.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/pelch_ui.h"

#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

// What the toolkit's clipboard holds: the composer's own paste inserts it.
const QString kToolkitText = "toolkit text";

// A file that cannot be opened gives the same empty array as an empty file. Tests use the result
// as the expected upload, so a wrong path shows up as a mismatch in the comparison and not as an
// error here.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed check in this helper returns from the helper alone: the failure is recorded, but the
// calling test goes on. The file is closed when f goes out of scope, so the data can be read by
// others as soon as the call returns.
void write_bytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// The widgets of the preview strip, in order: "img WxH", "[img]" or "X".
QStringList strip_items(QFrame* strip) {
    // Reads the strip through its layout and not through its child widgets, because a removed
    // preview leaves the layout at once while the widget itself lives a little longer.
    QStringList out;
    QLayout* layout = strip->layout();
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        // Layout items without a widget, such as spacers, add nothing to the result, so positions
        // in the returned list are not layout indexes.
        if (!w) continue;
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            out.append(button->text());
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            // A label without a picture is reported by its text, which is how the "[img]" of an
            // unreadable file gets into the list.
            const QPixmap pixmap = label->pixmap();
            out.append(pixmap.isNull() ? label->text()
                                       : QString("img %1x%2").arg(pixmap.width()).arg(pixmap.height()));
        }
    }
    return out;
}

// An expected line ending in "*" only fixes its beginning (a transport error's text is the platform's).
bool line_matches(const QString& expected, const QString& actual) {
    // The star is cut off and the rest is a prefix: "[ERROR] edit: *" accepts each line that
    // starts with "[ERROR] edit: ". A star elsewhere in the expected line is an ordinary
    // character.
    if (expected.endsWith('*')) return actual.startsWith(expected.chopped(1));
    return actual == expected;
}

// Keeps the order of the log, so the n-th expected error can be compared with the n-th logged one.
QStringList error_lines(const test::LogCapture& log) {
    QStringList out;
    for (const QString& l : log.lines())
        if (l.startsWith("[ERROR] ")) out.append(l);
    return out;
}

}  // namespace

// Drives the composer's widgets as a user would and compares four things afterwards: the text in
// the entry, the composer's pending ids and paths, the widgets in the strip, and the requests the
// devserver recorded. init and cleanup run around each test function and each data row, so a case
// starts with a new window, server, temporary directory and clipboard and may leave overrides or
// pending attachments behind. The _data functions fill tables whose "{img1}"-like names become
// real paths through fill, as the temporary directory differs each time.
class TestComposerAttachments : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    // This pointer and server are borrowed from the fixture. init sets them and cleanup destroys
    // what they point to, so they must not be used outside a running case.
    PelchClient* client = nullptr;  // the fixture's
    dev::DevServer* server = nullptr;
    std::unique_ptr<QTemporaryDir> files;
    std::unique_ptr<test::ScopedEnv> path_env;

    // These two paths are written into the xclip script by init, before the files exist. A case
    // fills or empties the clipboard just by creating the file or leaving it out.
    QString clip_image_file() const { return files->filePath("clip-image"); }
    QString clip_text_file() const { return files->filePath("clip-text"); }

    // The files a case names: two images big enough to upload, a text file, and the clipboard's image.
    QHash<QString, QString> placeholders() const {
        // The upper-case suffix of two.PNG is deliberate test input: the row that pastes two paths
        // expects it to be taken as an image as well. "{clip}" has no file behind it; paste
        // handles that name itself before it calls fill, because the client chooses the real path.
        return {{"{img1}", files->filePath("one.png")},
                {"{img2}", files->filePath("two.PNG")},
                {"{txt}", files->filePath("notes.txt")},
                {"{clip}", files->filePath("(the clipboard's file)")}};
    }
    // The hash has no fixed order, which does no harm here: the keys do not overlap, and the
    // inserted paths are not expected to contain one of them.
    QString fill(QString s) const {
        const auto p = placeholders();
        for (auto it = p.begin(); it != p.end(); ++it) s.replace(it.key(), it.value());
        return s;
    }

    // The uploaded files, in order, as the file server received them.
    QList<QByteArray> uploaded() const {
        // Requests to other routes are left out. An upload without a usable "file" part still
        // takes its place in the list as a marker text, so the count stays right and the
        // comparison shows which upload was malformed.
        QList<QByteArray> out;
        for (const dev::RecordedRequest& r : server->requests()) {
            if (r.method != "POST" || r.path() != "/api/attachments") continue;
            const auto file = dev::parse_form_file(r.header("Content-Type"), r.body, "file");
            out.append(file ? file->content : QByteArray("(no file part)"));
        }
        return out;
    }

    void set_current_channel(const QString& channel_id) { test::set_current(client->directory, channel_id); }

private slots:
    void init() {
        // The fixture comes first, since client and server are taken from it. If it could not be
        // built, the check below ends init before either pointer is used.
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .devserver = true, .home = true, .signed_in = true, .channel = dev::kGeneralChannelId});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        server = fixture->server.get();
        files = std::make_unique<QTemporaryDir>();
        QVERIFY(files->isValid());

        // These files must pass the client's 5 KB minimum, so the images are noise, which PNG can
        // hardly compress; a plain 64x48 image would shrink far below it. The text file has 6144
        // bytes, that is 6 KB.
        write_bytes(placeholders()["{img1}"], dev::png_bytes(test::noise_image(64, 48, 1)));
        // The width differs from the first image's so that the strip tells them apart: 64 / 4
        // gives a preview 16 wide, 68 / 4 one 17 wide.
        write_bytes(placeholders()["{img2}"], dev::png_bytes(test::noise_image(68, 48, 2)));
        write_bytes(placeholders()["{txt}"], QByteArray(6144, 't'));

        // The clipboard: an image while clip-image exists, text while clip-text exists.
        const QString bin = files->filePath("bin");
        test::write_script(bin + "/xclip", QStringLiteral(R"(#!/bin/sh
PATH=/usr/bin:/bin
case "$*" in
  *image/png*) f='%1' ;;
  *image/*) exit 1 ;;
  *) f='%2' ;;
esac
[ -e "$f" ] || exit 1
exec cat "$f"
)")
                                               .arg(clip_image_file(), clip_text_file())
                                               .toUtf8());
        path_env = std::make_unique<test::ScopedEnv>("PATH", bin.toUtf8());
        QGuiApplication::clipboard()->setText(kToolkitText);
    }

    // The client goes first, while the server, the files and PATH that it may use are still there.
    // The rest of the fixture, with the server, goes last.
    void cleanup() {
        fixture->client.reset();
        path_env.reset();
        files.reset();
        fixture.reset();
    }

    void paste_data() {
        QTest::addColumn<QString>("clip_image");  // "", "png" (one that uploads), "small png" (3 KB)
        QTest::addColumn<QString>("clip_text");   // null = no text
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("setup");
        // True when the client handles the paste itself, even if nothing gets inserted; false when
        // the key is left to the entry's own paste, which appends the toolkit's text.
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("pending");  // local paths, in order
        QTest::addColumn<QStringList>("errors");

        // The text splits into " a ", " b\r", "" and "  c \t". Trimming leaves a, b, nothing and
        // c; the empty one is dropped and the others are each followed by a blank, which gives "a
        // b c ". The blank at the end is part of the expected text.
        QTest::newRow("lines trimmed, empty ones dropped, typed text replaced")
            << ""
            << " a \n b\r\n\n  c \t"
            << "typed" << QStringList{} << true << "a b c " << QStringList{} << QStringList{};
        QTest::newRow("two image paths") << ""
                                         << "{img1}\n{img2}"
                                         << "" << QStringList{} << true << "[Image] [Image] "
                                         << QStringList{"{img1}", "{img2}"} << QStringList{};
        // The two lines that stay as text fail for different reasons: notes.txt exists but is not
        // an image, and /no/such/file.png is named like an image but does not exist.
        QTest::newRow("paths among text: only existing image files are attached")
            << ""
            << "see\n{img1}\n{txt}\n/no/such/file.png"
            << "x" << QStringList{} << true << "see [Image] {txt} /no/such/file.png " << QStringList{"{img1}"}
            << QStringList{};
        // With the upload failed there is nothing left to insert, so "typed" is not replaced. The
        // paste still counts as handled: falling back to the toolkit's paste would add its text.
        QTest::newRow("an image path whose upload fails adds nothing")
            << ""
            << "{img1} "
            << "typed" << QStringList{"uploads fail"} << true << "typed" << QStringList{}
            << QStringList{"[ERROR] Upload failed: *"};
        QTest::newRow("a failed image path among text: the text only")
            << ""
            << "see\n{img1}"
            << "" << QStringList{"uploads fail"} << true << "see " << QStringList{}
            << QStringList{"[ERROR] Upload failed: *"};
        // The clipboard offers both kinds here, and the image wins: "not used" must not appear.
        // The marker goes in front of the typed text, which is kept, unlike with pasted text.
        QTest::newRow("an image into hello")
            << "png"
            << "not used"
            << "hello" << QStringList{} << true << "[Image] hello" << QStringList{"{clip}"} << QStringList{};
        QTest::newRow("a too small image: logged, no marker")
            << "small png" << QString() << "hello" << QStringList{} << true << "hello" << QStringList{}
            << QStringList{"[ERROR] Upload failed: file is too small (3072 bytes). Minimum is 5 KB."};
        // Trimming leaves no line at all, so this counts as no text. The entry's own paste then
        // adds to what was typed: "typedtoolkit text".
        QTest::newRow("blanks only: the composer's own paste")
            << ""
            << " \n\t \r\n "
            << "typed" << QStringList{} << false << "typed" + kToolkitText << QStringList{} << QStringList{};
        QTest::newRow("an empty clipboard: the composer's own paste")
            << "" << QString() << "typed" << QStringList{} << false << "typed" + kToolkitText << QStringList{}
            << QStringList{};
    }

    // Control+V in the composer, as a user presses it.
    void paste() {
        QFETCH(QString, clip_image);
        QFETCH(QString, clip_text);
        QFETCH(QString, before);
        QFETCH(QStringList, setup);
        QFETCH(bool, consumed);
        QFETCH(QString, after);
        QFETCH(QStringList, pending);
        QFETCH(QStringList, errors);

        QByteArray image_bytes;
        if (clip_image == "png") image_bytes = dev::png_bytes(test::noise_image(40, 60, 3));
        // The PNG signature has 8 bytes, and 8 + 3064 = 3072 is the size named in the expected
        // error. The rest is not a valid image, which does not matter because the size is refused.
        if (clip_image == "small png") image_bytes = QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(3064, 'p');
        if (!image_bytes.isEmpty()) write_bytes(clip_image_file(), image_bytes);
        if (!clip_text.isNull()) write_bytes(clip_text_file(), fill(clip_text).toUtf8());
        if (setup.contains("uploads fail")) {
            for (const char* p : dev::kUploadPaths)
                server->set_override("POST", QString::fromLatin1(p), test::answer(500, "{}"));
        }

        PelchUI& ui = *client->ui;
        test::widgets(ui).input_entry->setText(before);
        test::LogCapture log;
        // The checks below do not wait, so the paste and its uploads have to be finished when the
        // key press returns. The log capture starts just before it and therefore holds no errors
        // from the setup.
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_V, Qt::ControlModifier);

        QCOMPARE(test::widgets(ui).input_entry->text(), fill(after));
        if (consumed) QVERIFY(!test::widgets(ui).input_entry->text().contains(kToolkitText));

        // The pending attachments, their files and what went up for each.
        QStringList pending_paths;
        // value gives an empty path for an id without an entry, which fails the comparison below.
        // The size check after the loop catches the opposite case, a path left behind for an id
        // that is gone.
        for (const QString& id : client->composer.attachment_ids)
            pending_paths.append(client->composer.attachment_paths.value(id));
        QCOMPARE(client->composer.attachment_paths.size(), client->composer.attachment_ids.size());
        QList<QByteArray> expected_uploads;
        // Turns the row's names into real paths in place and collects the bytes that should have
        // gone up. One upload is added per entry, so expected_uploads.size() is also the index of
        // the entry being handled.
        for (QString& p : pending) {
            if (p == "{clip}") {
                // The client picks the directory of the clipboard's file, so the file name alone
                // can be checked. The actual path is then taken over as the expected one, to let
                // the comparison of the whole lists hold.
                QCOMPARE(pending_paths.value(expected_uploads.size()).section('/', -1),
                         QString("clip_paste.png"));
                p = pending_paths.value(expected_uploads.size());
                expected_uploads.append(image_bytes);
            } else {
                p = fill(p);
                expected_uploads.append(read_all(p));
            }
        }
        QCOMPARE(pending_paths, pending);
        // Left out when the server refuses uploads, because refused requests are recorded too. In
        // the row with the small image the expected list is empty, so this also proves that the
        // size is checked before anything is sent.
        if (!setup.contains("uploads fail")) QCOMPARE(uploaded(), expected_uploads);
        // Two widgets per attachment: the preview and its remove button.
        QCOMPARE(strip_items(test::widgets(ui).attachment_frame).size(), 2 * pending.size());

        const QStringList logged = error_lines(log);
        QCOMPARE(logged.size(), errors.size());
        for (int i = 0; i < errors.size(); ++i)
            QVERIFY2(line_matches(errors[i], logged[i]), qPrintable(logged[i]));
        // A failed upload's reason shows in the typing line too.
        QCOMPARE(ui.typing_var->get(), errors.isEmpty() ? QString() : logged.last().mid(8));
    }

    // The reason of a failed upload stays in the typing line for its time, also when someone starts
    // typing meanwhile; then the typing line shows who is typing again.
    void upload_failure_notice_ends() {
        Timing t;
        // Short enough to wait for, yet long enough for the checks that the notice is still shown.
        // It has to be in force before the paste that starts the notice.
        t.composer_notice_ms = 300;
        set_timing_for_testing(t);
        // 8 bytes of signature and 131 of filling make the 139 bytes that the message names.
        write_bytes(clip_image_file(), QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(131, 'p'));
        PelchUI& ui = *client->ui;
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_V, Qt::ControlModifier);
        const QString reason = "Upload failed: file is too small (139 bytes). Minimum is 5 KB.";
        QCOMPARE(ui.typing_var->get(), reason);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString());
        QVERIFY(client->composer.attachment_ids.isEmpty());

        // Someone starts typing while the notice is up. The update that follows must leave the
        // notice alone, which the next comparison checks without waiting.
        QVERIFY(client->directory.set_typing(dev::kGeneralChannelId, "UCAROL", true));
        client->update_typing_indicator();
        QCOMPARE(ui.typing_var->get(), reason);
        // The test does not call update_typing_indicator again, so the client itself has to
        // refresh the line when the notice runs out.
        QTRY_VERIFY(ui.typing_var->get().endsWith(" is typing..."));
        // cleanup does not touch the timing, so the default values are put back here for the cases
        // that follow.
        set_timing_for_testing(Timing{});
    }

    // The right button pastes like Control+V; with nothing to paste it does nothing at all.
    void right_click_pastes() {
        PelchUI& ui = *client->ui;
        test::widgets(ui).input_entry->setText("typed");
        // Neither clipboard file exists yet. Control+V would now fall back to the toolkit's text;
        // the right button must not, so "typed" stays as it is.
        QTest::mouseClick(test::widgets(ui).input_entry, Qt::RightButton);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("typed"));

        write_bytes(clip_text_file(), "one\ntwo");
        QTest::mouseClick(test::widgets(ui).input_entry, Qt::RightButton);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("one two "));

        const QByteArray png = dev::png_bytes(test::noise_image(40, 60, 4));
        write_bytes(clip_image_file(), png);
        // The text file from the step before is still there, so this click also shows that the
        // image is preferred. "one two " is kept behind the new marker.
        QTest::mouseClick(test::widgets(ui).input_entry, Qt::RightButton);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("[Image] one two "));
        QCOMPARE(uploaded(), QList<QByteArray>{png});
        QCOMPARE(client->composer.attachment_ids.size(), 1);
    }

    void preview_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("PNG: every fourth pixel of every fourth row") << "png 64x48"
                                                                     << "img 16x12";
        // 65 / 4 = 16.25 becomes 17 and 50 / 4 = 12.5 becomes 13, since columns 0, 4, ... 64 and
        // rows 0, 4, ... 48 are taken.
        QTest::newRow("sizes that 4 does not divide round up") << "png 65x50"
                                                               << "img 17x13";
        QTest::newRow("GIF") << "gif 120x40"
                             << "img 30x10";
        QTest::newRow("JPEG") << "jpeg 40x40"
                              << "img 10x10";
        QTest::newRow("not an image") << "text"
                                      << "[img]";
        QTest::newRow("file gone") << "missing"
                                   << "[img]";
        QTest::newRow("no path") << "empty path"
                                 << "[img]";
    }

    // One preview per pending attachment, followed by its remove button.
    void preview() {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        // The first word is the kind of file, the rest its size: "png 64x48" gives "png" and the
        // two numbers. For "text", "missing" and "empty path" the split gives a single part, so no
        // source image is made.
        const QString type = kind.section(' ', 0, 0);
        const QStringList size = kind.section(' ', 1).split('x');
        const QImage source =
            size.size() == 2 ? test::noise_image(size[0].toInt(), size[1].toInt(), 5) : QImage();
        // The name has no suffix, so the image format has to be recognised from the content. For
        // "missing" none of the lines below writes the file, and the path leads nowhere.
        QString path = files->filePath("file");
        if (type == "png") QVERIFY(source.save(path, "PNG"));
        if (type == "jpeg") QVERIFY(source.save(path, "JPEG"));
        if (type == "gif") write_bytes(path, dev::gif_bytes(source));
        if (type == "text") write_bytes(path, "just text");
        if (type == "empty path") path = QString();

        PelchUI& ui = *client->ui;
        // The pending attachment is set by hand, without an upload, so sizes and contents that an
        // upload would refuse can be previewed as well. The strip does not follow the two fields
        // by itself and has to be updated.
        client->composer.attachment_ids = {"A1"};
        client->composer.attachment_paths = {{"A1", path}};
        client->update_attachment_preview();
        QCOMPARE(strip_items(test::widgets(ui).attachment_frame), QStringList({shown, "X"}));

        // PNG keeps the pixels exactly. JPEG is lossy and GIF is limited to a palette, so for
        // those the size of the preview is all that is checked.
        if (type != "png") return;
        // Index 1 and not 0: the strip's layout begins with an item that strip_items does not
        // report.
        const QLabel* label =
            qobject_cast<QLabel*>(test::widgets(ui).attachment_frame->layout()->itemAt(1)->widget());
        QVERIFY(label);
        const QImage preview = label->pixmap().toImage();
        // Exact equality shows that pixels are picked and not averaged. The largest index stays
        // inside the source: for 65x50 the last preview pixel (16, 12) comes from (64, 48).
        for (int y = 0; y < preview.height(); ++y)
            for (int x = 0; x < preview.width(); ++x)
                QCOMPARE(QColor(preview.pixel(x, y)), QColor(source.pixel(4 * x, 4 * y)));
    }

    // Removing the middle one of three pending attachments keeps the other two in their order.
    void remove_middle_of_three() {
        const QString third = files->filePath("three.png");
        write_bytes(third, dev::png_bytes(test::noise_image(72, 48, 6)));
        PelchUI& ui = *client->ui;
        // Real uploads this time, so the ids are the server's. The widths 64, 68 and 72 give
        // previews 16, 17 and 18 wide, which makes it visible which one was removed.
        for (const QString& p : {fill("{img1}"), fill("{img2}"), third}) client->add_attachment(p);
        QCOMPARE(client->composer.attachment_ids.size(), 3);
        const QStringList ids = client->composer.attachment_ids;
        QCOMPARE(strip_items(test::widgets(ui).attachment_frame),
                 QStringList({"img 16x12", "X", "img 17x12", "X", "img 18x12", "X"}));

        QList<QPushButton*> removes;
        QLayout* layout = test::widgets(ui).attachment_frame->layout();
        for (int i = 0; i < layout->count(); ++i)
            if (auto* b = qobject_cast<QPushButton*>(layout->itemAt(i)->widget())) removes.append(b);
        QCOMPARE(removes.size(), 3);
        // The buttons were collected in layout order, which is the order of the attachments, so
        // index 1 belongs to the middle one.
        QTest::mouseClick(removes[1], Qt::LeftButton);

        QCOMPARE(client->composer.attachment_ids, QStringList({ids[0], ids[2]}));
        QCOMPARE(client->composer.attachment_paths.size(), 2);
        QCOMPARE(client->composer.attachment_paths.value(ids[2]), third);
        // The layout is already right here, while the removed widgets may still exist as children
        // of the frame. That is why the count of children below is waited for and this one is not;
        // the 4 are two previews with their buttons.
        QCOMPARE(strip_items(test::widgets(ui).attachment_frame),
                 QStringList({"img 16x12", "X", "img 18x12", "X"}));
        // The old widgets go once the click is over.
        QTRY_COMPARE(test::widgets(ui).attachment_frame->findChildren<QWidget*>().size(), 4);
        QCOMPARE(uploaded().size(), 3);  // nothing is sent for a removal
    }

    // The Attach button opens the "Select file" dialog over the main window; the chosen file is uploaded.
    void attach_button_with_the_dialog() {
        PelchUI& ui = *client->ui;
        QTest::mouseClick(test::widgets(ui).attach_btn, Qt::LeftButton);
        // The click returns with the dialog still open, so the dialog does not block. The QPointer
        // becomes null once the dialog is deleted, which is what the test waits for after reject;
        // the old dialog must be gone before the next findChild, or that could return it again.
        QPointer<QFileDialog> dialog = test::widgets(ui).root->findChild<QFileDialog*>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Select file"));
        QCOMPARE(dialog->parentWidget(), test::widgets(ui).root.data());
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);

        dialog->reject();
        QTRY_VERIFY(!dialog);
        QVERIFY(client->composer.attachment_ids.isEmpty());

        QTest::mouseClick(test::widgets(ui).attach_btn, Qt::LeftButton);
        dialog = test::widgets(ui).root->findChild<QFileDialog*>();
        QVERIFY(dialog);
        dialog->selectFile(fill("{img2}"));
        // accept is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs and reports the selected file.
        static_cast<QDialog*>(dialog.data())->accept();  // as the dialog's Open button does
        QTRY_COMPARE(client->composer.attachment_ids.size(), 1);
        QCOMPARE(client->composer.attachment_paths.value(client->composer.attachment_ids[0]), fill("{img2}"));
        QCOMPARE(uploaded(), QList<QByteArray>{read_all(fill("{img2}"))});
        QCOMPARE(strip_items(test::widgets(ui).attachment_frame), QStringList({"img 17x12", "X"}));
    }

    void attach_button_with_a_dialog_stand_in() {
        PelchUI& ui = *client->ui;
        QList<QWidget*> parents;
        QString choice;
        // A null choice plays the cancelled dialog: the callback is not called at all. The locals
        // are captured by reference, so changing choice between clicks changes the next answer.
        client->ui->file_dialog = [&](QWidget* parent, std::function<void(const QString&)> chosen) {
            parents.append(parent);
            if (!choice.isNull()) chosen(choice);
        };
        QTest::mouseClick(test::widgets(ui).attach_btn, Qt::LeftButton);  // cancelled
        QVERIFY(client->composer.attachment_ids.isEmpty());
        QVERIFY(uploaded().isEmpty());

        choice = fill("{txt}");  // any kind of file goes up; its preview is "[img]"
        QTest::mouseClick(test::widgets(ui).attach_btn, Qt::LeftButton);
        // Two entries for two clicks: each click asks once, with the main window as parent, also
        // when the first was cancelled.
        QCOMPARE(parents, QList<QWidget*>({test::widgets(ui).root.data(), test::widgets(ui).root.data()}));
        QCOMPARE(client->composer.attachment_ids.size(), 1);
        QCOMPARE(uploaded(), QList<QByteArray>{read_all(choice)});
        QCOMPARE(strip_items(test::widgets(ui).attachment_frame), QStringList({"[img]", "X"}));

        // A failed upload is logged and adds nothing.
        test::LogCapture log;
        choice = files->filePath("tiny.png");
        write_bytes(choice, QByteArray(100, 'x'));
        QTest::mouseClick(test::widgets(ui).attach_btn, Qt::LeftButton);
        QCOMPARE(client->composer.attachment_ids.size(), 1);
        QCOMPARE(error_lines(log),
                 QStringList{"[ERROR] Upload failed: file is too small (100 bytes). Minimum is 5 KB."});
    }

    void failed_submission_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("error");

        QTest::newRow("send answered 500")
            << "hello" << QStringList{"send 500"} << "[ERROR] 500: {\"type\": \"InternalError\"}";
        QTest::newRow("send connection closed") << "hello" << QStringList{"send closed"} << "[ERROR] *";
        QTest::newRow("image path: the path comes back, not [Image]")
            << "{img1}" << QStringList{"send 500"} << "[ERROR] 500: {\"type\": \"InternalError\"}";
        QTest::newRow("edit answered 500") << "fixed" << QStringList{"edit", "edit 500"}
                                           << "[ERROR] edit failed: 500 {\"type\": \"InternalError\"}";
        QTest::newRow("edit connection closed")
            << "fixed" << QStringList{"edit", "edit closed"} << "[ERROR] edit: *";
    }

    // A submission the service did not take goes back into the emptied composer; the error is logged.
    void failed_submission() {
        QFETCH(QString, typed);
        QFETCH(QStringList, setup);
        QFETCH(QString, error);
        typed = fill(typed);
        dev::CannedResponse closed;
        closed.close_at_once = true;
        const dev::CannedResponse internal = test::answer(500, "{\"type\": \"InternalError\"}");
        // The last argument limits the override to one request. The pattern covers messages but
        // not /api/attachments, so in the image path row the upload succeeds and the message after
        // it is refused.
        if (setup.contains("send 500")) server->set_override("POST", "/post/.*", internal, 1);
        if (setup.contains("send closed")) server->set_override("POST", "/post/.*", closed, 1);
        if (setup.contains("edit 500")) server->set_override("PATCH", "/api/.*", internal, 1);
        if (setup.contains("edit closed")) server->set_override("PATCH", "/api/.*", closed, 1);
        // contains compares whole entries of the list, so "edit 500" alone would not start an
        // edit; the rows name "edit" separately.
        if (setup.contains("edit")) client->composer.editing_msg_id = "M0004";

        PelchUI& ui = *client->ui;
        test::LogCapture log;
        test::widgets(ui).input_entry->setText(typed);
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Return);
        QVERIFY(log.wait_for("[ERROR] ", 1, 10000));
        // The text is put back by the main thread after the worker's failure, possibly later than
        // the log line, so it is waited for.
        QTRY_COMPARE(test::widgets(ui).input_entry->text(), typed);
        QVERIFY2(line_matches(error, error_lines(log).value(0)), qPrintable(error_lines(log).value(0)));
        // An edit that failed must still be an edit afterwards, or the next Return would send the
        // text as a new message.
        QCOMPARE(client->composer.editing_msg_id, setup.contains("edit") ? QString("M0004") : QString());
    }

    void next_return_after_a_failure_data() {
        QTest::addColumn<QString>("failure");  // the answer the first submission gets
        QTest::addColumn<QString>("editing");  // the edit target, or ""
        QTest::addColumn<QString>("reply");    // the reply target, or ""
        QTest::addColumn<bool>("attachment");  // an image pending before the first Return
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("replies");      // the second body's "replies", "" = none
        // Empty means that both requests use the same method. Only the 404 row sets it: its first
        // request is a PATCH, its second a POST.
        QTest::addColumn<QByteArray>("next_method");  // the second request's, when it differs

        const QByteArray post = "/post/channels/CGENERAL/messages";
        const QByteArray patch = "/api/channels/CGENERAL/messages/M0004";
        const QByteArray reply_m3 = R"([{"id": "M0003", "mention": true}])";
        QTest::newRow("send 500") << "send 500"
                                  << ""
                                  << "" << false << QByteArray("POST") << post << QByteArray()
                                  << QByteArray();
        QTest::newRow("edit 403: the edit again, not a new message")
            << "edit 403"
            << "M0004"
            << "" << false << QByteArray("PATCH") << patch << QByteArray() << QByteArray();
        QTest::newRow("reply 500: the reply again")
            << "send 500"
            << ""
            << "M0003" << false << QByteArray("POST") << post << reply_m3 << QByteArray();
        QTest::newRow("send with a pending attachment: the attachment again")
            << "send 500"
            << ""
            << "" << true << QByteArray("POST") << post << QByteArray() << QByteArray();
        QTest::newRow("edit of a reply 403: both again")
            << "edit 403"
            << "M0004"
            << "M0003" << true << QByteArray("PATCH") << patch << reply_m3 << QByteArray();
        QTest::newRow("edit 404: the message is gone, the text goes out as a new one")
            << "edit 404"
            << "M0004"
            << "M0003" << true << QByteArray("PATCH") << patch << reply_m3 << QByteArray("POST");
    }

    // What a second Return sends after the first submission was refused: the same request, with the
    // same reply target and attachments, whose second answer is the route's own.
    void next_return_after_a_failure() {
        QFETCH(QString, failure);
        QFETCH(QString, editing);
        QFETCH(QString, reply);
        QFETCH(bool, attachment);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, replies);
        QFETCH(QByteArray, next_method);
        PelchUI& ui = *client->ui;
        const QString typed = "fixed typo";

        if (!editing.isEmpty()) client->composer.editing_msg_id = editing;
        if (!reply.isEmpty()) client->composer.reply_to_id = reply;
        QStringList pending;
        if (attachment) {
            client->add_attachment(fill("{img1}"));
            pending = client->composer.attachment_ids;
            QCOMPARE(pending.size(), 1);
        }
        if (failure == "send 500")
            server->set_override("POST", "/post/.*", test::answer(500, "{\"type\": \"InternalError\"}"), 1);
        if (failure == "edit 403")
            server->set_override("PATCH", "/api/.*", test::answer(403, "{\"type\": \"NotAuthor\"}"), 1);
        if (failure == "edit 404")
            server->set_override("PATCH", "/api/.*", test::answer(404, "{\"type\": \"NotFound\"}"), 1);
        // Must come after the attachment was added: its upload is a request too and would upset
        // the count of two below.
        server->clear_requests();

        test::LogCapture log;
        test::widgets(ui).input_entry->setText(typed);
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Return);
        QVERIFY(log.wait_for("[ERROR] ", 1, 10000));
        QTRY_COMPARE(test::widgets(ui).input_entry->text(), typed);
        QCOMPARE(client->composer.attachment_ids, pending);
        QTRY_COMPARE(strip_items(test::widgets(ui).attachment_frame),
                     attachment ? QStringList({"img 16x12", "X"}) : QStringList());

        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Return);
        QVERIFY(server->wait_for_requests(2, 10000));
        const QList<dev::RecordedRequest> sent = server->requests();
        QCOMPARE(sent.size(), 2);
        for (const dev::RecordedRequest& r : sent) {  // the refused one and the one after it, alike
            // The address picks out the last element, not an equal one. sent is const, so last()
            // does not detach the list and the addresses can be compared.
            const bool next = &r == &sent.last() && !next_method.isEmpty();
            QCOMPARE(r.method, next ? next_method : method);
            QCOMPARE(r.path(), next ? QByteArray("/post/channels/CGENERAL/messages") : path);
            const QJsonObject body = QJsonDocument::fromJson(r.body).object();
            QCOMPARE(body.value("content").toString(), typed);
            // A body without "attachments" reads as an empty list, so the rows without a pending
            // attachment accept a missing field and an empty one alike. For "replies" the check
            // below is stricter: the field must be absent.
            QCOMPARE(body.value("attachments").toVariant().toStringList(), pending);
            if (replies.isEmpty())
                QVERIFY(!body.contains("replies"));
            else
                QCOMPARE(body.value("replies").toArray(), QJsonDocument::fromJson(replies).array());
        }
        // Taken this time: the composer is left empty and the edit is over.
        if (method == "POST" || next_method == "POST") QVERIFY(log.wait_for("[Sent] ", 1, 10000));
        // Waits for running requests to end, so that a late error of the second submission would
        // still be counted. The one error allowed below is the first submission's.
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(error_lines(log).size(), 1);
        QVERIFY(client->composer.editing_msg_id.isEmpty());
        QVERIFY(client->composer.reply_to_id.isEmpty());
        QVERIFY(client->composer.attachment_ids.isEmpty());
        QVERIFY(test::widgets(ui).input_entry->text().isEmpty());
    }

    void put_back_conditions_data() {
        QTest::addColumn<QString>("composer");
        // A kept text of the channel's own wins over the text that comes back, just as newly typed
        // text in the entry does.
        QTest::addColumn<QString>("draft");  // what CGENERAL's kept composer holds meanwhile
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("draft_after");
        QTest::newRow("empty composer, same channel") << ""
                                                      << ""
                                                      << "CGENERAL"
                                                      << "lost text"
                                                      << "";
        QTest::newRow("the user typed since") << "new"
                                              << ""
                                              << "CGENERAL"
                                              << "new"
                                              << "";
        QTest::newRow("another channel is current: kept for its own") << ""
                                                                      << ""
                                                                      << "CRANDOM"
                                                                      << ""
                                                                      << "lost text";
        QTest::newRow("another channel is current, its own typed since") << ""
                                                                         << "typed there"
                                                                         << "CRANDOM"
                                                                         << ""
                                                                         << "typed there";
        QTest::newRow("no channel is current") << ""
                                               << ""
                                               << ""
                                               << ""
                                               << "lost text";
    }

    // What the failed send's text finds when it comes back from the worker.
    void put_back_conditions() {
        QFETCH(QString, composer);
        QFETCH(QString, draft);
        QFETCH(QString, current);
        QFETCH(QString, after);
        QFETCH(QString, draft_after);
        test::widgets(client->ui).input_entry->setText(composer);
        set_current_channel(current);
        if (!draft.isEmpty()) client->composer_drafts["CGENERAL"].text = draft;
        // Called directly with the failed submission's data, so the state it finds can be set
        // exactly: channel, text, reply target and the line shown for the reply, with the last two
        // fields empty.
        client->_put_back_unsent({"CGENERAL", "lost text", "M1", "the line", {}, {}});
        QCOMPARE(test::widgets(client->ui).input_entry->text(), after);
        // value does not create an entry for a channel without a draft, so the check itself leaves
        // the map unchanged; a missing draft reads as empty text.
        QCOMPARE(client->composer_drafts.value("CGENERAL").text, draft_after);
        // When the text went into a new draft, its reply target must have gone with it; otherwise
        // the message would later be sent as a plain one.
        if (draft.isEmpty() && !draft_after.isEmpty()) {
            QCOMPARE(client->composer_drafts.value("CGENERAL").reply_to_id, QString("M1"));
            QCOMPARE(client->composer_drafts.value("CGENERAL").reply_line, QString("the line"));
        }
    }
};

// The moc include that follows has to stay below the class: Q_OBJECT is used in a .cpp file here,
// and the generated code needs the full definition.
PELCH_TEST_MAIN(TestComposerAttachments)
#include "test_composer_attachments.moc"
