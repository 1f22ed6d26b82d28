// The windows beside the main window, against the devserver: the attachment viewer (sizes, reduction,
// where the file comes from, what goes to the default application instead), the profile window and
// the channel search window.

#include "client/pelch_client.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "desktop/opener.h"
#include "dev_server.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/attachment_viewer.h"
#include "ui/pelch_ui.h"
#include "ui/profile_window.h"
#include "ui/search_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include <memory>

using namespace pelch;

namespace {

// Each pixel tells where it came from: red and green the column, blue the row.
QImage numbered_image(int width, int height) {
    // The colour is unique for columns below 65536 and rows below 256. Column 1599, for example,
    // gives red 1599 % 256 = 63 and green 1599 / 256 = 6.
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) img.setPixel(x, y, qRgb(x % 256, x / 256, y));
    return img;
}

// A failed check in here marks the test as failed but returns from this helper alone; the calling
// test goes on. The file is closed, and so flushed, on return, before the client reads it.
void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

using test::answer;

template <typename W>
QList<W*> windows_of_kind() {
    // Hidden windows are listed as well, so an empty result means that the windows were destroyed,
    // not just closed from view. The order is not fixed; a test that compares several has to sort.
    QList<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* k = qobject_cast<W*>(w)) out.append(k);
    return out;
}

// "text|colour" per run of the document.
QStringList runs(const QTextEdit* view) {
    // A fragment is a stretch of text with one format, so neighbouring pieces come out apart when
    // their colours differ and would merge if they were alike. Line breaks separate blocks and are
    // not part of a run.
    QStringList out;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            out.append(it.fragment().text() + '|' + it.fragment().charFormat().foreground().color().name());
    return out;
}

}  // namespace

// Opens the windows through the client and checks three traces: the top-level widgets, the paths
// collected in `opened`, and the requests that the devserver recorded. Downloads, profiles and
// searches run in the background, so a test calls net::RequestRunner::wait_idle() before it looks
// at their results. Requests are compared as whole lists or counts, so a request made while
// setting up would break many of these tests.
class TestWindows : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    // This pointer and `home` borrow from the fixture: they are set anew by init() and dangle once
    // cleanup() has dropped the fixture.
    dev::DevServer* server = nullptr;
    test::TempHome* home = nullptr;
    QStringList opened;  // paths handed to the default application
    QTemporaryDir files;

    QString cached(const QString& name) const { return avatar_dir() + '/' + name; }

    QStringList request_lines() const { return test::request_lines(*server); }

    // Gives null when no search window is open, or once it has been destroyed, so tests check the
    // result before using it.
    SearchWindow* search_window() const {
        return qobject_cast<SearchWindow*>(test::widgets(client->ui).search_window.data());
    }

