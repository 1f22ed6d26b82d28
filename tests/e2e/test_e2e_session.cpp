// End to end: the real program under Xvfb, driven by real input (xdotool), against the devserver.
// One session in order: log in, wait for Ready, scroll back through the channel's history with the
// wheel, send a message and see it come back into the view, reply to it, react, edit, delete, search,
// send images pasted and attached, and log out. Each step is confirmed by what reached the devserver,
// which runs in this process so that request bodies and frames can be read byte for byte.
//
// The program's endpoints are fixed when it is built, so it is a build of its own (pelch_client_e2e)
// whose settings point at 127.0.0.1 on the ports of this build directory; see tests/CMakeLists.txt.
// Widgets are found on screen by the theme's colours, since the program has no test hooks.

#include "dev_server.h"
#include "e2e/screen_helpers.h"
#include "e2e_config.h"
#include "file_routes.h"
#include "store/sqlite_db.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace pelch;
using namespace e2e;

namespace {

QJsonObject body_of(const dev::RecordedRequest& r) {
    return QJsonDocument::fromJson(r.body).object();
}

}  // namespace

class TestE2eSession : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    QTemporaryDir home;
    QTemporaryDir runtime_dir;
    QTemporaryDir work_dir;   // the program's working directory, where its file dialog opens
    QTemporaryDir temp_root;  // the program's TMPDIR, where pasted images go
    QProcess client;
    QString client_output;

    // What the steps learn on the way.
    QString hello_id, reply_id;
    QString last_menu;  // window id of the message menu opened last
    bool any_failed = false;

    // --- The program's windows -----------------------------------------------------------------

    struct Window {
        QString id;
        QRect rect;  // on the screen
        QString name;
    };

    QList<Window> visible_windows() {
        QList<Window> out;
        const QString ids =
            run_tool({"search", "--onlyvisible", "--pid", QString::number(client.processId())});
        for (const QString& id : ids.split('\n', Qt::SkipEmptyParts)) {
            const QString shell = run_tool({"getwindowgeometry", "--shell", id});
            QHash<QString, int> g;
            for (const QString& line : shell.split('\n')) {
                const QStringList kv = line.split('=');
                if (kv.size() == 2) g.insert(kv[0], kv[1].toInt());
            }
            out.append({id, QRect(g["X"], g["Y"], g["WIDTH"], g["HEIGHT"]), run_tool({"getwindowname", id})});
        }
        return out;
    }

    std::optional<Window> window_named(const QString& name) {
        for (const Window& w : visible_windows())
            if (w.name == name && w.rect.width() > 50) return w;
        return std::nullopt;
    }

    // The main window: the program's largest window that is none of the others.
    std::optional<Window> main_window() {
        std::optional<Window> best;
        for (const Window& w : visible_windows()) {
            if (w.name == "Pelch Login" || w.name == "Search Messages") continue;
            if (!best || w.rect.width() * w.rect.height() > best->rect.width() * best->rect.height())
                best = w;
        }
        if (best && best->rect.width() < 300) return std::nullopt;  // a menu, not the window
        return best;
    }

    // Ids of the pop-up menus that are up: the program's windows other than its main, login and search
    // windows.
    QStringList popups() {
        const QList<Window> all = visible_windows();
        const std::optional<Window> main = main_window();
        QStringList out;
        for (const Window& w : all) {
            if (main && w.id == main->id) continue;
            if (w.name == "Pelch Login" || w.name == "Search Messages") continue;
            out.append(w.id);
        }
        return out;
    }

    // Waits until a pop-up other than those in `before` is up, and only it.
    bool wait_for_new_popup(const QStringList& before) {
        return wait_until([&] {
            const QStringList now = popups();
            if (now.size() != 1) return false;
            return !before.contains(now.first());
        });
    }

    QImage grab(const QRect& r) const {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    }

    // --- Input ------------------------------------------------------------------------------------

    void click(const QPoint& screen_pos, int button = 1) {
        int rc = -1;
        // Without --sync, which waits forever when the pointer is already there.
        run_tool({"mousemove", QString::number(screen_pos.x()), QString::number(screen_pos.y())}, &rc);
        QCOMPARE(rc, 0);
        run_tool({"click", QString::number(button)}, &rc);
        QCOMPARE(rc, 0);
    }

    void type(const QString& text) {
        int rc = -1;
        run_tool({"type", "--delay", "30", "--", text}, &rc);
        QCOMPARE(rc, 0);
    }

    void keys(const QStringList& names) {
        int rc = -1;
        run_tool(QStringList{"key", "--delay", "80"} + names, &rc);
        QCOMPARE(rc, 0);
    }

    // --- The main window's parts, found by colour ---------------------------------------------------

    struct Layout {
        QRect window;
        QRect composer;  // window coordinates
        QRect search_entry;
        QRect view;  // the message view's area, roughly
        int attach_left = 0;
    };

    std::optional<Layout> layout() {
        const std::optional<Window> w = main_window();
        if (!w) return std::nullopt;
        const QImage img = grab(w->rect);
        Layout l;
        l.window = w->rect;
        const int h = img.height();
        // The composer: the widest field in the bottom bar.
        const QList<QRect> bottom = bands(img, h - 70, h, img.width() / 3, is_field);
        if (bottom.isEmpty()) return std::nullopt;
        l.composer = bottom.last();
        // The search field: the field at the left of the top bar.
        const QList<QRect> top = bands(img, 0, 60, 60, is_field, 0, img.width() / 2);
        if (top.isEmpty()) return std::nullopt;
        l.search_entry = top.first();
        // The lists' right edge, halfway down.
        int lists_right = 0;
        for (int y = h / 3; y < h / 2; y += 10)
            lists_right = std::max(lists_right, longest_run(img, y, is_field, 0, img.width() / 2).x1);
        if (lists_right <= 0) return std::nullopt;
        // The view's frame: the long horizontal lines right of the lists, between the top bar and the
        // reply and typing lines. Inside it, the text (the scroll bar at its right left out). The
        // attachment strip between the view and the bottom bar is as high as its previews, or 60 px
        // when empty; its previews are far narrower than the view.
        const int left = lists_right + 10, right = img.width() - 30;
        const QList<QRect> lines = bands(
            img, l.search_entry.bottom() + 3, l.composer.top() - 10, (right - left) * 7 / 10,
            [](QRgb c) { return !is_background(c); }, left, right);
        if (lines.size() < 2) return std::nullopt;
        l.view = QRect(QPoint(left, lines.first().bottom() + 2), QPoint(right, lines.last().top() - 2));
        // The "Attach" button starts where the status lines end.
        const int mid = l.composer.center().y();
        for (int x = 0; x < l.composer.left(); ++x) {
            if (!is_background(img.pixel(x, mid)) && !is_white(img.pixel(x, mid)) &&
                qRed(img.pixel(x, mid)) < 0x80) {
                l.attach_left = x;
                break;
            }
        }
        return l;
    }

    // The author name of the newest message drawn: the lowest cyan text in the view.
    std::optional<QPoint> newest_name(const Layout& l) {
        const std::optional<QPoint> p = lowest(grab(l.window), l.view, is_cyan);
        if (!p) return std::nullopt;
        return l.window.topLeft() + *p;
    }

    // --- The devserver's view ------------------------------------------------------------------------

    QList<dev::RecordedRequest> requests_to(const QByteArray& method, const QString& path_pattern) const {
        const QRegularExpression re("\\A" + path_pattern + "\\z");
        QList<dev::RecordedRequest> out;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.method == method && re.match(QString::fromUtf8(r.path())).hasMatch()) out.append(r);
        return out;
    }

    std::optional<dev::RecordedRequest> wait_for_request(const QByteArray& method,
                                                         const QString& path_pattern) {
        std::optional<dev::RecordedRequest> found;
        wait_until([&] {
            const QList<dev::RecordedRequest> list = requests_to(method, path_pattern);
            if (list.isEmpty()) return false;
            found = list.last();
            return true;
        });
        return found;
    }

    // Whether the program printed a line starting with `prefix`.
    // The program's private folders for pasted images.
    QStringList pasted_image_dirs() const {
        return QDir(temp_root.path()).entryList({"pelch_client-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

    // Puts the PNG file on the clipboard, held by xclip until the process returned is stopped.
    void hold_clipboard_image(QProcess& holder, const QString& path, const QByteArray& png) {
        holder.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path});
        QVERIFY(holder.waitForStarted());
        QVERIFY2(wait_until([&] {
                     QProcess read;
                     read.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
                     return read.waitForFinished(2000) && read.readAllStandardOutput() == png;
                 }),
                 "xclip never held the image");
    }

    QList<QByteArray> uploads() const {
        QList<QByteArray> out;
        for (const dev::RecordedRequest& r : server->requests()) {
            if (r.method != "POST" || r.path() != "/api/attachments") continue;
            const auto file = dev::parse_form_file(r.header("Content-Type"), r.body, "file");
            out.append(file ? file->content : QByteArray());
        }
        return out;
    }

    // Through the login window, up to the service's Ready.
    void log_in() {
        std::optional<Window> login;
        QVERIFY2(wait_until([&] { return (login = window_named("Pelch Login")).has_value(); }),
                 "no login window");
        // The two wide fields of the login window, top to bottom: e-mail, then password.
        QList<QRect> fields;
        QVERIFY(wait_until([&] {
            const QImage img = grab(login->rect);
            fields = bands(img, 0, img.height(), 200, [](QRgb c) { return !is_background(c); });
            return fields.size() >= 2;
        }));
        const int logins = requests_to("POST", "/auth-api/auth/session/login").size();
        client_said("");  // what the program has written so far
        const int ready = client_output.count("[WS] Servers: ");
        click(login->rect.topLeft() + fields[0].center());
        type(dev::kDemoEmail);
        keys({"Return"});  // on to the password field
        type(dev::kDemoPassword);
        keys({"Return"});

        QVERIFY(
            wait_until([&] { return requests_to("POST", "/auth-api/auth/session/login").size() > logins; }));
        QCOMPARE(
            body_of(requests_to("POST", "/auth-api/auth/session/login").last()).value("email").toString(),
            QString(dev::kDemoEmail));
        QVERIFY2(wait_until([&] { return main_window().has_value() && !window_named("Pelch Login"); }),
                 "no main window after the login");
        QVERIFY2(wait_until([&] {
                     client_said("[WS] Servers: ");
                     return client_output.count("[WS] Servers: ") > ready;
                 }),
                 "the program never reported Ready");
    }

    bool client_said(const QString& prefix) {
        client_output += QString::fromUtf8(client.readAllStandardOutput());
        for (const QString& line : client_output.split('\n'))
            if (line.startsWith(prefix)) return true;
        return false;
    }

    // Right-clicks the newest message and picks the entry `downs` rows down the menu.
    void choose_on_newest(int downs) {
        std::optional<Layout> l;
        std::optional<QPoint> name;
        QVERIFY(wait_until([&] {
            l = layout();
            name = l ? newest_name(*l) : std::nullopt;
            return name.has_value();
        }));
        QVERIFY(popups().isEmpty());
        click(*name, 3);
        QVERIFY2(wait_for_new_popup({}), "no menu came up");
        last_menu = popups().value(0);
        QStringList presses;
        for (int i = 0; i < downs; ++i) presses.append("Down");
        presses.append("Return");
        keys(presses);
    }

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "xdotool is needed");
        QVERIFY(home.isValid() && runtime_dir.isValid() && work_dir.isValid() && temp_root.isValid());
        QFile::setPermissions(runtime_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        dev::Options o;
        o.https_port = kE2eHttpsPort;
        o.wss_port = kE2eWssPort;
        server = std::make_unique<dev::DevServer>(o);
        QVERIFY2(server->start(), qPrintable(QString("the devserver could not listen on ports %1 and %2")
                                                 .arg(kE2eHttpsPort)
                                                 .arg(kE2eWssPort)));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_RUNTIME_DIR", runtime_dir.path());
        env.insert("TMPDIR", temp_root.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        client.setProcessEnvironment(env);
        client.setProcessChannelMode(QProcess::SeparateChannels);
        client.setWorkingDirectory(work_dir.path());
        client.start(QString::fromUtf8(kE2eClient), {});
        QVERIFY2(client.waitForStarted(), qPrintable(client.errorString()));
    }

    void cleanupTestCase() {
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(5000)) {
                client.kill();
                client.waitForFinished(5000);
            }
        }
        client_output += QString::fromUtf8(client.readAllStandardOutput());
        if (any_failed) qInfo().noquote() << "program output:\n" << client_output;
        server.reset();
    }

    void cleanup() {
        if (QTest::currentTestFailed()) any_failed = true;
    }

    void logs_in_and_gets_ready() {
        log_in();
        QVERIFY(server->wait_for_frame([](const QByteArray& f) { return f.contains("\"Authenticate\""); },
                                       kStepTimeoutMs));
    }

    // The channel opened with its newest messages. The wheel over them scrolls back, asks for older
    // ones once at the top, and brings the newest back into sight when turned the other way.
    void scrolls_back_through_history() {
        const auto newest = wait_for_request("GET", "/api/channels/CGENERAL/messages");
        QVERIFY2(newest, "the channel was not filled when it became current");
        QCOMPARE(newest->target, QByteArray("/api/channels/CGENERAL/messages?limit=50&include_users=true"));
        std::optional<Layout> l;
        std::optional<QPoint> bottom_name;
        QVERIFY2(wait_until([&] {
                     l = layout();
                     bottom_name = l ? newest_name(*l) : std::nullopt;
                     return bottom_name.has_value();
                 }),
                 "the channel shows no messages");
        const auto asked_older = [&] {
            for (const dev::RecordedRequest& r : requests_to("GET", "/api/channels/CGENERAL/messages"))
                if (r.target.contains("&before=")) return true;
            return false;
        };
        const QPoint over_view = l->window.topLeft() + l->view.center();
        int rc = -1;
        run_tool({"mousemove", QString::number(over_view.x()), QString::number(over_view.y())}, &rc);
        QCOMPARE(rc, 0);

        int turns = 0;
        for (; turns < 300 && !asked_older(); ++turns) {
            run_tool({"click", "4"}, &rc);
            QCOMPARE(rc, 0);
            if (turns == 2)
                QVERIFY2(wait_until([&] { return newest_name(*l) != bottom_name; }),
                         "the wheel did not scroll");
        }
        QVERIFY2(wait_until(asked_older), "the wheel at the top asked for nothing");
        QVERIFY(turns > 3);  // not at once: the view had to climb first

        for (int i = 0; i < turns + 20; ++i) run_tool({"click", "5"});
        QVERIFY2(wait_until([&] { return newest_name(*l) == bottom_name; }),
                 "the wheel did not come back down");
    }

    void sends_and_sees_the_message() {
        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        const QImage view_before = grab(l->window).copy(l->view);
        click(l->window.topLeft() + l->composer.center());
        type("e2e hello");
        keys({"Return"});

        const auto post = wait_for_request("POST", "/post/channels/CGENERAL/messages");
        QVERIFY(post);
        QCOMPARE(post->body, QByteArray("{\"content\": \"e2e hello\", \"attachments\": []}"));
        QVERIFY(wait_until([&] { return client_said("[Sent] e2e hello"); }));
        const QList<QJsonObject> stored = server->channel_messages(dev::kGeneralChannelId);
        QVERIFY(!stored.isEmpty());
        hello_id = stored.last().value("_id").toString();
        // The echo is drawn: the view changes and shows an author name.
        QVERIFY2(wait_until([&] {
                     const std::optional<Layout> now = layout();
                     return now && grab(now->window).copy(now->view) != view_before && newest_name(*now);
                 }),
                 "the message never appeared in the view");
    }

    // The right click lands on the message the echo drew: the reply names its id.
    void replies_to_it() {
        choose_on_newest(1);  // Reply
        type("e2e reply");    // the reply moved the focus to the composer
        std::optional<Layout> l = layout();
        QVERIFY(l);
        const QImage view_before = grab(l->window).copy(l->view);
        keys({"Return"});
        QVERIFY(wait_until([&] { return client_said("[Sent] e2e reply"); }));
        // Its echo is drawn before anything else is clicked.
        QVERIFY2(wait_until([&] { return (l = layout()) && grab(l->window).copy(l->view) != view_before; }),
                 "the reply never appeared in the view");
        const QList<dev::RecordedRequest> posts = requests_to("POST", "/post/channels/CGENERAL/messages");
        QCOMPARE(posts.size(), 2);
        QCOMPARE(posts.last().body,
                 QString("{\"content\": \"e2e reply\", \"attachments\": [], \"replies\": [{\"id\": \"%1\", "
                         "\"mention\": true}]}")
                     .arg(hello_id)
                     .toUtf8());
        reply_id = server->channel_messages(dev::kGeneralChannelId).last().value("_id").toString();
        QVERIFY(reply_id != hello_id);
    }

    void reacts_to_the_reply() {
        choose_on_newest(2);  // React
        QVERIFY2(wait_for_new_popup({last_menu}), "no emoji picker");
        keys({"Down", "Return"});  // the first emoji
        const auto put = wait_for_request("PUT", "/api/channels/CGENERAL/messages/[^/]+/reactions/[^/]+");
        QVERIFY(put);
        QCOMPARE(put->target,
                 QString("/api/channels/CGENERAL/messages/%1/reactions/%F0%9F%98%80").arg(reply_id).toUtf8());
    }

    void edits_the_reply() {
        choose_on_newest(3);  // Edit, past the separator
        keys({"ctrl+a"});
        type("e2e edited");
        keys({"Return"});
        const auto patch = wait_for_request("PATCH", "/api/channels/CGENERAL/messages/[^/]+");
        QVERIFY(patch);
        QCOMPARE(patch->target, QString("/api/channels/CGENERAL/messages/%1").arg(reply_id).toUtf8());
        QCOMPARE(patch->body, QByteArray("{\"content\": \"e2e edited\", \"attachments\": []}"));
        QCOMPARE(server->channel_messages(dev::kGeneralChannelId).last().value("content").toString(),
                 QString("e2e edited"));
    }

    void deletes_the_reply() {
        choose_on_newest(4);  // Delete
        const auto del = wait_for_request("DELETE", "/api/channels/CGENERAL/messages/[^/]+");
        QVERIFY(del);
        QCOMPARE(del->target, QString("/api/channels/CGENERAL/messages/%1").arg(reply_id).toUtf8());
        QCOMPARE(server->channel_messages(dev::kGeneralChannelId).last().value("_id").toString(), hello_id);
    }

    // "@" opens the user list under the composer, which keeps the keyboard: the letters narrow the
    // list, the arrows move in it, Return puts the user's token in place of the typed name.
    void mentions_a_user() {
        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        QVERIFY(popups().isEmpty());
        click(l->window.topLeft() + l->composer.center());
        type("@");
        QVERIFY2(wait_for_new_popup({}), "no user list after \"@\"");
        type("carol");
        keys({"Down", "Up", "Return"});
        QVERIFY2(wait_until([&] { return popups().isEmpty(); }), "the user list stayed up");
        type("hi");
        keys({"Return"});
        QVERIFY(wait_until([&] { return client_said("[Sent] <@UCAROL> hi"); }));
        QCOMPARE(requests_to("POST", "/post/channels/CGENERAL/messages").last().body,
                 QByteArray("{\"content\": \"<@UCAROL> hi\", \"attachments\": []}"));
    }

    void searches() {
        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        click(l->window.topLeft() + l->search_entry.center());
        type("hello");
        keys({"Return"});
        const auto search = wait_for_request("POST", "/api/channels/CGENERAL/search");
        QVERIFY(search);
        QCOMPARE(search->body,
                 QByteArray("{\"query\": \"hello\", \"sort\": \"Latest\", \"include_users\": true}"));
        std::optional<Window> window;
        QVERIFY2(wait_until([&] { return (window = window_named("Search Messages")).has_value(); }),
                 "no search window");
        // The results are drawn: white text in the results view.
        QVERIFY(wait_until([&] {
            const QImage img = grab(window->rect);
            return lowest(img, img.rect().adjusted(10, 40, -30, -50), is_white).has_value();
        }));
        // The user moves it aside, off the main window.
        const std::optional<Window> main = main_window();
        QVERIFY(main);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const int x = main->rect.right() + 10;
        QVERIFY2(x + window->rect.width() <= screen.right(), "the screen is too small for both windows");
        int rc = -1;
        run_tool({"windowmove", window->id, QString::number(x), "0"}, &rc);
        QCOMPARE(rc, 0);
        QVERIFY(wait_until([&] {
            const std::optional<Window> moved = window_named("Search Messages");
            return moved && !moved->rect.intersects(main->rect);
        }));
    }

    // Control+V with a PNG on the clipboard (held by xclip), a file through the Attach button's dialog,
    // the pasted one removed again by its button: the message goes out with the attached file only.
    void pastes_attaches_and_removes_images() {
        if (QStandardPaths::findExecutable("xclip").isEmpty()) QSKIP("xclip is needed");
        const QByteArray pasted = dev::png_bytes(test::noise_image(60, 40, 1)),
                         attached = dev::png_bytes(test::noise_image(80, 40, 2));
        const QString pasted_path = work_dir.filePath("pasted.png"),
                      attached_path = work_dir.filePath("attach.png");
        for (const auto& [path, data] :
             {std::pair{pasted_path, pasted}, std::pair{attached_path, attached}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
        }
        QProcess holder;  // owns the clipboard until stopped
        hold_clipboard_image(holder, pasted_path, pasted);
        if (QTest::currentTestFailed()) return;

        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        click(l->window.topLeft() + l->composer.center());
        type("e2e pic");
        keys({"ctrl+v"});
        QVERIFY2(wait_until([&] { return uploads().size() == 1; }), "the pasted image was not uploaded");
        QCOMPARE(uploads().first(), pasted);
        QCOMPARE(pasted_image_dirs().size(), 1);
        holder.kill();
        holder.waitForFinished();

        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        click(l->window.topLeft() + QPoint(l->attach_left + 10, l->composer.center().y()));
        const auto dialogs = [&] {
            QList<Window> out;
            for (const Window& w : visible_windows())
                if (w.name == "Select file") out.append(w);
            return out;
        };
        QVERIFY2(wait_until([&] { return !dialogs().isEmpty(); }), "no file dialog");
        // The dialog opens in the working directory, so the file's name is enough. Return first closes
        // the name completer's list when that is up, so it may take more than one. On a loaded machine
        // a name can still come out wrong, which the dialog answers with a warning of the same title;
        // that is closed and the name typed again.
        for (int attempt = 0; attempt < 3 && uploads().size() < 2; ++attempt) {
            QList<Window> open = dialogs();
            if (open.size() > 1) {
                keys({"Return"});
                wait_until([&] { return dialogs().size() < 2; }, 3000);
                open = dialogs();
            }
            if (open.size() != 1) break;
            // No window manager runs here to give the new dialog the keyboard, as one would.
            run_tool({"windowfocus", "--sync", open.first().id});
            keys({"ctrl+a"});
            type("attach.png");
            for (int press = 0; press < 3; ++press) {
                keys({"Return"});
                if (wait_until([&] { return uploads().size() == 2 || dialogs().size() != 1; }, 3000)) break;
            }
        }
        if (!wait_until([&] { return uploads().size() == 2; })) {
            QStringList names;
            for (const Window& w : visible_windows()) names.append(QString("\"%1\"").arg(w.name));
            QFAIL(qPrintable("the chosen file was not uploaded; windows up: " + names.join(", ")));
        }
        QCOMPARE(uploads().last(), attached);
        QVERIFY(wait_until([&] { return dialogs().isEmpty(); }));

        // The strip above the bottom bar: one red remove button per pending attachment, found on the
        // first row that is red (the buttons' top edge, above their white "X").
        const auto remove_buttons = [&] {
            QList<QRect> out;
            l = layout();
            if (!l) return out;
            const QImage img = grab(l->window);
            const QList<QRect> red =
                bands(img, l->composer.top() - 60, l->composer.top() - 5, 8, is_remove_red);
            if (red.isEmpty()) return out;
            const int y = red.first().top();
            for (int x = 0; x < img.width(); ++x) {
                if (!is_remove_red(img.pixel(x, y))) continue;
                if (out.isEmpty() || out.last().right() != x - 1) out.append(QRect(x, y, 1, 8));
                out.last().setRight(x);
            }
            return out;
        };
        QList<QRect> buttons;
        QVERIFY2(wait_until([&] { return (buttons = remove_buttons()).size() == 2; }),
                 "no two remove buttons");
        click(l->window.topLeft() + buttons.first().center());
        QVERIFY2(wait_until([&] { return remove_buttons().size() == 1; }),
                 "the remove button did not remove");

        const int posts_before = requests_to("POST", "/post/channels/CGENERAL/messages").size();
        click(l->window.topLeft() + l->composer.center());
        keys({"Return"});
        QVERIFY(wait_until([&] {
            return requests_to("POST", "/post/channels/CGENERAL/messages").size() == posts_before + 1;
        }));
        const QJsonObject body = body_of(requests_to("POST", "/post/channels/CGENERAL/messages").last());
        QCOMPARE(body.value("content").toString(), QString("[Image] e2e pic"));
        QCOMPARE(body.value("attachments").toArray().size(), 1);
        QVERIFY(wait_until([&] { return client_said("[Sent] [Image] e2e pic"); }));
        const QJsonArray stored =
            server->channel_messages(dev::kGeneralChannelId).last().value("attachments").toArray();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored.first().toObject().value("filename").toString(), QString("attach.png"));
        QVERIFY(wait_until([&] { return remove_buttons().isEmpty(); }));
    }

    void logs_out() {
        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        // The status line: the lowest white text left of the "Attach" button.
        const QImage img = grab(l->window);
        const std::optional<QPoint> status = lowest(
            img, QRect(0, l->composer.top() - 15, l->attach_left, img.height() - l->composer.top() + 15),
            is_white);
        QVERIFY2(status, "no status line");
        QVERIFY(popups().isEmpty());
        click(l->window.topLeft() + *status);
        QVERIFY2(wait_for_new_popup({}), "no status menu");
        keys({"Down", "Return"});  // Logout
        QVERIFY(server->wait_for_frame([](const QByteArray& f) { return f == "{\"type\": \"Logout\"}"; },
                                       kStepTimeoutMs));
        QVERIFY2(wait_until([&] { return window_named("Pelch Login").has_value() && !main_window(); }),
                 "the login window did not come back");
        QCOMPARE(pasted_image_dirs(), QStringList());  // the session's pasted images went with it
    }

    // Ended by the system as any ordinary end: the pasted images of the session go too.
    void ends_without_leaving_pasted_images() {
        if (QStandardPaths::findExecutable("xclip").isEmpty()) QSKIP("xclip is needed");
        log_in();
        if (QTest::currentTestFailed()) return;
        const QByteArray png = dev::png_bytes(test::noise_image(60, 40, 7));
        const QString path = work_dir.filePath("pasted-again.png");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(png) == png.size());
        }
        QProcess holder;
        hold_clipboard_image(holder, path, png);
        if (QTest::currentTestFailed()) return;
        const int before = uploads().size();
        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        click(l->window.topLeft() + l->composer.center());
        keys({"ctrl+v"});
        QVERIFY2(wait_until([&] { return uploads().size() == before + 1; }),
                 "the pasted image was not uploaded");
        holder.kill();
        holder.waitForFinished();
        QCOMPARE(pasted_image_dirs().size(), 1);

        // Two live messages right before the end, each replying to a message the program asks for: once
        // the second one's question has come, the first is in the history store's queue, its batch
        // still waiting for more.
        for (const char* id : {"last-a", "last-b"}) {
            const QJsonObject message{{"type", "Message"},
                                      {"_id", id},
                                      {"channel", "CGENERAL"},
                                      {"author", "UBOT"},
                                      {"content", "just before the end"},
                                      {"replies", QJsonArray{QString(id) + "-to"}}};
            server->push_frame(QJsonDocument(message).toJson(QJsonDocument::Compact));
        }
        QVERIFY(wait_for_request("GET", "/api/channels/CGENERAL/messages/last-b-to"));

        client.terminate();
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(pasted_image_dirs(), QStringList());
        // What the store had queued is written, and the database was closed: its log is folded back.
        const QString db = home.path() + "/.pelch_client/history_" + dev::kDemoUserId + ".db";
        QVERIFY(QFile::exists(db));
        QVERIFY2(!QFile::exists(db + "-wal"), "the history database was left open");
        // Read with a bare connection: the store's writer thread would be started after this process
        // forked its helpers, which ThreadSanitizer does not support.
        store::SqliteDb stored(db, false);
        store::Statement last(stored, "SELECT COUNT(*) FROM messages WHERE channel_id = ?1 AND msg_id = ?2");
        last.bind(1, QStringLiteral("CGENERAL")).bind(2, QStringLiteral("last-a"));
        QVERIFY(last.step());
        QCOMPARE(last.integer(0), 1);
        // The file dialog was used, and left no history of the folders it visited for others to read.
        const QStringList settings = QDir(home.path() + "/.config").entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(settings.filter("QtProject").isEmpty(), qPrintable(settings.join(' ')));
    }
};

QTEST_MAIN(TestE2eSession)
#include "test_e2e_session.moc"
