// The message view under real input: the X server's pointer and keyboard (xdotool) on a shown window
// of this process, so that pointer grabs, double clicks as the window system makes them, focus and key
// routing are those a user meets. Runs under Xvfb as gui.test_view_input_x11; offscreen it is skipped.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

class TestViewInput : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    QStringList calls;              // what reached the window's callbacks
    QStringList links;              // what was handed to the browser

    MessageView* view() { return test::widgets(client->ui).msg_text; }

    // The screen point on character `pos` of a message: its middle, or just right of its left edge.
    QPoint on(const QString& msg_id, const QString& needle, bool left_edge = false) {
        const qsizetype i = view()->index_of(msg_id);
        const int pos = int(view()->message_text(i).indexOf(needle));
        const QRectF box = view()->layout(i).rect_of(pos).translated(view()->message_rect(i)->topLeft());
        const QPointF p = left_edge ? QPointF(box.left() + 1, box.center().y()) : box.center();
        return view()->viewport()->mapToGlobal(p.toPoint());
    }

    void move_to(const QPoint& p) {
        QVERIFY(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs a real display; runs as gui.test_view_input_x11");
    }

    void init() {
        calls.clear();
        links.clear();
        UiCallbacks cbs;
        cbs.on_context_menu = [this](const QString& id, int, int) { calls << "menu " + id; };
        cbs.on_open_attachment = [this](const QString& id, const std::optional<QString>& path) {
            calls << QStringLiteral("attachment %1 %2").arg(id, path.value_or("-"));
        };
        cbs.on_open_profile = [this](const QString& id) { calls << "profile " + id; };
        bool media_dir = false;
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .home = true,
            .callbacks = cbs,
            .prepare = [&](PelchClient&) { media_dir = make_dirs(avatar_dir(), true); },
            .geometry = QRect(40, 40, 900, 600)});
        QVERIFY(media_dir);
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        view()->open_link = [this](const QString& link) { links << link; };
        QVERIFY(xdotool({"windowfocus", "--sync", QString::number(test::widgets(client->ui).root->winId())}));

        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::green);
        QVERIFY(image.save(avatar_dir() + "/att_A2.png"));
        ChannelTimeline& t = client->timeline;
        t.append(t.generation(), test::message("m1", "UA", "Alice", "hello there"));
        t.put_attachments(
            t.generation(), "m2",
            {test::named_attachment("A1", "pic.png"), test::named_attachment("A2", "cached.png")});
        t.append(t.generation(),
                 test::message("m2", "UB", "Bob", "second words, see https://x.example/a,b now"));
        t.append(t.generation(), test::message("m3", "UC", "Cy", "third"));
        // The last message: a line that ends with a link, then an attachment.
        t.put_attachments(t.generation(), "m4", {test::named_attachment("A3", "doc.txt")});
        t.append(t.generation(), test::message("m4", "UD", "Di", "end https://y.example/z"));
        client->_do_refresh_messages();
        QCOMPARE(view()->count(), 4);
        QTest::qWait(50);
    }
    void cleanup() { fixture.reset(); }

    void right_click_gives_the_menu_of_the_message_under_the_pointer() {
        move_to(on("m2", "words"));
        QVERIFY(xdotool({"click", "3"}));
        QTRY_COMPARE(calls, QStringList{"menu m2"});
    }

    void double_click_opens_what_is_under_the_pointer_data() {
        QTest::addColumn<QString>("msg_id");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("call");
        QTest::newRow("author name") << "m2"
                                     << "Bob"
                                     << "profile UB";
        QTest::newRow("inline image")
            << "m2" << QString(QChar::ObjectReplacementCharacter) << "attachment A2 {dir}/att_A2.png";
        QTest::newRow("placeholder") << "m2"
                                     << "click to view"
                                     << "attachment A1 -";
    }
    void double_click_opens_what_is_under_the_pointer() {
        QFETCH(QString, msg_id);
        QFETCH(QString, where);
        QFETCH(QString, call);
        move_to(on(msg_id, where));
        QVERIFY(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
        QTRY_COMPARE(calls, QStringList{QString(call).replace("{dir}", avatar_dir())});
    }

    void click_on_a_link_opens_it() {
        move_to(on("m2", "example"));
        QVERIFY(xdotool({"click", "1"}));
        QTRY_COMPARE(links, QStringList{"https://x.example/a,b"});
        QVERIFY(calls.isEmpty());
    }

    // Only a link's own text opens it, and only what is drawn under the pointer opens on a double
    // click: not the room right of a line's end, nor the room below the last message. A click on what
    // is aimed at follows, to show that the first one was handled and did nothing.
    void clicks_beside_the_text_open_nothing_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("clicks");
        QTest::newRow("right of a link that ends its line") << "right of link" << 1;
        QTest::newRow("below the last message") << "below" << 1;
        QTest::newRow("double click below the last message") << "below" << 2;
        QTest::newRow("double click right of a line's end") << "right of attachment" << 2;
    }
    void clicks_beside_the_text_open_nothing() {
        QFETCH(QString, where);
        QFETCH(int, clicks);
        if (clicks == 1) {
            // A last message whose last line ends with a link.
            ChannelTimeline& t = client->timeline;
            t.append(t.generation(), test::message("m5", "UE", "Ed", "see https://z.example/q"));
            client->_do_refresh_messages();
            QCOMPARE(view()->count(), 5);
        }
        const qsizetype last = view()->count() - 1;
        QPoint p;
        if (where == "right of link") {
            p = on("m5", "/q") + QPoint(80, 0);
        } else if (where == "right of attachment") {
            p = on("m4", "doc.txt]") + QPoint(200, 0);
        } else {
            const QRectF rect = *view()->message_rect(last);
            QVERIFY(rect.bottom() + 40 < view()->viewport()->height());
            p = view()->viewport()->mapToGlobal(QPoint(int(rect.left()) + 40, int(rect.bottom()) + 30));
        }
        move_to(p);
        QVERIFY(xdotool({"click", "--repeat", QString::number(clicks), "--delay", "60", "1"}));
        if (clicks == 1) {
            move_to(on("m4", "example"));
            QVERIFY(xdotool({"click", "1"}));
            QTRY_COMPARE(links, QStringList{"https://y.example/z"});
            QVERIFY(calls.isEmpty());
        } else {
            move_to(on("m2", "Bob"));
            QVERIFY(xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
            QTRY_COMPARE(calls, QStringList{"profile UB"});
            QVERIFY(links.isEmpty());
        }
    }

    // A drag from the first message into the second selects across them; Control+C copies that text.
    void drag_across_two_messages_then_copy() {
        QGuiApplication::clipboard()->clear();
        move_to(on("m1", "there", true));
        QVERIFY(xdotool({"mousedown", "1"}));
        move_to(on("m2", "words") - QPoint(0, 4));
        move_to(on("m2", "words", true));
        QVERIFY(xdotool({"mouseup", "1"}));
        QTRY_COMPARE(view()->selected_text(), QString("there\n[10:00] [Bob] second "));
        QVERIFY(xdotool({"key", "ctrl+c"}));
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString("there\n[10:00] [Bob] second "));
    }
};

PELCH_TEST_MAIN(TestViewInput)
#include "test_view_input.moc"
