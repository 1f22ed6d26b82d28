// Pointer handling of the message view on the real window offscreen: synthetic presses, double clicks
// and wheel turns on text that the client drew, and what reaches the window's callbacks.
// (tests/e2e drives the same with real input under Xvfb.)

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <memory>

using namespace pelch;

// Sends synthetic mouse, wheel and key events to the message view and checks which callbacks,
// opened links, selections and scroll moves follow. init() builds a new client and window for each
// test and installs callbacks that write every call as text into calls, while opened links go to
// links. A test puts messages into the client's timeline, draws them with _do_refresh_messages(),
// turns a character of a message into a viewport point and sends the event there. The events are
// handled before the sending call returns, so the results can be compared at once.
class TestPointer : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    // Entries look like "older", "profile UB" or "attachment A1 -". Comparing the whole list also
    // proves that no other callback ran and that none ran twice.
    QStringList calls;              // what reached the window's callbacks
    QStringList links;              // what was handed to the browser

    MessageView* view() { return test::widgets(client->ui).msg_text; }

    // Stores the attachments first, then the message, both under the timeline's current
    // generation. The tests call _do_refresh_messages() afterwards to get the messages drawn.
    void add(const MessageRecord& r, const QList<AttachmentInfo>& files = {}) {
        ChannelTimeline& t = client->timeline;
        t.put_attachments(t.generation(), r.msg_id, files);
        t.append(t.generation(), r);
    }

    // Three messages: plain, one with a link and two attachments (a placeholder and a cached image),
    // and one whose only content is an attachment.
    void draw_three() {
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::green);
        // The file has to exist before the refresh below: A2 is then drawn as an image, while A1,
        // which has no such file, gets the placeholder text. init() has created the directory.
        QVERIFY(image.save(avatar_dir() + "/att_A2.png"));
        add(test::message("m1", "UA", "Alice", "hello there"));
        add(test::message("m2", "UB", "Bob", "second words, see https://x.example/a,b now"),
            {test::named_attachment("A1", "pic.png"), test::named_attachment("A2", "cached.png")});
        add(test::message("m3", "UC", "Cy", ""), {test::named_attachment("A4", "notes.txt")});
        client->_do_refresh_messages();
        QCOMPARE(view()->count(), 3);
    }

    // A point of the viewport on character `pos` of a message.
    QPoint point_at(const QString& msg_id, int pos) {
        // point_of() gives no value for a character that is out of sight. The fallback (-1, -1)
        // lies outside the viewport, and the warning tells why the test then fails.
        const auto p = view()->point_of(view()->index_of(msg_id), pos);
        if (!p) qWarning("position %d of %s is out of sight", pos, qPrintable(msg_id));
        return p.value_or(QPoint(-1, -1));
    }
    // A point on the character `shift` after the first `needle` in a message's text.
    QPoint point_at(const QString& msg_id, const QString& needle, int shift = 1) {
        // The searched text includes the time and the name. In "[10:00] [Alice] hello there",
        // "hello" starts at 16, so the default shift of 1 gives 17, the "e". That keeps the point
        // inside the needle; a shift of 0 tests its first character.
        const int pos = int(view()->message_text(view()->index_of(msg_id)).indexOf(needle));
        if (pos < 0) qWarning("no %s in %s", qPrintable(needle), qPrintable(msg_id));
        return point_at(msg_id, pos + shift);
    }
    QMenu* post_context_menu() {
        // Puts up a menu as if an earlier right click had opened it. The window owns it, and
        // _context_menu is the field in which the tests expect the window to find it. popup() does
        // not block, so callers wait until the menu is visible before they press.
        auto* menu = new QMenu(test::widgets(client->ui).root);
        menu->addAction("Reply");
        test::widgets(client->ui)._context_menu = menu;
        menu->popup(test::widgets(client->ui).root->mapToGlobal(QPoint(5, 5)));
        return menu;
    }

    // Sends a wheel turn to the text area.
    void turn_wheel(int delta) {
        const QPoint at(20, 20);
        // The turn is passed as the angle delta, with an empty pixel delta. 120 is one notch of an
        // ordinary wheel; positive values turn up, negative ones down.
        QWheelEvent e(at, view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view()->viewport(), &e);
    }

