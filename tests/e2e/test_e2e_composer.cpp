// End to end: the composer and the pop-up menus of the real program under Xvfb, driven by real input
// (xdotool), against the devserver in this process. One session in order: an edit begun in one channel
// stays there when another channel is opened; Escape leaves an edit; an edit whose message is gone
// ends; a pasted image too small to upload adds nothing; a right click on a message while another's
// menu is up opens its own menu; a drag within the channel list opens each channel once.
//
// The program is pelch_client_e2e (see tests/CMakeLists.txt); widgets are found on screen by the
// theme's colours, since the program has no test hooks.

#include "dev_server.h"
#include "e2e/screen_helpers.h"
#include "e2e_config.h"
#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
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

namespace {}  // namespace

class TestE2eComposer : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    QTemporaryDir home, runtime_dir, work_dir, temp_root;
    QProcess client;
    QString client_output;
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
            QHash<QString, int> g;
            for (const QString& line : run_tool({"getwindowgeometry", "--shell", id}).split('\n')) {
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

    std::optional<Window> main_window() {
        std::optional<Window> best;
        for (const Window& w : visible_windows()) {
            if (w.name == "Pelch Login") continue;
            if (!best || w.rect.width() * w.rect.height() > best->rect.width() * best->rect.height())
                best = w;
        }
        if (best && best->rect.width() < 300) return std::nullopt;
        return best;
    }

    // The pop-up menus that are up: the program's windows other than its main and login windows.
    QStringList popups() {
        const std::optional<Window> main = main_window();
        QStringList out;
        for (const Window& w : visible_windows())
            if ((!main || w.id != main->id) && w.name != "Pelch Login") out.append(w.id);
        return out;
    }

    QImage grab(const QRect& r) const {
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    }

    // --- Input ------------------------------------------------------------------------------------

    void move_to(const QPoint& p) {
        int rc = -1;
        run_tool({"mousemove", QString::number(p.x()), QString::number(p.y())}, &rc);
        QCOMPARE(rc, 0);
    }
    void click(const QPoint& p, int button = 1) {
        move_to(p);
        int rc = -1;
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
        QRect composer;      // window coordinates, as the rest
        QRect channel_list;  // the lower of the two lists
        QRect view;          // the message view's text area, roughly
    };

    std::optional<Layout> layout() {
        const std::optional<Window> w = main_window();
        if (!w) return std::nullopt;
        const QImage img = grab(w->rect);
        Layout l;
        l.window = w->rect;
        const int h = img.height();
        const QList<QRect> bottom = bands(img, h - 70, h, img.width() / 3, is_field);
        if (bottom.isEmpty()) return std::nullopt;
        l.composer = bottom.last();
        const QList<QRect> top = bands(img, 0, 60, 60, is_field, 0, img.width() / 2);
        if (top.isEmpty()) return std::nullopt;
        // The two lists: the long runs of field colour down the left side, below the top bar.
        int lists_right = 0;
        for (int y = h / 3; y < h / 2; y += 10)
            lists_right = std::max(lists_right, longest_run(img, y, is_field, 0, img.width() / 2).x1);
        if (lists_right <= 0) return std::nullopt;
        QList<QRect> lists;
        std::optional<QRect> open;
        for (int y = top.first().bottom() + 3; y < l.composer.top() - 10; ++y) {
            const bool field = is_field(img.pixel(lists_right - 2, y));
            if (field && !open) open = QRect(0, y, lists_right - 1, 1);
            if (field) open->setBottom(y);
            if (!field && open) {
                if (open->height() > 40) lists.append(*open);
                open.reset();
            }
        }
        if (open && open->height() > 40) lists.append(*open);
        if (lists.size() < 2) return std::nullopt;
        l.channel_list = lists.last();
        const int left = lists_right + 10, right = img.width() - 30;
        const QList<QRect> lines = bands(
            img, top.first().bottom() + 3, l.composer.top() - 10, (right - left) * 7 / 10,
            [](QRgb c) { return !is_background(c); }, left, right);
        if (lines.size() < 2) return std::nullopt;
        l.view = QRect(QPoint(left, lines.first().bottom() + 2), QPoint(right, lines.last().top() - 2));
        return l;
    }

    // The text rows of the channel list, top to bottom, as screen rectangles.
    QList<QRect> channel_rows(const Layout& l) {
        const QImage img = grab(l.window);
        QList<QRect> out;
        for (const QRect& r : bands(
                 img, l.channel_list.top(), l.channel_list.bottom(), 2, [](QRgb c) { return !is_field(c); },
                 l.channel_list.left() + 2, l.channel_list.right() - 2))
            out.append(QRect(l.channel_list.left(), r.top(), l.channel_list.width(), r.height())
                           .translated(l.window.topLeft()));
        return out;
    }

    // The author names drawn in the view, top to bottom, as screen points on them. A name's glyphs
    // give several bands of rows; those that start within a line's height of each other are one name.
    QList<QPoint> names(const Layout& l) {
        const QImage img = grab(l.window);
        QList<QRect> lines;
        for (const QRect& r :
             bands(img, l.view.top(), l.view.bottom(), 3, is_cyan, l.view.left(), l.view.right())) {
            if (!lines.isEmpty() && r.top() - lines.last().top() < 9)
                lines.last() = lines.last().united(r);
            else
                lines.append(r);
        }
        QList<QPoint> out;
        for (const QRect& r : lines) out.append(l.window.topLeft() + QPoint(r.left() + 3, r.center().y()));
        return out;
    }

    void click_composer() {
        std::optional<Layout> l;
        QVERIFY(wait_until([&] { return (l = layout()).has_value(); }));
        click(l->window.topLeft() + l->composer.center());
    }

    // Clicks row `row` of the channel list (rows: general, random, the voice channel, ...).
    void open_channel(int row) {
        std::optional<Layout> l;
        QList<QRect> rows;
        QVERIFY(wait_until([&] { return (l = layout()) && (rows = channel_rows(*l)).size() > row; }));
        click(QPoint(rows[row].left() + 30, rows[row].center().y()));
    }

    // --- The devserver's view ------------------------------------------------------------------------

    QList<dev::RecordedRequest> requests_to(const QByteArray& method, const QString& path_pattern) const {
        const QRegularExpression re("\\A" + path_pattern + "\\z");
        QList<dev::RecordedRequest> out;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.method == method && re.match(QString::fromUtf8(r.path())).hasMatch()) out.append(r);
        return out;
    }

    // The newest pages asked for a channel: the fetches made when it becomes current.
    int newest_pages(const QString& channel) const {
        int n = 0;
        for (const dev::RecordedRequest& r : requests_to("GET", "/api/channels/" + channel + "/messages"))
            if (!r.target.contains("before=")) ++n;
        return n;
    }

    int lines_said(const QString& prefix) {
        client_output += QString::fromUtf8(client.readAllStandardOutput());
        int n = 0;
        for (const QString& line : client_output.split('\n'))
            if (line.startsWith(prefix)) ++n;
        return n;
    }

    QString content_of_last(const QString& channel) const {
        const QList<QJsonObject> stored = server->channel_messages(channel);
        return stored.isEmpty() ? QString() : stored.last().value("content").toString();
    }

    // Types `text` and Return in the composer (clicked first), and waits until the service has it.
    void post(const QString& text) {
        const int sent = lines_said("[Sent] " + text);
        click_composer();
        type(text);
        keys({"Return"});
        QVERIFY2(wait_until([&] { return lines_said("[Sent] " + text) > sent; }),
                 qPrintable("not sent: " + text));
    }

    // Right-clicks the newest message once it shows `text`'s echo, and picks Edit from its menu.
    void edit_newest(const QString& text) {
        std::optional<Layout> l;
        QList<QPoint> drawn;
        QVERIFY(wait_until([&] { return content_of_last(dev::kGeneralChannelId) == text; }));
        // Its echo drawn: the newest name is at the bottom of what the view shows once it settles.
        QVERIFY(wait_until([&] {
            l = layout();
            if (!l) return false;
            const QList<QPoint> now = names(*l);
            const bool same = !now.isEmpty() && now == drawn;
            drawn = now;
            return same;
        }));
        QVERIFY(popups().isEmpty());
        click(drawn.last(), 3);
        QVERIFY2(wait_until([&] { return popups().size() == 1; }), "no menu came up");
        keys({"Down", "Down", "Down", "Return"});  // Reply, React, (separator) Edit
        QVERIFY(wait_until([&] { return popups().isEmpty(); }));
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
        QVERIFY2(server->start(), "the devserver could not listen");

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

    void logs_in() {
        std::optional<Window> login;
        QVERIFY2(wait_until([&] { return (login = window_named("Pelch Login")).has_value(); }),
                 "no login window");
        QList<QRect> fields;
        QVERIFY(wait_until([&] {
            const QImage img = grab(login->rect);
            fields = bands(img, 0, img.height(), 200, [](QRgb c) { return !is_background(c); });
            return fields.size() >= 2;
        }));
        click(login->rect.topLeft() + fields[0].center());
        type(dev::kDemoEmail);
        keys({"Return"});
        type(dev::kDemoPassword);
        keys({"Return"});
        QVERIFY2(wait_until([&] { return lines_said("[WS] Servers: ") > 0; }),
                 "the program never reported Ready");
        QVERIFY2(wait_until([&] { return newest_pages(dev::kGeneralChannelId) == 1; }),
                 "general was not filled");
        std::optional<Layout> l;
        QVERIFY2(wait_until([&] { return (l = layout()) && channel_rows(*l).size() >= 3; }),
                 "no channel list");
    }

    // An edit begun in general and the channel left for random: what is typed there goes to random as
    // a new message, and general's message stays as it was. Back in general the edit is there again;
    // Escape leaves it, and the next Return posts.
    void edit_stays_with_its_channel_and_escape_leaves_it() {
        post("e2e first");
        edit_newest("e2e first");
        open_channel(1);
        QVERIFY(wait_until([&] { return newest_pages("CRANDOM") == 1; }));
        post("e2e in random");
        QCOMPARE(requests_to("PATCH", "/api/channels/.*").size(), 0);
        QCOMPARE(requests_to("POST", "/post/channels/CRANDOM/messages").last().body,
                 QByteArray("{\"content\": \"e2e in random\", \"attachments\": []}"));
        QCOMPARE(content_of_last(dev::kGeneralChannelId), QString("e2e first"));

        open_channel(0);
        QVERIFY(wait_until([&] { return newest_pages(dev::kGeneralChannelId) == 2; }));
        click_composer();
        keys({"Escape"});
        type("e2e after escape");
        keys({"Return"});
        QVERIFY(wait_until([&] { return lines_said("[Sent] e2e after escape") == 1; }));
        // The composer was empty again: the edit's text did not stay in front of what was typed.
        QCOMPARE(requests_to("POST", "/post/channels/CGENERAL/messages").last().body,
                 QByteArray("{\"content\": \"e2e after escape\", \"attachments\": []}"));
        QCOMPARE(requests_to("PATCH", "/api/channels/.*").size(), 0);
        QCOMPARE(server->channel_messages(dev::kGeneralChannelId)
                     .value(server->channel_messages(dev::kGeneralChannelId).size() - 2)["content"]
                     .toString(),
                 QString("e2e first"));
    }

    // The service answers the edit with 404: one error line, the text stays, and Return posts it.
    void edit_of_a_gone_message_ends() {
        edit_newest("e2e after escape");
        server->set_override("PATCH", "/api/.*", test::answer(404, "{\"type\": \"NotFound\"}"), 1);
        keys({"ctrl+a"});
        type("e2e gone");
        keys({"Return"});
        QVERIFY(wait_until([&] { return lines_said("[ERROR] edit failed: 404") == 1; }));
        QCOMPARE(requests_to("PATCH", "/api/channels/CGENERAL/messages/[^/]+").size(), 1);
        keys({"Return"});
        QVERIFY(wait_until([&] { return lines_said("[Sent] e2e gone") == 1; }));
        QCOMPARE(requests_to("PATCH", "/api/channels/.*").size(), 1);
        QCOMPARE(lines_said("[ERROR] edit failed: "), 1);
        QCOMPARE(content_of_last(dev::kGeneralChannelId), QString("e2e gone"));
    }

    // A 139-byte PNG on the clipboard is too small to upload: no marker, nothing posted by Return.
    void pasted_image_that_fails_adds_nothing() {
        if (QStandardPaths::findExecutable("xclip").isEmpty()) QSKIP("xclip is needed");
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(131, 'p');
        QCOMPARE(png.size(), 139);
        const QString path = work_dir.filePath("tiny.png");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(png) == png.size());
        }
        QProcess holder;
        holder.start("xclip", {"-quiet", "-selection", "clipboard", "-t", "image/png", "-i", path});
        QVERIFY(holder.waitForStarted());
        QVERIFY2(wait_until([&] {
                     QProcess read;
                     read.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
                     return read.waitForFinished(2000) && read.readAllStandardOutput() == png;
                 }),
                 "xclip never held the image");

        const int posts = requests_to("POST", "/post/channels/CGENERAL/messages").size();
        click_composer();
        keys({"ctrl+v"});
        QVERIFY(wait_until(
            [&] { return lines_said("[ERROR] Upload failed: file is too small (139 bytes)") == 1; }));
        holder.kill();
        holder.waitForFinished();
        keys({"Return"});
        // What a later message carries shows what the composer held: nothing went out before it.
        type("e2e after paste");
        keys({"Return"});
        QVERIFY(wait_until([&] { return lines_said("[Sent] e2e after paste") == 1; }));
        const QList<dev::RecordedRequest> after = requests_to("POST", "/post/channels/CGENERAL/messages");
        QCOMPARE(after.size(), posts + 1);
        QCOMPARE(after.last().body, QByteArray("{\"content\": \"e2e after paste\", \"attachments\": []}"));
        QCOMPARE(requests_to("POST", "/api/attachments").size(), 0);
    }

    // The newest message's menu is up; a right click on the message above it closes it and posts that
    // message's own menu, whose Reply answers that message.
    void right_click_while_a_menu_is_up_opens_the_other_menu() {
        std::optional<Layout> l;
        QList<QPoint> drawn;
        QVERIFY(wait_until([&] {
            l = layout();
            if (!l) return false;
            const QList<QPoint> now = names(*l);
            const bool same = now.size() >= 2 && now == drawn;
            drawn = now;
            return same;
        }));
        const QList<QJsonObject> stored = server->channel_messages(dev::kGeneralChannelId);
        const QString second_newest = stored.value(stored.size() - 2).value("_id").toString();

        QVERIFY(popups().isEmpty());
        click(drawn.last(), 3);
        QVERIFY2(wait_until([&] { return popups().size() == 1; }), "no menu came up");
        const QString first_menu = popups().first();
        click(drawn.value(drawn.size() - 2), 3);
        QVERIFY2(wait_until([&] {
                     const QStringList now = popups();
                     return now.size() == 1 && now.first() != first_menu;
                 }),
                 "the second message's menu did not come up");
        keys({"Down", "Return"});  // Reply
        QVERIFY(wait_until([&] { return popups().isEmpty(); }));
        type("e2e answer");
        keys({"Return"});
        QVERIFY(wait_until([&] { return lines_said("[Sent] e2e answer") == 1; }));
        QCOMPARE(requests_to("POST", "/post/channels/CGENERAL/messages").last().body,
                 QString("{\"content\": \"e2e answer\", \"attachments\": [], \"replies\": [{\"id\": \"%1\", "
                         "\"mention\": true}]}")
                     .arg(second_newest)
                     .toUtf8());
    }

    // Pressed on general, dragged about within it and on through random to the voice channel: each
    // becomes current once, with one newest page each.
    void drag_across_the_channel_list_opens_each_once() {
        std::optional<Layout> l;
        QList<QRect> rows;
        QVERIFY(wait_until([&] { return (l = layout()) && (rows = channel_rows(*l)).size() >= 3; }));
        const QStringList channels{dev::kGeneralChannelId, "CRANDOM", "CVOICE"};
        QList<int> before;
        for (const QString& c : channels) before.append(newest_pages(c));
        move_to(QPoint(rows[0].left() + 10, rows[0].center().y()));
        int rc = -1;
        run_tool({"mousedown", "1"}, &rc);
        QCOMPARE(rc, 0);
        for (int row = 0; row < 3; ++row) {
            move_to(QPoint(rows[row].left() + 12, rows[row].center().y()));
            // That channel is current before the pointer moves about in its row.
            QVERIFY(wait_until([&] { return newest_pages(channels[row]) > before[row]; }));
            for (int x = 20; x <= 80; x += 10) move_to(QPoint(rows[row].left() + x, rows[row].center().y()));
        }
        run_tool({"mouseup", "1"}, &rc);
        QCOMPARE(rc, 0);
        // A command typed after the drag is handled after its motions: once its page is asked for,
        // every motion has been.
        click_composer();
        type("?/c=2");
        keys({"Return"});
        QVERIFY(wait_until([&] { return newest_pages("CRANDOM") == before[1] + 2; }));
        QCOMPARE(newest_pages(dev::kGeneralChannelId), before[0] + 1);
        QCOMPARE(newest_pages("CVOICE"), before[2] + 1);
    }
};

QTEST_MAIN(TestE2eComposer)
#include "test_e2e_composer.moc"
