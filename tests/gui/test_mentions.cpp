// Mention completion in the real main window bound to a client, driven by key and mouse events
// offscreen: which users the "@" list offers and in what order, how it is sized, placed and driven,
// and what a choice leaves in the composer.

#include "client/pelch_client.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <memory>
#include <thread>

using namespace pelch;

namespace {

struct User {
    const char* id;
    const char* username;
    const char* display_name;
};

// In the order they entered the directory, which is not the order of their labels. The first 20 by
// label are alan ... Member 16; Sally, U_NONAME and Zoe come after them.
const User kDirectory[] = {
    {"UME", "me", "Me Myself"},  // the user: never offered
    {"UZOE", "zoe", "Zoe"},
    {"UFRED", "alfred", "Fred"},  // the account name holds "al", the display name does not
    {"UBOB", "bob", ""},          // no display name: the account name is shown and matched
    {"UALAN", "alan_t", "alan"},  // lower case: sorts before "Alice" only when case is ignored
    {"UALICE", "ally", "Alice"},
    {"U_NONAME", "", ""},  // shown by id, matched by no text
    {"USALLY", "sal", "Sally"},
};

QStringList rows_of(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.append(list->item(i)->text());
    return out;
}

QStringList members(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) out.append(QStringLiteral("@Member %1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

}  // namespace

class TestMentions : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    QStringList sent;
    int cancels = 0;

    PelchUI& ui() { return *client->ui; }
    QLineEdit* composer() { return test::widgets(client->ui).input_entry; }
    ListBox* list() { return test::widgets(client->ui)._mention_listbox; }
    bool shown() { return test::widgets(client->ui)._mention_dropdown->isVisible(); }

    void add_user(const QString& id, const QString& username, const QString& display_name) {
        UserEntry e;
        e.username = username;
        e.display_name = display_name;
        client->directory.put_user(id, e);
    }

    // Types as the user does; what the window scheduled for when it is idle runs before this returns.
    void type(const QString& keys) {
        QTest::keyClicks(composer(), keys);
        QCoreApplication::processEvents();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(composer(), key, mods);
        QCoreApplication::processEvents();
    }

    // A left click in the composer that puts the cursor at `pos`.
    void click_composer_at(int pos) {
        QLineEdit* e = composer();
        for (int x = 0; x < e->width(); ++x) {
            const QPoint p(x, e->height() / 2);
            if (e->cursorPositionAt(p) != pos) continue;
            QTest::mouseClick(e, Qt::LeftButton, {}, p);
            QCoreApplication::processEvents();
            QCOMPARE(e->cursorPosition(), pos);
            return;
        }
        QFAIL("no point of the composer puts the cursor there");
    }

private slots:
    void init() {
        sent.clear();
        cancels = 0;
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .edit_callbacks =
                [this](UiCallbacks& cbs) {
                    cbs.on_send_text = [this](const QString& t) { sent.append(t); };
                    cbs.on_cancel_reply = [this] { ++cancels; };
                },
            .my_user_id = "UME",
            .size = QSize(900, 500),
            .position = QPoint(0, 0),
            .active = true});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        for (const User& u : kDirectory) add_user(u.id, u.username, u.display_name);
        for (int i = 16; i >= 1; --i)
            add_user(QStringLiteral("UM%1").arg(i), QStringLiteral("m%1").arg(i),
                     QStringLiteral("Member %1").arg(i, 2, 10, QLatin1Char('0')));
        composer()->setFocus();
        QTRY_VERIFY(composer()->hasFocus());
    }
    void cleanup() {
        fixture.reset();
        QCoreApplication::processEvents();
    }

    // What the list offers as the user types: every other user by label, case ignored, the first 20;
    // matched by the display name alone when there is one.
    void listing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");  // empty: no list
        QTest::newRow("@ alone: the first 20 by label")
            << "@" << QStringList{"@alan", "@Alice", "@bob", "@Fred"} + members(1, 16);
        QTest::newRow("after other text")
            << "hi @" << QStringList{"@alan", "@Alice", "@bob", "@Fred"} + members(1, 16);
        QTest::newRow("al: display names only") << "@al" << QStringList{"@alan", "@Alice", "@Sally"};
        QTest::newRow("AL: case ignored") << "@AL" << QStringList{"@alan", "@Alice", "@Sally"};
        QTest::newRow("account name without a display name") << "@bo" << QStringList{"@bob"};
        QTest::newRow("beyond the first 20") << "@zo" << QStringList{"@Zoe"};
        QTest::newRow("the user's own name") << "@myself" << QStringList{};
        QTest::newRow("an id is not matched") << "@U_NO" << QStringList{};
        QTest::newRow("no match") << "@qq" << QStringList{};
        QTest::newRow("a blank after the name") << "@al " << QStringList{};
        QTest::newRow("two @: the last one counts") << "@zo @al" << QStringList{"@alan", "@Alice", "@Sally"};
        QTest::newRow("an e-mail address") << "me@al" << QStringList{"@alan", "@Alice", "@Sally"};
    }
    void listing() {
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        type(typed);
        QCOMPARE(composer()->text(), typed);
        QCOMPARE(shown(), !rows.isEmpty());
        if (rows.isEmpty()) {
            QVERIFY(!test::widgets(ui())._mention_start);
            return;
        }
        QCOMPARE(rows_of(list()), rows);
        QCOMPARE(test::widgets(ui())._mention_start, std::optional<int>(typed.lastIndexOf('@')));
        QCOMPARE(list()->first_selected_row(), 0);
        QVERIFY(composer()->hasFocus());
        QCOMPARE(QApplication::activeWindow(), test::widgets(ui()).root.data());
    }

    void users_labelled_by_id_are_offered_for_the_empty_query() {
        test::edit(client->directory, [](Directory::State& s) { s.users.clear(); });
        add_user("UNAMELESS", "", "");
        QCOMPARE(client->_on_mention_query("").size(), 1);
        QCOMPARE(client->_on_mention_query("").first().username, QString("UNAMELESS"));
    }

    void labels_order_by_code_point() {
        test::edit(client->directory, [](Directory::State& s) { s.users.clear(); });
        const QString emoji = QString::fromUcs4(U"\U0001F600x");
        const QString ligature = QString::fromUcs4(U"\uFB01x");
        add_user("UEMOJI", "e", emoji);
        add_user("ULIGATURE", "l", ligature);
        const QList<MentionCandidate> found = client->_on_mention_query("x");
        QCOMPARE(found.size(), 2);
        QCOMPARE(found[0].username, ligature);
        QCOMPARE(found[1].username, emoji);
    }

    // The connection thread fills the directory while the list asks it (clean under ThreadSanitizer).
    void query_while_directory_grows() {
        std::thread writer([this] {
            for (int i = 0; i < 300; ++i) {
                UserEntry e;
                e.display_name = QStringLiteral("Late %1").arg(i);
                client->directory.put_user(QStringLiteral("ULATE%1").arg(i), e);
                test::set_my_user_id(client->directory, i % 2 ? "UME" : "UZOE");
            }
        });
        qsizetype most = 0;
        for (int i = 0; i < 300; ++i) most = std::max(most, client->_on_mention_query("late").size());
        writer.join();
        QVERIFY(most <= 20);
        QCOMPARE(client->_on_mention_query("late").size(), 20);
    }

    void no_other_user_no_list() {
        test::edit(client->directory, [](Directory::State& s) { s.users.clear(); });
        add_user("UME", "me", "Me Myself");
        type("@");
        QVERIFY(!shown());
        QVERIFY(!test::widgets(ui())._mention_start);
        QCOMPARE(composer()->text(), QString("@"));
    }

    // Eight rows show at most; fewer entries make a shorter list.
    void visible_rows_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("visible");
        QTest::newRow("sixteen members") << "@mem" << 16 << 8;
        QTest::newRow("three") << "@al" << 3 << 3;
        QTest::newRow("one") << "@bo" << 1 << 1;
    }
    void visible_rows() {
        QFETCH(QString, typed);
        QFETCH(int, entries);
        QFETCH(int, visible);
        type(typed);
        QVERIFY(shown());
        QCOMPARE(list()->count(), entries);
        const int viewport = list()->viewport()->height();
        const int row_height = list()->visualItemRect(list()->item(0)).height();
        QCOMPARE(viewport, visible * row_height);
        QCOMPARE(list()->verticalScrollBar()->isVisible(), entries > visible);
        QCOMPARE(test::widgets(ui())._mention_dropdown->size(), list()->size());  // the list fills the pop-up
        QVERIFY(list()->width() > list()->sizeHintForColumn(0));
    }

    // Under the composer's bottom-left corner; above the composer when the screen ends below it.
    void placement() {
        type("@al");
        QVERIFY(shown());
        QCOMPARE(test::widgets(ui())._mention_dropdown->pos(),
                 composer()->mapToGlobal(QPoint(0, composer()->height())));

        const QRect avail = test::widgets(ui()).root->screen()->availableGeometry();
        test::widgets(ui()).root->move(
            0, avail.bottom() - test::widgets(ui()).root->frameGeometry().height() + 1);
        QTRY_COMPARE(test::widgets(ui()).root->frameGeometry().bottom(), avail.bottom());
        type("a");
        QVERIFY(shown());
        const QPoint top_left = composer()->mapToGlobal(QPoint(0, 0));
        QCOMPARE(test::widgets(ui())._mention_dropdown->geometry().bottomLeft(), top_left - QPoint(0, 1));
    }

    // Up and Down stop at the ends; the highlighted row stays in view; every refill starts at the top.
    void navigation() {
        type("@al");
        press(Qt::Key_Up);
        QCOMPARE(list()->first_selected_row(), 0);
        for (int i = 0; i < 5; ++i) press(Qt::Key_Down);
        QCOMPARE(list()->first_selected_row(), 2);
        QCOMPARE(list()->currentRow(), 2);
        press(Qt::Key_Up);
        QCOMPARE(list()->first_selected_row(), 1);
        QCOMPARE(composer()->text(), QString("@al"));  // the keys never reached the composer

        press(Qt::Key_Left);  // same text, the cursor after "@a": refilled
        QCOMPARE(rows_of(list()).size(), 3);
        QCOMPARE(list()->first_selected_row(), 0);
        press(Qt::Key_Right);

        press(Qt::Key_Backspace);
        press(Qt::Key_Backspace);
        QCOMPARE(list()->count(), 20);
        for (int i = 0; i < 30; ++i) press(Qt::Key_Down);
        QCOMPARE(list()->first_selected_row(), 19);
        const QRect last = list()->visualItemRect(list()->item(19));
        QVERIFY(list()->viewport()->rect().contains(last));
    }

    // While the list is shown, Return, Tab and Escape are its keys: nothing is sent, the reply stays,
    // the focus stays in the composer.
    void keys_while_shown_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("composer");
        QTest::newRow("Return inserts") << int(Qt::Key_Return) << "hello <@UALICE> ";
        QTest::newRow("Enter inserts") << int(Qt::Key_Enter) << "hello <@UALICE> ";
        QTest::newRow("Tab inserts") << int(Qt::Key_Tab) << "hello <@UALICE> ";
        QTest::newRow("Escape closes") << int(Qt::Key_Escape) << "hello @al";
    }
    void keys_while_shown() {
        QFETCH(int, key);
        QFETCH(QString, composer);
        ui().set_reply_indicator("abc");
        type("hello @al");
        press(Qt::Key_Down);
        press(Qt::Key(key));
        QTRY_COMPARE(this->composer()->text(), composer);
        QCoreApplication::processEvents();
        QCOMPARE(this->composer()->text(), composer);
        QCOMPARE(this->composer()->cursorPosition(), composer.size());
        QVERIFY(!shown());
        QVERIFY(!test::widgets(ui())._mention_start);
        QVERIFY(sent.isEmpty());
        QCOMPARE(cancels, 0);
        QCOMPARE(test::widgets(ui()).reply_label->text(), QString::fromUtf8("\u21b3 Replying to: abc"));
        QVERIFY(this->composer()->hasFocus());

        // Closed, the composer's own keys are back.
        press(Qt::Key_Escape);
        QCOMPARE(cancels, 1);
        press(Qt::Key_Return);
        QCOMPARE(sent, QStringList{composer.trimmed()});
    }

    // Once closed, the list stays closed while the user types or deletes, until the next "@".
    void closed_until_next_at() {
        type("@al");
        type(" ");
        QVERIFY(!shown());
        press(Qt::Key_Backspace);
        QCOMPARE(composer()->text(), QString("@al"));
        QVERIFY(!shown());
        type("i");
        QVERIFY(!shown());
        type(" @");
        QVERIFY(shown());
        QCOMPARE(list()->count(), 20);
        press(Qt::Key_Escape);
        type("a");
        QVERIFY(!shown());
    }

    // A Control chord goes to the composer and leaves the list as it was.
    void control_chord_leaves_list() {
        type("@al");
        press(Qt::Key_Down);
        press(Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(composer()->selectedText(), QString("@al"));
        QVERIFY(shown());
        QCOMPARE(rows_of(list()), (QStringList{"@alan", "@Alice", "@Sally"}));
        QCOMPARE(list()->first_selected_row(), 1);
    }

    // The token replaces the text from the composer's last "@" to its end.
    void token_replaces_text_from_last_at_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("expected");
        QTest::newRow("after a word") << "hello @an" << 9 << "hello <@UANN> ";
        QTest::newRow("text after the cursor is dropped") << "hi @an and more" << 6 << "hi <@UANN> ";
        QTest::newRow("an earlier @ is kept") << "a@b @an" << 7 << "a@b <@UANN> ";
        QTest::newRow("the last @ anywhere") << "x @an y@z" << 5 << "x @an y<@UANN> ";
        QTest::newRow("no @") << "plain" << 2 << "<@UANN> ";
        QTest::newRow("empty") << "" << 0 << "<@UANN> ";
    }
    void token_replaces_text_from_last_at() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, expected);
        composer()->setText(text);
        composer()->setCursorPosition(cursor);
        test::widgets(ui()).search_entry->setFocus();
        client->insert_mention("UANN", "Ann");
        QCOMPARE(composer()->text(), expected);
        QCOMPARE(composer()->cursorPosition(), expected.size());
        QTRY_VERIFY(composer()->hasFocus());
        QVERIFY(!shown());
    }

    // The whole path with keys: text after the cursor, typed "@ann", Return.
    void choice_with_text_after_cursor() {
        add_user("UANN", "ann_k", "Ann");
        type("hi  and more");
        press(Qt::Key_Home);
        for (int i = 0; i < 3; ++i) press(Qt::Key_Right);
        type("@ann");
        QCOMPARE(composer()->text(), QString("hi @ann and more"));
        QCOMPARE(rows_of(list()).first(), QString("@Ann"));
        press(Qt::Key_Return);
        QTRY_COMPARE(composer()->text(), QString("hi <@UANN> "));
    }

    // Two users whose names look the same (one holds a zero-width space) are listed with their user
    // names, and the row chosen is the user inserted.
    void same_label_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("by_pointer");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("first row, Return") << 0 << false << "<@UANN1> ";
        QTest::newRow("second row, Return") << 1 << false << "<@UANN2> ";
        QTest::newRow("second row, click") << 1 << true << "<@UANN2> ";
    }
    void same_label() {
        QFETCH(int, row);
        QFETCH(bool, by_pointer);
        QFETCH(QString, inserted);
        add_user("UANN2", "ann2", "Ann");
        add_user("UANN1", "ann1", "Ann\u200b");
        type("@ann");
        QCOMPARE(rows_of(list()), (QStringList{"@Ann \u00b7 ann1", "@Ann \u00b7 ann2"}));
        if (by_pointer) {
            const QPoint at = list()->visualItemRect(list()->item(row)).center();
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, at);
        } else {
            for (int i = 0; i < row; ++i) press(Qt::Key_Down);
            press(Qt::Key_Return);
        }
        QTRY_COMPARE(composer()->text(), inserted);
        QVERIFY(!shown());
        QVERIFY(composer()->hasFocus());
    }

    // A user past the first 20 by label can be chosen once typing brings the user into the list.
    void choose_user_beyond_first_twenty() {
        type("@zo");
        press(Qt::Key_Tab);
        QTRY_COMPARE(composer()->text(), QString("<@UZOE> "));
    }

    // A user labelled by id is chosen from the list for the empty query.
    void choose_user_labelled_by_id() {
        test::edit(client->directory, [](Directory::State& s) {
            s.users.erase("UALAN");
            s.users.erase("UALICE");
            s.users.erase("UBOB");
            s.users.erase("UFRED");
            for (int i = 1; i <= 16; ++i) s.users.erase(QStringLiteral("UM%1").arg(i));
        });
        type("@");
        QCOMPARE(rows_of(list()), (QStringList{"@Sally", "@U_NONAME", "@Zoe"}));
        press(Qt::Key_Down);
        press(Qt::Key_Return);
        QTRY_COMPARE(composer()->text(), QString("<@U_NONAME> "));
    }

    // A user who left the directory between the choice and its insertion is not inserted.
    void user_gone_before_insertion() {
        type("@zo");
        QTest::keyClick(composer(), Qt::Key_Return);
        test::edit(client->directory, [](Directory::State& s) { s.users.erase("UZOE"); });
        QCoreApplication::processEvents();
        QCOMPARE(composer()->text(), QString("@zo"));
        QVERIFY(!shown());
    }

    // A click before the "@" closes the list; a click after it leaves the list as it was.
    void clicks_in_composer() {
        type("hello @al");
        press(Qt::Key_Down);
        click_composer_at(8);
        QVERIFY(shown());
        QCOMPARE(list()->count(), 3);
        QCOMPARE(list()->first_selected_row(), 1);
        click_composer_at(9);
        QVERIFY(shown());
        click_composer_at(3);
        QVERIFY(!shown());
        QVERIFY(!test::widgets(ui())._mention_start);
        click_composer_at(9);
        QVERIFY(!shown());  // a click never reopens it
    }

    void click_in_emptied_composer_closes() {
        type("@");
        QVERIFY(shown());
        composer()->clear();
        click_composer_at(0);
        QVERIFY(!shown());
    }

    // The list floats above other windows: it goes when another window takes the keyboard.
    void closes_when_window_deactivated() {
        type("@al");
        QVERIFY(shown());
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!shown());
        QVERIFY(!test::widgets(ui())._mention_start);
    }

    // A press of any button anywhere but on the list closes it; a press on one of its rows does not (the
    // release chooses the row).
    void press_outside_closes_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<bool>("closes");
        QTest::newRow("channel list") << "channels" << Qt::LeftButton << true;
        QTest::newRow("message view, right button") << "messages" << Qt::RightButton << true;
        QTest::newRow("search field") << "search" << Qt::LeftButton << true;
        QTest::newRow("send button, middle button") << "send" << Qt::MiddleButton << true;
        QTest::newRow("a row of the list") << "list" << Qt::LeftButton << false;
    }
    void press_outside_closes() {
        QFETCH(QString, where);
        QFETCH(Qt::MouseButton, button);
        QFETCH(bool, closes);
        type("@al");
        QVERIFY(shown());
        QWidget* target = where == "channels" ? test::widgets(ui()).channel_listbox->viewport()
                          : where == "messages"
                              ? static_cast<QWidget*>(test::widgets(ui()).msg_text->viewport())
                          : where == "search" ? static_cast<QWidget*>(test::widgets(ui()).search_entry.data())
                          : where == "send"   ? static_cast<QWidget*>(test::widgets(ui()).send_btn.data())
                                              : list()->viewport();
        const QPoint at =
            where == "list" ? list()->visualItemRect(list()->item(1)).center() : target->rect().center();
        QTest::mousePress(target, button, {}, at);
        QCoreApplication::processEvents();
        QCOMPARE(shown(), !closes);
        QCOMPARE(test::widgets(ui())._mention_start.has_value(), !closes);
        QCOMPARE(composer()->text(), QString("@al"));
        QTest::mouseRelease(target, button, {}, at);
    }

    // The list stays under the composer while the window moves and changes size.
    void follows_the_window() {
        type("@al");
        QVERIFY(shown());
        const auto under_composer = [this] {
            return composer()->mapToGlobal(QPoint(0, composer()->height()));
        };
        QCOMPARE(test::widgets(ui())._mention_dropdown->pos(), under_composer());
        test::widgets(ui()).root->move(test::widgets(ui()).root->pos() + QPoint(37, 23));
        QTRY_COMPARE(test::widgets(ui())._mention_dropdown->pos(), under_composer());
        const QPoint before_resize = test::widgets(ui())._mention_dropdown->pos();
        test::widgets(ui()).root->resize(test::widgets(ui()).root->width() - 100,
                                         test::widgets(ui()).root->height() - 60);
        QTRY_COMPARE(test::widgets(ui())._mention_dropdown->pos(), under_composer());
        QVERIFY(test::widgets(ui())._mention_dropdown->pos() != before_resize);
        QVERIFY(shown());
    }

    // The same under the X server's own pointer and keyboard, and a move of the window made by the X
    // server: runs under Xvfb as gui.test_mentions_x11; offscreen it is skipped.
    void real_input_under_x11() {
        if (QGuiApplication::platformName() != "xcb")
            QSKIP("needs a real display; runs as gui.test_mentions_x11");
        const auto xdotool = [](const QStringList& args) {
            QProcess p;
            p.start("xdotool", args);
            return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        const QString window = QString::number(test::widgets(ui()).root->winId());
        QVERIFY(xdotool({"windowfocus", "--sync", window}));
        composer()->setFocus();
        QVERIFY(xdotool({"type", "--delay", "40", "@al"}));
        QTRY_VERIFY(shown());
        QTRY_COMPARE(composer()->text(), QString("@al"));
        const auto under_composer = [this] {
            return composer()->mapToGlobal(QPoint(0, composer()->height()));
        };

        // The X server moves the window; the list comes along.
        const QPoint from = test::widgets(ui()).root->geometry().topLeft();
        QVERIFY(xdotool({"windowmove", "--sync", window, QString::number(from.x() + 60),
                         QString::number(from.y() + 40)}));
        QTRY_VERIFY(test::widgets(ui()).root->geometry().topLeft() != from);
        QTRY_COMPARE(test::widgets(ui())._mention_dropdown->pos(), under_composer());
        QVERIFY(shown());

        // A click in the channel list, as the user makes it.
        const QPoint channels = test::widgets(ui()).channel_listbox->viewport()->mapToGlobal(
            test::widgets(ui()).channel_listbox->viewport()->rect().center());
        QVERIFY(
            xdotool({"mousemove", "--sync", QString::number(channels.x()), QString::number(channels.y())}));
        QVERIFY(xdotool({"click", "1"}));
        QTRY_VERIFY(!shown());
        QCOMPARE(composer()->text(), QString("@al"));
    }

    // A window without the two callbacks types "@" like any other character.
    void without_callbacks() {
        client->ui.reset();
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        test::widgets(ui()).root->show();
        test::widgets(ui()).root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(test::widgets(ui()).root));
        type("@al");
        QVERIFY(!shown());
        QCOMPARE(composer()->text(), QString("@al"));
        test::widgets(ui())._mention_listbox->addItem("@someone");
        test::widgets(ui())._mention_listbox->setCurrentRow(0);
        test::widgets(ui())._mention_start = 0;
        test::widgets(ui())._confirm_mention();
        test::widgets(ui())._do_mention_select("someone");
        QCoreApplication::processEvents();
        QCOMPARE(composer()->text(), QString("@al"));
    }
};

PELCH_TEST_MAIN(TestMentions)
#include "test_mentions.moc"