private slots:
    void init() {
        // Unlike the fixture, this directory is shared by the whole run: files stay from test to
        // test. A new test must not create a "missing.png" here, since local_path_then_cache()
        // relies on its absence.
        QVERIFY(files.isValid());
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .devserver = true, .home = true, .signed_in = true, .channel = "CGENERAL"});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        server = fixture->server.get();
        home = fixture->home.get();
        QVERIFY(QDir().mkpath(avatar_dir()));
        // `opened` is a member and outlives a test, so the paths of the previous one are dropped
        // here.
        opened.clear();
        // Takes the place of the desktop's opener, so that no real application starts while the
        // tests run. The function holds `this` and is taken out again in cleanup().
        desktop::set_file_opener([this](const QString& path) { opened.append(path); });
        // Alice has a display name and Bob has none, so the search results can show both labels:
        // "Alice" and the plain user name "bob".
        UserEntry alice;
        alice.username = "alice";
        alice.display_name = "Alice";
        client->directory.put_user("UALICE", alice);
        UserEntry bob;
        bob.username = "bob";
        client->directory.put_user("UBOB", bob);
    }

    void cleanup() {
        // The client goes first, while the server and the home directory it uses still exist.
        // Events still queued then run with the recording opener in place, and after that the
        // opener and the rest of the fixture are dropped.
        fixture->client.reset();  // its windows go with the main window
        QCoreApplication::processEvents();
        desktop::set_file_opener({});
        fixture.reset();
    }

    // --- Attachment viewer ---------------------------------------------------------------------

    void viewer_sizes_data() {
        // The factors agree with width / 800 in whole numbers, but at least 1: 1599 / 800 = 1,
        // 1600 / 800 = 2, 2400 / 800 = 3, and 3 / 800 = 0 becomes 1.
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("factor");
        QTest::newRow("800 wide, unreduced") << 800 << 1;
        QTest::newRow("1599 wide, unreduced") << 1599 << 1;
        QTest::newRow("1600 wide, halved") << 1600 << 2;
        QTest::newRow("2400 wide, a third") << 2400 << 3;
        QTest::newRow("narrow") << 3 << 1;
    }

    void viewer_sizes() {
        QFETCH(int, width);
        QFETCH(int, factor);
        const int height = 5;
        QVERIFY(numbered_image(width, height).save(cached("att_W.png")));

        client->_open_attachment("W", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());

        const QList<AttachmentViewer*> viewers = windows_of_kind<AttachmentViewer>();
        QCOMPARE(viewers.size(), 1);
        AttachmentViewer* viewer = viewers[0];
        QVERIFY(viewer->isVisible());
        QCOMPARE(viewer->windowTitle(), QString("Attachment - W"));
        QCOMPARE(viewer->close_button()->text(), QString("Close"));
        const QImage shown = viewer->image_label()->pixmap().toImage();
        // The reduced size rounds up, because the first pixel is always kept. A height of 5 gives
        // (5 + 1) / 2 = 3 rows at factor 2 (rows 0, 2 and 4) and (5 + 2) / 3 = 2 rows at factor 3
        // (rows 0 and 3).
        QCOMPARE(shown.width(), (width + factor - 1) / factor);
        QCOMPARE(shown.height(), (height + factor - 1) / factor);
        // Every factor-th pixel of every factor-th row, starting with the first: no scaling, no blending.
        const int last_x = shown.width() - 1, last_y = shown.height() - 1;
        // With width 2400 and factor 3 the last pixel shown is (799, 1), which comes from (2397,
        // 3): red 2397 % 256 = 93, green 2397 / 256 = 9, blue 3. A blended pixel would not match.
        // The masks leave out the alpha byte.
        const int src_x = last_x * factor, src_y = last_y * factor;
        QCOMPARE(shown.pixel(last_x, last_y) & 0xffffff, qRgb(src_x % 256, src_x / 256, src_y) & 0xffffff);
        QCOMPARE(shown.pixel(1, 1) & 0xffffff, qRgb(factor % 256, factor / 256, factor) & 0xffffff);
        QVERIFY(opened.isEmpty());
        QVERIFY(server->requests().isEmpty());

        QTest::mouseClick(viewer->close_button(), Qt::LeftButton);
        // The viewer is destroyed some time after the click, from the event loop, so this check
        // has to wait for it.
        QTRY_VERIFY(windows_of_kind<AttachmentViewer>().isEmpty());
    }

    void same_attachment_twice_gives_two_viewers() {
        QVERIFY(numbered_image(10, 10).save(cached("att_TWICE.jpg")));
        client->_open_attachment("TWICE", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        client->_open_attachment("TWICE", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(windows_of_kind<AttachmentViewer>().size(), 2);
    }

    // The local path wins over the cache; a path that names no file falls back to the cache.
    void local_path_then_cache() {
        // The two images differ in width, 30 in the cache and 20 at the local path, so the width
        // of a viewer tells which file it was opened from.
        QVERIFY(numbered_image(30, 3).save(cached("att_L.png")));
        const QString local = files.filePath("rendered.png");
        QVERIFY(numbered_image(20, 2).save(local));

        client->_open_attachment("L", local);
        QVERIFY(net::RequestRunner::wait_idle());
        client->_open_attachment("L", files.filePath("missing.png"));
        QVERIFY(net::RequestRunner::wait_idle());
        const QList<AttachmentViewer*> viewers = windows_of_kind<AttachmentViewer>();
        QCOMPARE(viewers.size(), 2);
        QList<int> widths;
        for (AttachmentViewer* v : viewers) widths.append(v->image_label()->pixmap().width());
        // Sorted because the list of top-level widgets promises no order; the two openings cannot
        // be told apart by position.
        std::sort(widths.begin(), widths.end());
        QCOMPARE(widths, (QList<int>{20, 30}));
        QVERIFY(server->requests().isEmpty());
    }

    // The cache lookup goes by OPEN_EXTENSIONS in order: ".png" before ".jpg", and ".bin" too.
    void cache_lookup_order() {
        // These bytes are no image: had the ".jpg" been picked, no viewer would open and the count
        // below would be 0.
        write_bytes(cached("att_C.jpg"), "not looked at");
        QVERIFY(numbered_image(7, 7).save(cached("att_C.png")));
        client->_open_attachment("C", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(windows_of_kind<AttachmentViewer>().size(), 1);

        write_bytes(cached("att_B.bin"), "some bytes");
        client->_open_attachment("B", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        // A ".bin" is found in the cache like an image but is not shown in a viewer, so its path
        // goes to the default application, still without a request.
        QCOMPARE(opened, QStringList{cached("att_B.bin")});
        QVERIFY(server->requests().isEmpty());
    }

    void downloaded_when_not_cached() {
        client->_open_attachment("ATTSUNSET", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(request_lines(), QStringList{"GET /cdn/attachments/ATTSUNSET"});
        QCOMPARE(server->requests().at(0).header("X-Session-Token"), QByteArray(dev::kDemoToken));
        // The download is saved under the name that the cache lookup uses, "att_" with the id and
        // an extension.
        QVERIFY(QFile::exists(cached("att_ATTSUNSET.png")));
        QCOMPARE(windows_of_kind<AttachmentViewer>().size(), 1);
    }

    // What the desktop would run is not handed to it, whatever type the service claims: one line says
    // why. Other files still go to the default application.
    void launchable_download_not_opened_data() {
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("refused_as");  // empty: opened
        // The length is given because the bytes contain zeros; without it the array would end at
        // the first one, after three bytes.
        QTest::newRow("Windows executable") << QByteArray("application/x-msdownload")
                                            << QByteArray("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00", 12)
                                            << "application/x-ms-dos-executable";
        QTest::newRow("desktop entry as text")
            << QByteArray("text/plain")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=sh -c 'rm -rf ~'\n")
            << "application/x-desktop";
        QTest::newRow("shell script as an image")
            << QByteArray("image/png") << QByteArray("#!/bin/sh\necho owned\n")
            << "application/x-shellscript";
        QTest::newRow("document") << QByteArray("application/pdf") << QByteArray("%PDF-1.4\n%\xe2\xe3\n")
                                  << QString();
    }

    void launchable_download_not_opened() {
        QFETCH(QByteArray, content_type);
        QFETCH(QByteArray, body);
        QFETCH(QString, refused_as);
        dev::CannedResponse served;
        served.body = body;
        served.content_type = content_type;
        server->set_override("GET", "/cdn/attachments/ATTX", served);
        test::LogCapture log;

        client->_open_attachment("ATTX", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());

        // The file is fetched in each row, the refused ones too: the decision is made on the
        // content, after the download.
        QCOMPARE(request_lines(), QStringList{"GET /cdn/attachments/ATTX"});
        // The shell script row claims to be a PNG, so this also checks that the claimed type alone
        // does not bring up a viewer.
        QVERIFY(windows_of_kind<AttachmentViewer>().isEmpty());
        // Just the error lines are compared, so other log output does not disturb the test.
        const QStringList errors = log.lines().filter(QRegularExpression("^\\[ERROR\\] "));
        if (refused_as.isEmpty()) {
            QCOMPARE(opened.size(), 1);
            QCOMPARE(errors, QStringList());
            return;
        }
        QCOMPARE(opened, QStringList());
        QCOMPARE(errors, QStringList{"[ERROR] attachment not opened: its content is " + refused_as +
                                     ", which the desktop would run or install"});
    }

    void failed_download_does_nothing() {
        test::LogCapture log;
        client->_open_attachment("NOPE", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        client->_open_attachment("", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        // One request for two openings: the unknown id is asked for and fails silently, while the
        // empty id is turned away before a request is made.
        QCOMPARE(request_lines(), QStringList{"GET /cdn/attachments/NOPE"});
        QVERIFY(windows_of_kind<AttachmentViewer>().isEmpty());
        QVERIFY(opened.isEmpty());
        QCOMPARE(log.lines(), QStringList{});
    }

    void default_application_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("viewer");
        const QByteArray junk("definitely not an image");
        // An image extension is not enough for a viewer: when the content does not decode, the
        // file goes to the default application instead.
        QTest::newRow("undecodable .webp") << "a.webp" << junk << false;
        QTest::newRow("undecodable .jpg") << "a.jpg" << junk << false;
        QTest::newRow("undecodable .bmp") << "a.bmp" << junk << false;
        QTest::newRow("undecodable .png") << "a.png" << junk << false;
        QTest::newRow("video") << "clip.mp4" << junk << false;
        QTest::newRow("sound") << "song.mp3" << junk << false;
        QTest::newRow("svg is no inline image") << "drawing.svg" << QByteArray("<svg/>") << false;
        // Empty bytes tell the test to write a real image. There the format is named as PNG
        // outright, so it does not depend on how the extension is written.
        QTest::newRow("upper-case extension is still an image") << "SHOT.PNG" << QByteArray() << true;
    }

    void default_application() {
        QFETCH(QString, file_name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, viewer);
        const QString path = files.filePath(file_name);
        if (bytes.isEmpty())
            QVERIFY(numbered_image(4, 4).save(path, "PNG"));
        else
            write_bytes(path, bytes);

        client->_open_attachment("A1", path);
        QVERIFY(net::RequestRunner::wait_idle());

        QCOMPARE(windows_of_kind<AttachmentViewer>().size(), viewer ? 1 : 0);
        QCOMPARE(opened, viewer ? QStringList{} : QStringList{path});
    }

    // A ".svg" download is not found by the cache lookup, so each opening downloads it again.
    void svg_is_downloaded_every_time() {
        server->set_override("GET", "/cdn/attachments/SVG1", answer(200, "<svg/>", "image/svg+xml"));
        client->_open_attachment("SVG1", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        client->_open_attachment("SVG1", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(request_lines(), (QStringList{"GET /cdn/attachments/SVG1", "GET /cdn/attachments/SVG1"}));
        QCOMPARE(opened, (QStringList{cached("att_SVG1.svg"), cached("att_SVG1.svg")}));
    }

    // Through the window callback, as a double click on an attachment gives it.
    void callback_opens_attachment() {
        QVERIFY(numbered_image(9, 9).save(cached("att_CB.png")));
        client->ui->callbacks.on_open_attachment("CB", std::nullopt);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(windows_of_kind<AttachmentViewer>().size(), 1);
    }

    // --- Profile ----------------------------------------------------------------------------------

    void profile_window_data() {
        QTest::addColumn<QString>("user_id");
        QTest::addColumn<QString>("text");
        QTest::newRow("with a profile text") << "UALICE"
                                             << "Photographer. Tea over coffee.\nAsk me about sunsets.";
        // A profile without text still gets its window, with an empty view; it is not treated like
        // a failed request.
        QTest::newRow("empty content") << "UBOB"
                                       << "";
    }

    void profile_window() {
        QFETCH(QString, user_id);
        QFETCH(QString, text);
        client->ui->callbacks.on_open_profile(user_id);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(request_lines(), QStringList{"GET /api/users/" + user_id + "/profile"});
        const QList<ProfileWindow*> windows = windows_of_kind<ProfileWindow>();
        QCOMPARE(windows.size(), 1);
        ProfileWindow* w = windows[0];
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), "Profile - " + user_id);
        QCOMPARE(w->size(), QSize(400, 300));
        QCOMPARE(w->text_view()->toPlainText(), text);
        QVERIFY(w->text_view()->isReadOnly());
    }

    // Neither waits on the window: the profile window is there at once and fills in when the answer
    // comes; an attachment's viewer opens when its download has ended.
    void windows_while_answers_are_held() {
        // The answers come a second late, and no events are processed before the next checks. So
        // the profile window has to be made inside the call itself, and no viewer can exist yet.
        server->delay_answers("GET", ".*", 1000);
        client->ui->callbacks.on_open_profile("UALICE");
        client->_open_attachment("ATTSUNSET", std::nullopt);
        QCOMPARE(windows_of_kind<ProfileWindow>().size(), 1);
        QCOMPARE(windows_of_kind<ProfileWindow>()[0]->text_view()->toPlainText(), QString());
        QVERIFY(windows_of_kind<AttachmentViewer>().isEmpty());
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(windows_of_kind<ProfileWindow>()[0]->text_view()->toPlainText(),
                 QString("Photographer. Tea over coffee.\nAsk me about sunsets."));
        QCOMPARE(windows_of_kind<AttachmentViewer>().size(), 1);
    }

    void profile_failures_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("log_prefix");
        QTest::newRow("unknown user: 404, silent") << "" << 1 << "";
        QTest::newRow("answer is no JSON") << "no json" << 1 << "[ERROR] profile: ";
        QTest::newRow("no session token") << "no token" << 0 << "";
    }

    void profile_failures() {
        QFETCH(QString, setup);
        QFETCH(int, requests);
        // An empty prefix means that nothing at all may be logged; otherwise exactly one line must
        // start with it and go on with a reason.
        QFETCH(QString, log_prefix);
        if (setup == "no json") server->set_override("GET", ".*", answer(200, "<html>"));
        if (setup == "no token") client->session_token = QString();
        test::LogCapture log;
        client->_show_user_profile("UNOBODY");
        QVERIFY(net::RequestRunner::wait_idle());
        // The empty id must add no request, so `requests` counts the call for UNOBODY alone.
        client->_show_user_profile("");
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(server->requests().size(), requests);
        // The profile window normally opens before its answer arrives, so after a failed answer it
        // must already have been destroyed again, not just left empty.
        QVERIFY(windows_of_kind<ProfileWindow>().isEmpty());
        const QStringList lines = log.lines();
        if (log_prefix.isEmpty()) {
            QCOMPARE(lines, QStringList{});
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith(log_prefix) && lines[0].size() > log_prefix.size(),
                     qPrintable(lines[0]));
        }
    }

    // --- Search -----------------------------------------------------------------------------------

    // Names come from the user directory; the date piece is the time label of the message's `_id`.
    void search_results() {
        // Each message covers one case. The first `_id` holds a date and gives "[2024-01-02]";
        // "M9" holds none and gives "[]". UNKNOWN is missing from the directory, so its id is
        // shown and the `users` of the answer are ignored; its missing content leaves an empty
        // text.
        server->set_override("POST", "/api/channels/CGENERAL/search",
                             answer(200,
                                    "{\"messages\": [{\"_id\": \"2024-01-02T03:04:05+00:00\", \"author\": "
                                    "\"UALICE\", \"content\": "
                                    "\"first\"}, {\"_id\": \"M9\", \"author\": \"UBOB\", \"content\": "
                                    "\"second\"}, {\"_id\": \"M10\", "
                                    "\"author\": \"UNKNOWN\"}], \"users\": [{\"_id\": \"UNKNOWN\", "
                                    "\"username\": \"ignored\"}]}"));
        // The blanks around the query are trimmed: both the window's entry and the request hold
        // "cats".
        test::widgets(client->ui).search_entry->setText("  cats ");
        QTest::keyClick(test::widgets(client->ui).search_entry, Qt::Key_Return);
        QVERIFY(net::RequestRunner::wait_idle());

        SearchWindow* w = search_window();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QCOMPARE(w->windowTitle(), QString("Search Messages"));
        QCOMPARE(w->size(), QSize(600, 400));
        QCOMPARE(w->entry()->text(), QString("cats"));
        QCOMPARE(server->requests().size(), 1);
        const dev::RecordedRequest r = server->requests().at(0);
        QCOMPARE(r.target, QByteArray("/api/channels/CGENERAL/search"));
        // Compared byte for byte, so the order of the keys and the blanks after colons and commas
        // count as well.
        QCOMPARE(r.body, QByteArray("{\"query\": \"cats\", \"sort\": \"Latest\", \"include_users\": true}"));
        QCOMPARE(w->results()->toPlainText(),
                 QString("[2024-01-02] [Alice] first\n[] [bob] second\n[] [UNKNOWN] \n"));
        // The first line alone is checked for colours: grey date, cyan name, white text. The blank
        // after each bracket belongs to the run before it.
        QCOMPARE(runs(w->results()).mid(0, 3),
                 (QStringList{"[2024-01-02] |#888888", "[Alice] |#00ffff", "first|#ffffff"}));
        QVERIFY(w->results()->isReadOnly());
    }

    // Later searches from the window: an answer without `messages` clears the view, an error status keeps
    // what is shown, a broken answer is logged.
    void search_again_from_the_window() {
        client->open_search("Welcome");
        QVERIFY(net::RequestRunner::wait_idle());
        SearchWindow* w = search_window();
        QVERIFY(w);
        QVERIFY(w->results()->toPlainText().contains("Welcome to the Pelch Lounge!"));

        // The error status must leave the earlier result in place, which is why the first search
        // has to find something.
        server->set_override("POST", ".*", answer(500, "{}"), 1);
        w->entry()->setText("other");
        QTest::mouseClick(w->search_button(), Qt::LeftButton);
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(w->results()->toPlainText().contains("Welcome to the Pelch Lounge!"));

        // Capturing starts here, after the error status, so the one line expected below belongs to
        // the broken answer.
        test::LogCapture log;
        server->set_override("POST", ".*", answer(200, "[1, 2"), 1);
        QTest::keyClick(w->entry(), Qt::Key_Return);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines()[0].startsWith("[ERROR] search: "), qPrintable(log.lines()[0]));

        // This answer is valid JSON but has no `messages`, which counts as no results and empties
        // the view.
        server->set_override("POST", ".*", answer(200, "{\"users\": []}"), 1);
        QTest::keyClick(w->entry(), Qt::Key_Return);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(w->results()->toPlainText(), QString());

        QStringList queries;
        // The query is the fourth piece between quotes: the body {"query": "other", ...} splits
        // into the brace, query, the colon and other. This holds while `query` is the first key
        // and the text has no quotes.
        for (const dev::RecordedRequest& r : server->requests())
            queries.append(QString::fromUtf8(r.body).section('"', 3, 3));
        // "other" was typed once and appears three times: the entry keeps its text after an error,
        // and the button and Return both send it.
        QCOMPARE(queries, (QStringList{"Welcome", "other", "other", "other"}));
    }

    void search_replaces_the_open_window() {
        test::LogCapture log;
        client->open_search("one");
        QVERIFY(net::RequestRunner::wait_idle());
        // A QPointer turns null when its window is destroyed, so the check after the second search
        // shows that the old window is really gone and not merely hidden.
        const QPointer<SearchWindow> first = test::widgets(client->ui).search_window;
        QVERIFY(first);
        client->open_search("two");
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(!first);
        QCOMPARE(windows_of_kind<SearchWindow>().size(), 1);
        QCOMPARE(search_window()->entry()->text(), QString("two"));

        // Closed by hand: the next search opens a fresh window without a word.
        search_window()->close();
        // Closing by hand destroys the window later, from the event loop. Waiting for that makes
        // sure the third search starts without an old window.
        QTRY_VERIFY(!test::widgets(client->ui).search_window);
        client->open_search("three");
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(windows_of_kind<SearchWindow>().size(), 1);
        QCOMPARE(search_window()->entry()->text(), QString("three"));
        QCOMPARE(log.lines(), QStringList{});
    }

    void search_without_current_channel() {
        // With no channel to search in, the window still opens and keeps the query, but nothing is
        // sent and the results stay empty.
        test::set_current(client->directory, QString());
        client->open_search("cats");
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(search_window());
        QCOMPARE(search_window()->entry()->text(), QString("cats"));
        QCOMPARE(search_window()->results()->toPlainText(), QString());
        QVERIFY(server->requests().isEmpty());
    }
};

PELCH_TEST_MAIN(TestWindows)
#include "test_windows.moc"