private slots:
    void init() {
        calls.clear();
        links.clear();
        UiCallbacks cbs;
        cbs.on_scroll_up = [this] { calls << "older"; };
        cbs.on_context_menu = [this](const QString& id, int x, int y) {
            calls << QStringLiteral("menu %1 %2 %3").arg(id).arg(x).arg(y);
        };
        // A missing path is written as "-", which tells an attachment without a local file from a
        // cached one.
        cbs.on_open_attachment = [this](const QString& id, const std::optional<QString>& path) {
            calls << QStringLiteral("attachment %1 %2").arg(id, path.value_or("-"));
        };
        cbs.on_open_profile = [this](const QString& id) { calls << "profile " + id; };
        bool media_dir = false;
        // The callbacks are handed over when the window is built. The prepare step creates the
        // media directory that draw_three() saves its image into; its result is kept in media_dir
        // and checked below.
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .home = true,
            .callbacks = cbs,
            .prepare = [&](PelchClient&) { media_dir = make_dirs(avatar_dir(), true); },
            .size = QSize(900, 600)});
        QVERIFY(media_dir);
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        // Replaces the opening of links, so a click is recorded here and no browser starts.
        view()->open_link = [this](const QString& link) { links << link; };
    }
    void cleanup() { fixture.reset(); }

    // --- Right and middle press ---------------------------------------------------------------------

    void right_click_opens_the_menu_of_the_message_under_the_pointer_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("msg_id");
        QTest::newRow("inside a message") << int(Qt::RightButton) << "second words"
                                          << "m2";
        // The boundary case: character 0 of m2 must count as m2 and not as the end of m1.
        QTest::newRow("first character of a message") << int(Qt::RightButton) << "start of m2"
                                                      << "m2";
        // Empty space under the text belongs to the last message.
        QTest::newRow("below the last line") << int(Qt::RightButton) << "below"
                                             << "m3";
        QTest::newRow("middle button") << int(Qt::MiddleButton) << "hello"
                                       << "m1";
    }
    void right_click_opens_the_menu_of_the_message_under_the_pointer() {
        QFETCH(int, button);
        QFETCH(QString, where);
        QFETCH(QString, msg_id);
        draw_three();
        QMenu* menu = post_context_menu();
        // The menu must really be showing first, or the later check that it is hidden would prove
        // nothing.
        QTRY_VERIFY(menu->isVisible());

        QPoint p;
        if (where == "start of m2")
            p = point_at("m2", 0);
        else if (where == "below")
            p = QPoint(30, view()->viewport()->height() - 5);
        else
            p = point_at(msg_id, where);
        QTest::mousePress(view()->viewport(), Qt::MouseButton(button), {}, p);
        QTest::mouseRelease(view()->viewport(), Qt::MouseButton(button), {}, p);

        // The callback gets screen coordinates, so the viewport point is mapped before the
        // comparison.
        const QPoint screen = view()->viewport()->mapToGlobal(p);
        QCOMPARE(calls,
                 QStringList{QStringLiteral("menu %1 %2 %3").arg(msg_id).arg(screen.x()).arg(screen.y())});
        QVERIFY(!menu->isVisible());  // the old menu went first
        // The press hides the old menu but does not delete it or clear the field. The callback of
        // this test opens no new menu that could replace it.
        QCOMPARE(test::widgets(client->ui)._context_menu, QPointer<QMenu>(menu));
    }

    // With no messages there is no id to report, so the context menu callback stays silent, but
    // the press still closes the open menu.
    void right_click_on_an_empty_view_only_closes_the_menu() {
        QMenu* menu = post_context_menu();
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, QPoint(30, 30));
        QVERIFY(calls.isEmpty());
        QVERIFY(!menu->isVisible());
    }

    // --- Double click --------------------------------------------------------------------------------

    void double_click_tries_attachments_then_names_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("call");
        QTest::newRow("placeholder") << "Double click to view"
                                     << "attachment A1 -";
        // Qt Test builds the rows before init() runs, so the directory stays as {dir} here and the
        // test fills it in later.
        QTest::newRow("inline image") << "image"
                                      << "attachment A2 {dir}/att_A2.png";
        QTest::newRow("author name") << "[Bob]"
                                     << "profile UB";
        // The clickable name includes its brackets. In "[10:00] [Bob] second words" it covers
        // characters 8 to 12, and this row hits the "]" at 12. The next row hits 14, the "s" of
        // "second", which must not open the profile.
        QTest::newRow("last character of the name") << "] second"
                                                    << "profile UB";
        QTest::newRow("first character of the text") << "second"
                                                     << "";
        QTest::newRow("attachment of a message without text") << "notes.txt"
                                                              << "attachment A4 -";
        QTest::newRow("ordinary text") << "words"
                                       << "";
    }
    void double_click_tries_attachments_then_names() {
        QFETCH(QString, where);
        QFETCH(QString, call);
        draw_three();
        QMenu* menu = post_context_menu();
        QTRY_VERIFY(menu->isVisible());
        const QString msg_id = where == "notes.txt" ? "m3" : "m2";
        QPoint p;
        // An inline image takes up a single character of the text, so the shift must be 0; 1 would
        // point at the character after it.
        if (where == "image")
            p = point_at(msg_id, QString(QChar::ObjectReplacementCharacter), 0);
        else if (where == "] second" || where == "second")
            p = point_at(msg_id, where, 0);
        else
            p = point_at(msg_id, where);
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, p);

        call.replace("{dir}", avatar_dir());
        // An empty call stands for no callback at all. In those rows the searched text must be a
        // whole word, because it is also compared with the word that the view selects.
        QCOMPARE(calls, call.isEmpty() ? QStringList() : QStringList{call});
        // Not consumed: the view selects the word itself.
        QCOMPARE(view()->selected_text(), call.isEmpty() ? where : QString());
    }

    // A press and a Shift+press select from one message into another; a triple click selects a line.
    void presses_select_text_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("selected");
        // The selection runs from before "there" to before "words". It takes in the line break
        // between the messages and the time and name of the second one.
        QTest::newRow("shift+click into the next message") << "shift"
                                                           << "there\n[10:00] [Bob] second ";
        QTest::newRow("triple click") << "triple"
                                      << "[10:00] [Alice] hello there\n";
    }
    void presses_select_text() {
        QFETCH(QString, how);
        QFETCH(QString, selected);
        draw_three();
        // Gives a point one pixel inside the left edge of a character, so that the selection
        // starts or ends before that character. The layout's rectangle is relative to the message
        // and is moved by the message's place in the viewport, so the message must be in sight.
        const auto left_edge = [&](const QString& msg_id, const QString& needle) {
            const qsizetype i = view()->index_of(msg_id);
            const int pos = int(view()->message_text(i).indexOf(needle));
            const QRectF box = view()->layout(i).rect_of(pos).translated(view()->message_rect(i)->topLeft());
            return QPoint(int(box.left()) + 1, int(box.center().y()));
        };
        if (how == "shift") {
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, left_edge("m1", "there"));
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              left_edge("m2", "words"));
        } else {
            // Qt has no triple click event, so a double click and one more press at the same point
            // stand for it.
            const QPoint p = point_at("m1", "hello");
            QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, p);
            QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, p);
        }
        QCOMPARE(view()->selected_text(), selected);
        QVERIFY(calls.isEmpty());
    }

    // No message was added or drawn, so the view must cope with a double click on empty content.
    void double_click_before_any_redraw_finds_nothing() {
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        QVERIFY(calls.isEmpty());
    }

    // --- Click on a link -------------------------------------------------------------------------------

    void click_on_a_link_opens_it_and_is_consumed_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("opens");
        QTest::newRow("first character of the link") << "https" << true;
        QTest::newRow("middle of the link") << "example" << true;
        // The point falls on the "b" after the comma, so a link cut off at the comma would fail
        // here.
        QTest::newRow("its trailing comma run") << ",b now" << true;
        QTest::newRow("ordinary text") << "hello" << false;
    }
    void click_on_a_link_opens_it_and_is_consumed() {
        QFETCH(QString, where);
        QFETCH(bool, opens);
        draw_three();
        QMenu* menu = post_context_menu();
        QTRY_VERIFY(menu->isVisible());
        const QString msg_id = where == "hello" ? "m1" : "m2";
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {},
                          point_at(msg_id, where, where == "https" ? 0 : 1));

        // A single entry also shows that press and release together open the link once, not twice.
        QCOMPARE(links, opens ? QStringList{"https://x.example/a,b"} : QStringList());
        // A consumed press never reaches the window-wide closing of the menu.
        QCOMPARE(menu->isVisible(), opens);
        QVERIFY(calls.isEmpty());
    }

    void left_press_elsewhere_in_the_window_closes_the_menu() {
        QMenu* menu = post_context_menu();
        QTRY_VERIFY(menu->isVisible());
        // The press goes to another widget than the message view, so closing the menu cannot
        // depend on the view's own mouse handling.
        QTest::mouseClick(test::widgets(client->ui).search_entry, Qt::LeftButton);
        QVERIFY(!menu->isVisible());
        QCOMPARE(test::widgets(client->ui)._context_menu, QPointer<QMenu>(menu));  // the field keeps it
    }

    // --- Wheel ---------------------------------------------------------------------------------------

    void wheel_scrolls_and_asks_for_older_messages_only_at_the_top_data() {
        QTest::addColumn<int>("messages");
        QTest::addColumn<QString>("where");  // where the view is scrolled to
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<int>("moves");  // -1 up, 0 not at all, 1 down
        // 200 messages are more than the window can show. At the top nothing is left to scroll,
        // but an upward turn still asks for older messages.
        QTest::newRow("up at the top") << 200 << "top" << 120 << true << 0;
        // The view starts 30 pixels down, which is within one screen of the top, so the same turn
        // both scrolls and asks.
        QTest::newRow("up within a screen of the top") << 200 << "below the top" << 120 << true << -1;
        QTest::newRow("up two screens below the top") << 200 << "two screens down" << 120 << false << -1;
        QTest::newRow("up at the bottom") << 200 << "bottom" << 120 << false << -1;
        QTest::newRow("down at the top") << 200 << "top" << -120 << false << 1;
        QTest::newRow("down at the bottom") << 200 << "bottom" << -120 << false << 0;
        // Two messages fit on the screen, so there is no scroll range, yet an upward turn asks as
        // it does at the top.
        QTest::newRow("up, everything fits") << 2 << "top" << 120 << true << 0;
        QTest::newRow("no turn at all") << 2 << "top" << 0 << false << 0;
    }
    void wheel_scrolls_and_asks_for_older_messages_only_at_the_top() {
        QFETCH(int, messages);
        QFETCH(QString, where);
        QFETCH(int, delta);
        QFETCH(bool, asks);
        QFETCH(int, moves);
        for (int i = 0; i < messages; ++i)
            add(test::message(QStringLiteral("m%1").arg(i), "UA", "Alice",
                              QStringLiteral("message %1").arg(i)));
        client->_do_refresh_messages();
        // The refresh leaves the view at the bottom, so that case needs no scrolling; the other
        // positions are reached from the top.
        if (where != "bottom") view()->scroll_to_start();
        if (where == "below the top") view()->scroll_by(30);
        if (where == "two screens down") view()->scroll_by(2 * view()->viewport()->height());
        QScrollBar* sb = view()->verticalScrollBar();
        const int before = sb->value();

        turn_wheel(delta);
        QCOMPARE(calls, asks ? QStringList{"older"} : QStringList());
        const int moved = sb->value() - before;
        // Reduces the distance to its sign, as the size of a step does not matter: a move of -40
        // gives 0 - 1 = -1, no move gives 0.
        QCOMPARE((moved > 0) - (moved < 0), moves);
    }

    // A user at the bottom of a long channel turns the wheel up until older messages are asked for:
    // the view climbs turn by turn, and the request comes with the first turn made within a screen of
    // the top, so that the older page can arrive before the top is reached.
    void wheel_climbs_to_the_top_then_asks() {
        for (int i = 0; i < 200; ++i)
            add(test::message(QStringLiteral("m%1").arg(i), "UA", "Alice",
                              QStringLiteral("message %1").arg(i)));
        client->_do_refresh_messages();
        QScrollBar* sb = view()->verticalScrollBar();
        QCOMPARE(sb->value(), sb->maximum());
        QVERIFY(view()->at_bottom());
        int turns = 0;
        bool was_near_top = false;
        // The limit ends the loop if the request never comes; the comparison after it then fails
        // instead of the test hanging.
        while (calls.isEmpty() && turns < 1000) {
            const int from = sb->value();
            // Read before the turn, because the turn moves the view. After the loop it holds the
            // state in which the asking turn was made.
            was_near_top = view()->near_top();
            turn_wheel(120);
            ++turns;
            // A turn that asks for nothing must at least move the view up, so a view that gets
            // stuck fails at once.
            if (calls.isEmpty()) QVERIFY(sb->value() < from);
        }
        QCOMPARE(calls, QStringList{"older"});
        // The first turn, made at the bottom, must not ask already.
        QVERIFY(turns > 1);
        QVERIFY(was_near_top);
        QVERIFY(!view()->at_top());
    }

    // --- Keys -------------------------------------------------------------------------------------------

    void keys_scroll_the_view_it_has_focus_data() {
        QTest::addColumn<QString>("from");  // "top" or "bottom"
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("moves");     // -1 up, 0 not at all, 1 down
        QTest::addColumn<QString>("ends");  // "top", "bottom" or "between"
        // "between" means that both at_top() and at_bottom() are false at the end: one page must
        // not cross 200 messages.
        QTest::newRow("page up") << "bottom" << int(Qt::Key_PageUp) << -1 << "between";
        QTest::newRow("page down") << "top" << int(Qt::Key_PageDown) << 1 << "between";
        QTest::newRow("home") << "bottom" << int(Qt::Key_Home) << -1 << "top";
        QTest::newRow("end") << "top" << int(Qt::Key_End) << 1 << "bottom";
        QTest::newRow("page down at the bottom") << "bottom" << int(Qt::Key_PageDown) << 0 << "bottom";
    }
    void keys_scroll_the_view_it_has_focus() {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(int, moves);
        QFETCH(QString, ends);
        for (int i = 0; i < 200; ++i)
            add(test::message(QStringLiteral("m%1").arg(i), "UA", "Alice",
                              QStringLiteral("message %1").arg(i)));
        client->_do_refresh_messages();
        if (from == "top") view()->scroll_to_start();
        view()->setFocus();
        // Focus may arrive only after the window system has activated the window, so the test
        // waits for it before it sends the key.
        QTRY_VERIFY(view()->hasFocus());
        const int before = view()->verticalScrollBar()->value();
        QTest::keyClick(view(), Qt::Key(key));
        const int moved = view()->verticalScrollBar()->value() - before;
        QCOMPARE((moved > 0) - (moved < 0), moves);
        QCOMPARE(view()->at_top(), ends == "top");
        QCOMPARE(view()->at_bottom(), ends == "bottom");
    }

    void wheel_over_the_scroll_bar_moves_the_view_and_asks_nothing() {
        for (int i = 0; i < 200; ++i)
            add(test::message(QStringLiteral("m%1").arg(i), "UA", "Alice",
                              QStringLiteral("message %1").arg(i)));
        client->_do_refresh_messages();
        QScrollBar* sb = view()->verticalScrollBar();
        view()->scroll_to_start();
        // The upward turn comes first, at the top, where it could ask for older messages if the
        // bar shared the text area's handling. The downward turn then proves that the bar does
        // react to the wheel.
        for (const int delta : {120, -120}) {  // up at the top (nothing to move), then down
            const QPoint at(sb->width() / 2, sb->height() / 2);
            QWheelEvent e(at, sb->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            // Sent to the scroll bar itself and not to the viewport, which is where turn_wheel()
            // sends its events.
            QApplication::sendEvent(sb, &e);
        }
        QVERIFY(sb->value() > 0);
        QVERIFY(calls.isEmpty());
    }
};

PELCH_TEST_MAIN(TestPointer)
#include "test_pointer.moc"
