// Pop-up menus and the lists under real input: the X server's pointer (xdotool) on a shown window of
// this process, where a posted menu holds the pointer grab as it does for a user. The press that closes
// a menu still does its own work; a drag within a list selects each row once. Runs under Xvfb as
// gui.test_popup_input_x11; offscreen it is skipped.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

bool xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Where the last pointer motion that reached the watched widget was, on the screen.
class MotionWatch : public QObject {
public:
    QPoint last;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove) last = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        return false;
    }
};

QList<ListRow> rows(int n) {
    QList<ListRow> out;
    for (int i = 0; i < n; ++i)
        out.append({QStringLiteral("  %1. channel").arg(i + 1), ListRow::Look::plain});
    return out;
}

}  // namespace

class TestPopupInput : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    QStringList calls;              // what reached the window's callbacks
    QStringList links;              // what was handed to the browser

    PelchUI& ui() { return *client->ui; }
    MessageView* view() { return test::widgets(ui()).msg_text; }

    // The screen point in the middle of `needle` in a message.
    QPoint on(const QString& msg_id, const QString& needle) {
        const qsizetype i = view()->index_of(msg_id);
        const int pos = int(view()->message_text(i).indexOf(needle));
        const QRectF box = view()->layout(i).rect_of(pos).translated(view()->message_rect(i)->topLeft());
        return view()->viewport()->mapToGlobal(box.center().toPoint());
    }

    // The screen point at `x` pixels into row `row` of the channel list, halfway down the row.
    QPoint on_row(int row, int x = 20) {
        ListBox* list = test::widgets(ui()).channel_listbox;
        const QRect r = list->visualItemRect(list->item(row));
        return list->viewport()->mapToGlobal(QPoint(r.left() + x, r.center().y()));
    }

    void move_to(const QPoint& p) {
        QVERIFY(xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())}));
    }
    void click_at(const QPoint& p, int button) {
        move_to(p);
        QVERIFY(xdotool({"click", QString::number(button)}));
    }

    // The message menu posted by a right click on `msg_id`, once it is up.
    void post_menu_on(const QString& msg_id) {
        const qsizetype before = calls.count("menu " + msg_id);
        click_at(on(msg_id, "words"), 3);
        QTRY_COMPARE(calls.count("menu " + msg_id), before + 1);
        QTRY_VERIFY(test::widgets(ui())._context_menu && test::widgets(ui())._context_menu->isVisible());
        QTRY_COMPARE(QApplication::activePopupWidget(), test::widgets(ui())._context_menu.data());
    }

private slots:
    void initTestCase() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs a real display; runs as gui.test_popup_input_x11");
    }

    void init() {
        calls.clear();
        links.clear();
        UiCallbacks cbs;
        // As the client does: each right click on a message posts its menu.
        cbs.on_context_menu = [this](const QString& id, int x, int y) {
            calls << "menu " + id;
            MenuContent menu{"Message actions", QString(), {}, false};
            menu.entries.append({"Reply", [this, id] { calls << "reply " + id; }});
            ui().post_message_menu(menu, QPoint(x, y));
        };
        // As the client does: a selection rebuilds the list, which drops the list's own selection.
        cbs.on_channel_select = [this](int row) {
            calls << QStringLiteral("channel %1").arg(row);
            ui().set_channel_rows(rows(3));
        };
        cbs.on_attach = [this] { calls << "attach"; };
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
        QVERIFY(xdotool({"windowfocus", "--sync", QString::number(test::widgets(ui()).root->winId())}));

        ChannelTimeline& t = client->timeline;
        t.append(t.generation(), test::message("m1", "UA", "Alice", "first words here"));
        t.append(t.generation(),
                 test::message("m2", "UB", "Bob", "second words, see https://x.example/a now"));
        t.append(t.generation(), test::message("m3", "UC", "Cy", "third words"));
        client->_do_refresh_messages();
        QCOMPARE(view()->count(), 3);
        ui().set_channel_rows(rows(3));
        QTest::qWait(50);
    }
    void cleanup() {
        // A menu left up keeps the pointer grabbed for the next case.
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        fixture.reset();
    }

    // Menus open below and right of the pointer: the messages above the last one stay uncovered.
    void right_click_on_another_message_posts_its_menu() {
        post_menu_on("m3");
        QMenu* first = test::widgets(ui())._context_menu;
        post_menu_on("m1");
        QVERIFY(test::widgets(ui())._context_menu.data() != first);
        QCOMPARE(calls, (QStringList{"menu m3", "menu m1"}));
        // The menu that is up is the second message's: its entry acts on m1.
        QVERIFY(xdotool({"key", "Down", "Return"}));
        QTRY_COMPARE(calls.last(), QString("reply m1"));
    }

    void click_on_a_link_opens_it() {
        post_menu_on("m3");
        click_at(on("m2", "example"), 1);
        QTRY_COMPARE(links, QStringList{"https://x.example/a"});
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

    void click_on_a_list_row_selects_it() {
        post_menu_on("m3");
        click_at(on_row(1), 1);
        QTRY_COMPARE(calls, (QStringList{"menu m3", "channel 1"}));
        QVERIFY(!QApplication::activePopupWidget());
    }

    // A button clicks on its release, which the closed menu's window receives: it reaches the button.
    void click_on_a_button_clicks_it() {
        post_menu_on("m3");
        QPushButton* attach = test::widgets(ui()).attach_btn;
        click_at(attach->mapToGlobal(attach->rect().center()), 1);
        QTRY_COMPARE(calls, (QStringList{"menu m3", "attach"}));
        QTRY_VERIFY(!attach->isDown());
    }

    // The menu opens right of the first click; the second is left of it, on the line still.
    void second_click_on_the_status_line_posts_a_new_menu() {
        QLabel* line = test::widgets(ui()).status_label;
        const int y = line->height() / 2;
        click_at(line->mapToGlobal(QPoint(line->width() - 3, y)), 1);
        QTRY_VERIFY(test::widgets(ui())._status_menu && test::widgets(ui())._status_menu->isVisible());
        QMenu* first = test::widgets(ui())._status_menu;
        click_at(line->mapToGlobal(QPoint(2, y)), 1);
        QTRY_VERIFY(test::widgets(ui())._status_menu && test::widgets(ui())._status_menu.data() != first);
        QTRY_COMPARE(QApplication::activePopupWidget(), test::widgets(ui())._status_menu.data());
    }

    // Pressed on the first row, moved about within it, then on through the second row to the third:
    // each row is selected once, though every selection rebuilds the list.
    void drag_across_the_list_selects_each_row_once() {
        MotionWatch watch;
        test::widgets(ui()).channel_listbox->viewport()->installEventFilter(&watch);
        move_to(on_row(0, 10));
        QVERIFY(xdotool({"mousedown", "1"}));
        QTRY_COMPARE(QGuiApplication::mouseButtons(), Qt::LeftButton);
        // Each motion is let in before the next, or the toolkit would merge them into one.
        for (int row = 0; row < 3; ++row) {
            for (int x = 15; x <= 60; x += 15) {
                move_to(on_row(row, x));
                QTRY_COMPARE(watch.last, on_row(row, x));
            }
        }
        QVERIFY(xdotool({"mouseup", "1"}));
        // Events come in order: once the release is in, so are the motions before it.
        QTRY_COMPARE(QGuiApplication::mouseButtons(), Qt::NoButton);
        QCOMPARE(calls, (QStringList{"channel 0", "channel 1", "channel 2"}));
    }
};

PELCH_TEST_MAIN(TestPopupInput)
#include "test_popup_input.moc"
