// The main window's own controls, offscreen: composer, search, reply line, status menu, lists, theme.

#include "support/test_main.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"
#include "ui/weighted_splitter.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <memory>

using namespace pelch;

namespace {

// Records what reached the callbacks.
struct Recorder {
    // Each call appends an entry, even for an empty text, so comparing the whole list also shows
    // how often the callback ran.
    QStringList sent;
    QStringList composer_at_send;  // the composer's text when on_send_text ran
    QStringList searches;
    QList<int> server_rows;
    QList<int> channel_rows;
    int cancels = 0;
    int logouts = 0;
    int pastes = 0;
    // What on_paste returns: true means the event was dealt with, false leaves it to the
    // composer's own paste.
    bool paste_consumes = true;
    QStringList view_asks;  // the message view's callbacks, by name
};

// Pop-up menus are top-level windows, so this also finds menus that the window keeps no pointer
// to, such as a field's standard context menu.
QList<QMenu*> visible_menus() {
    QList<QMenu*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) out.append(m);
    return out;
}

// Gives "#rrggbb" in lower case and leaves out alpha, the form in which the expected colours are
// written.
QString hex(const QColor& c) {
    return c.name();
}

}  // namespace

// The window is tested without a client: its callbacks write to a recorder, and the tests act on
// the controls by mouse, keys or direct calls, then compare the record and the widgets. Since the
// recorder never changes the window, whatever changes on screen was done by the window itself. The
// last tests take the window or the callbacks away and check that the remaining object still
// copes.
class TestMainWindow : public QObject {
    Q_OBJECT

    Recorder rec;
    // Declared after rec and therefore destroyed before it, so a callback that runs while the
    // window goes down still has a recorder to write to.
    std::unique_ptr<PelchUI> ui;

    // The callbacks capture this and look up rec when they run, so a test may change
    // rec.paste_consumes after the window has been made.
    UiCallbacks recording_callbacks() {
        UiCallbacks cbs;
        cbs.on_send_text = [this](const QString& t) {
            rec.sent.append(t);
            // Read inside the callback, because afterwards it could not be told whether the
            // composer was emptied before or after the call.
            rec.composer_at_send.append(test::widgets(ui).input_entry->text());
        };
        cbs.on_search = [this](const QString& q) { rec.searches.append(q); };
        cbs.on_server_select = [this](int i) { rec.server_rows.append(i); };
        cbs.on_channel_select = [this](int i) { rec.channel_rows.append(i); };
        cbs.on_cancel_reply = [this] { ++rec.cancels; };
        cbs.on_logout = [this] { ++rec.logouts; };
        cbs.on_paste = [this](QInputEvent*) {
            ++rec.pastes;
            return rec.paste_consumes;
        };
        cbs.on_jump_to_newest = [this] { rec.view_asks.append("newest"); };
        cbs.on_load_newer = [this] { rec.view_asks.append("newer"); };
        cbs.on_pictures_failed = [this] { rec.view_asks.append("pictures"); };
        return cbs;
    }

    // Fills the list as a program would, with no user action; any earlier rows and their selection
    // are dropped.
    void fill(QListWidget* list, int rows) {
        list->clear();
        for (int i = 0; i < rows; ++i) list->addItem(QStringLiteral("row %1").arg(i));
    }

private slots:
    void init() {
        // Cleared before the new window is made, so that the record holds nothing from an earlier
        // test or data row.
        rec = Recorder{};
        ui = std::make_unique<PelchUI>(recording_callbacks());
        // Natural size: the offscreen screen is small enough that a new window would be capped.
        test::widgets(ui).root->resize(test::widgets(ui).root->sizeHint());
        test::widgets(ui).root->show();
        QVERIFY(QTest::qWaitForWindowExposed(test::widgets(ui).root));
        test::widgets(ui).root->activateWindow();
        // The clipboard belongs to the application and outlives the window, so text left by a
        // paste test would otherwise reach the next one.
        QApplication::clipboard()->clear();
    }
    void cleanup() { ui.reset(); }

    void initial_state() {
        QCOMPARE(test::widgets(ui).version_label->text(), QString("BETA 1.2.2 - Wemb"));
        QCOMPARE(test::widgets(ui).status_label->text(), QString("Disconnected"));
        QCOMPARE(test::widgets(ui).typing_label->text(), QString(""));
        QCOMPARE(test::widgets(ui).reply_label->text(), QString(""));
        // No attachment is pending, yet the strip keeps its 60 pixels, as checked below: its
        // height does not depend on what it holds.
        QCOMPARE(test::widgets(ui).attachment_frame->layout()->count(), 0);
        QVERIFY(!test::widgets(ui)._context_menu);
        QVERIFY(!test::widgets(ui)._status_menu);
        QVERIFY(!test::widgets(ui)._mention_start);
        QCOMPARE(test::widgets(ui).attachment_frame->height(), 60);
        // The mention list is a window of its own and not a child laid out in the main one, so it
        // can lie over other controls without moving them.
        QVERIFY(test::widgets(ui)._mention_dropdown->isWindow());
        QVERIFY(!test::widgets(ui)._mention_dropdown->isVisible());
        QVERIFY(test::widgets(ui)._mention_dropdown->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(test::widgets(ui).msg_text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(test::widgets(ui).msg_text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // Top to bottom: search bar, panes, attachment strip, bottom bar; the reply line above the typing line.
    void layout_order() {
        // The widgets have different parents, so their own y() values cannot be compared. Mapping
        // each origin to the main window puts them in one coordinate system.
        const auto top = [this](QWidget* w) { return w->mapTo(test::widgets(ui).root, QPoint(0, 0)).y(); };
        QVERIFY(top(test::widgets(ui).top_bar) < top(test::widgets(ui).paned));
        QVERIFY(top(test::widgets(ui).paned) < top(test::widgets(ui).attachment_frame));
        QVERIFY(top(test::widgets(ui).attachment_frame) < top(test::widgets(ui).bottom_frame));
        QVERIFY(top(test::widgets(ui).msg_text) < top(test::widgets(ui).reply_label));
        QVERIFY(top(test::widgets(ui).reply_label) < top(test::widgets(ui).typing_label));
        QVERIFY(top(test::widgets(ui).server_listbox) < top(test::widgets(ui).channel_listbox));
        const auto left = [this](QWidget* w) { return w->mapTo(test::widgets(ui).root, QPoint(0, 0)).x(); };
        QVERIFY(left(test::widgets(ui).status_stack) < left(test::widgets(ui).attach_btn));
        QVERIFY(left(test::widgets(ui).attach_btn) < left(test::widgets(ui).input_entry));
        QVERIFY(left(test::widgets(ui).input_entry) < left(test::widgets(ui).send_btn));
        QVERIFY(left(test::widgets(ui).search_entry) < left(test::widgets(ui).search_btn));
        // The splitter's index order matters to the tests of the widths: sizes()[0] is the side
        // with the lists and sizes()[1] the message view's.
        QCOMPARE(test::widgets(ui).paned->widget(0), static_cast<QWidget*>(test::widgets(ui).left_frame));
        QCOMPARE(test::widgets(ui).paned->widget(1), static_cast<QWidget*>(test::widgets(ui).center_frame));
    }

    // A change of the window's width goes one fifth to the lists and four fifths to the message view.
    void panes_share_width_one_to_four() {
        // Only the differences are compared, because the starting widths depend on fonts. Of 500
        // more points, 100 go to the lists and 400 to the messages.
        const QList<int> before = test::widgets(ui).paned->sizes();
        test::widgets(ui).root->resize(test::widgets(ui).root->width() + 500,
                                       test::widgets(ui).root->height());
        QTRY_VERIFY(test::widgets(ui).paned->sizes() != before);
        const QList<int> after = test::widgets(ui).paned->sizes();
        QCOMPARE(after[0] - before[0], 100);
        QCOMPARE(after[1] - before[1], 400);
    }

    // The channel list asks for 15 rows, the server list for 10; extra height goes half to each.
    void lists_share_extra_height_equally() {
        // The difference of the size hints stands for the five rows between 15 and 10, without
        // assuming a row height.
        const int rows_apart = test::widgets(ui).channel_listbox->sizeHint().height() -
                               test::widgets(ui).server_listbox->sizeHint().height();
        QVERIFY(rows_apart > 0);
        QCOMPARE(test::widgets(ui).channel_listbox->height() - test::widgets(ui).server_listbox->height(),
                 rows_apart);
        const int server = test::widgets(ui).server_listbox->height();
        test::widgets(ui).root->resize(test::widgets(ui).root->width(),
                                       test::widgets(ui).root->height() + 100);
        // Of 100 more points each list gets 50, so the channel list stays taller by the same
        // amount as before.
        QTRY_COMPARE(test::widgets(ui).server_listbox->height(), server + 50);
        QCOMPARE(test::widgets(ui).channel_listbox->height() - test::widgets(ui).server_listbox->height(),
                 rows_apart);
    }

    // A window shorter than its contents squeezes the attachment strip, then the bottom bar, then the
    // panes; the search bar keeps its height longest.
    void shorter_window_squeezes_in_packing_order() {
        // The natural height is the point where nothing is squeezed yet. The steps below are
        // worked out from heights measured here, so they hold for any font.
        const int full = test::widgets(ui).root->sizeHint().height();
        test::widgets(ui).root->resize(test::widgets(ui).root->width(), full);
        QTRY_COMPARE(test::widgets(ui).root->height(), full);
        const int strip = test::widgets(ui).attachment_frame->height();
        const int bottom = test::widgets(ui).bottom_frame->height();
        const int panes = test::widgets(ui).paned->height();
        const int top = test::widgets(ui).top_bar->height();
        QCOMPARE(strip, 60);

        // Waits until the window has really taken the new height, since a resize need not be
        // carried out at once; the heights of its parts are read only afterwards.
        const auto shorten_to = [this](int h) {
            test::widgets(ui).root->resize(test::widgets(ui).root->width(), h);
            QTRY_COMPARE(test::widgets(ui).root->height(), h);
        };
        // The 30 missing points all come from the strip, which goes from 60 to 30 while the bottom
        // bar and the panes keep their heights.
        shorten_to(full - 30);
        QCOMPARE(test::widgets(ui).attachment_frame->height(), strip - 30);
        QCOMPARE(test::widgets(ui).bottom_frame->height(), bottom);
        QCOMPARE(test::widgets(ui).paned->height(), panes);
        // The strip's 60 points are used up and 10 more are missing, so those come from the bottom
        // bar. The panes are still untouched.
        shorten_to(full - strip - 10);
        QCOMPARE(test::widgets(ui).attachment_frame->height(), 0);
        QCOMPARE(test::widgets(ui).bottom_frame->height(), bottom - 10);
        QCOMPARE(test::widgets(ui).paned->height(), panes);
        // Strip and bottom bar are both at 0 now, and the last 20 points come from the panes. The
        // search bar has lost nothing so far.
        shorten_to(full - strip - bottom - 20);
        QCOMPARE(test::widgets(ui).bottom_frame->height(), 0);
        QCOMPARE(test::widgets(ui).paned->height(), panes - 20);
        QCOMPARE(test::widgets(ui).top_bar->height(), top);
    }

    void message_view_tags_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<bool>("underline");
        QTest::addColumn<bool>("bold");
        QTest::newRow("user") << "user"
                              << "#00ffff" << false << false;
        QTest::newRow("ping") << "ping"
                              << "#ff4444" << false << true;
        QTest::newRow("content") << "content"
                                 << "#ffffff" << false << false;
        QTest::newRow("date") << "date"
                              << "#888888" << false << false;
        QTest::newRow("reaction") << "reaction"
                                  << "#aaaaaa" << false << false;
        QTest::newRow("url") << "url"
                             << "#4488ff" << true << false;
    }
    void message_view_tags() {
        QFETCH(QString, tag);
        QFETCH(QString, colour);
        QFETCH(bool, underline);
        QFETCH(bool, bold);
        // Checked by name first, so that a missing tag is reported as such and not as a wrong
        // colour further down.
        QVERIFY(test::widgets(ui).msg_text->tags.contains(tag));
        const QTextCharFormat f = test::widgets(ui).msg_text->tag(tag);
        QCOMPARE(hex(f.foreground().color()), colour);
        QCOMPARE(f.fontUnderline(), underline);
        QCOMPARE(f.fontWeight() == QFont::Bold, bold);
        // Only the bold tag sets a font of its own, so size and family are compared for it alone.
        // The family must be the application's, so that a ping differs from its surroundings by
        // weight and colour.
        if (bold) {
            QCOMPARE(f.fontPointSize(), 10.0);
            QCOMPARE(f.fontFamilies().toStringList().value(0), QApplication::font().family());
        }
    }

    void theme_colours() {
        const QPalette lists = test::widgets(ui).server_listbox->palette();
        QCOMPARE(hex(lists.color(QPalette::Base)), QString("#2d2d2d"));
        QCOMPARE(hex(lists.color(QPalette::Text)), QString("#ffffff"));
        QCOMPARE(hex(lists.color(QPalette::Highlight)), QString("#007acc"));
        QCOMPARE(test::widgets(ui).server_listbox->frameShape(), QFrame::NoFrame);
        QCOMPARE(hex(test::widgets(ui)._mention_listbox->palette().color(QPalette::Base)),
                 QString("#2d2d2d"));
        QCOMPARE(hex(test::widgets(ui).msg_text->palette().color(QPalette::Base)), QString("#1e1e1e"));
        QCOMPARE(hex(test::widgets(ui).root->palette().color(QPalette::Window)), QString("#1e1e1e"));
        QCOMPARE(hex(test::widgets(ui).typing_label->palette().color(QPalette::WindowText)),
                 QString("#888888"));
        QCOMPARE(hex(test::widgets(ui).version_label->palette().color(QPalette::WindowText)),
                 QString("#888888"));
        QCOMPARE(hex(test::widgets(ui).reply_label->palette().color(QPalette::WindowText)),
                 QString("#00ffff"));
        QCOMPARE(hex(test::widgets(ui).status_label->palette().color(QPalette::WindowText)),
                 QString("#ffffff"));
        // The headings have no members of their own. All labels on the lists' side are taken, so a
        // heading added later has to follow the theme as well.
        for (QLabel* heading : test::widgets(ui).left_frame->findChildren<QLabel*>())
            QCOMPARE(hex(heading->palette().color(QPalette::WindowText)), QString("#ffffff"));
        // What the composer actually paints: the style sheet's field colour.
        const QImage shot = test::widgets(ui).input_entry->grab().toImage();
        QCOMPARE(hex(shot.pixelColor(shot.width() / 2, shot.height() / 2)), QString("#2d2d2d"));
    }

    // The text is trimmed at both ends for either way of sending. A blank composer still reaches
    // the callback, with an empty text; the window leaves it to the client whether there is
    // anything to send, for example attachments without words.
    void send_text_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("by_button");
        QTest::addColumn<QString>("expected");
        QTest::newRow("return, blanks around") << "  hi  " << false << "hi";
        QTest::newRow("return, empty") << "" << false << "";
        QTest::newRow("return, only blanks") << "   " << false << "";
        QTest::newRow("button, blanks around") << " hello there " << true << "hello there";
        QTest::newRow("button, empty") << "" << true << "";
    }
    void send_text() {
        QFETCH(QString, typed);
        QFETCH(bool, by_button);
        QFETCH(QString, expected);
        test::widgets(ui).input_entry->setText(typed);
        if (by_button)
            QTest::mouseClick(test::widgets(ui).send_btn, Qt::LeftButton);
        else
            QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Return);
        // Exactly one call, also for the empty rows: a list holding one empty string differs from
        // an empty list.
        QCOMPARE(rec.sent, QStringList{expected});
        QCOMPARE(rec.composer_at_send, QStringList{QString()});  // emptied before the callback ran
        QCOMPARE(test::widgets(ui).input_entry->text(), QString());
        QCOMPARE(rec.cancels, 0);
    }

    void escape_cancels_reply() {
        // The reply line is set without any client state behind it. The recorder only counts the
        // cancel, so the line found empty afterwards was cleared by the window.
        ui->set_reply_indicator("abc");
        test::widgets(ui).input_entry->setText("draft");
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Escape);
        QCOMPARE(rec.cancels, 1);
        QCOMPARE(test::widgets(ui).reply_label->text(), QString(""));
        QVERIFY(rec.sent.isEmpty());
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("draft"));
    }

    // While the mention list is up, Return and Escape are its keys: nothing is sent or cancelled.
    void return_and_escape_leave_composer_while_mention_list_shown() {
        // Shown directly instead of by typing a mention, since what counts for the two keys is
        // that the list is visible.
        test::widgets(ui)._mention_dropdown->show();
        test::widgets(ui).input_entry->setText("hello @an");
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Return);
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Escape);
        QVERIFY(rec.sent.isEmpty());
        QCOMPARE(rec.cancels, 0);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("hello @an"));
    }

    // The window asks the handler first and pastes itself only if the handler declines. With "ab"
    // and the cursor at 1, declining puts "clip" in the middle and gives "aclipb".
    void control_v_goes_to_paste_handler_data() {
        QTest::addColumn<bool>("consumes");
        QTest::addColumn<QString>("expected_text");
        QTest::newRow("handler takes it") << true << "ab";
        QTest::newRow("handler declines: the composer pastes") << false << "aclipb";
    }
    void control_v_goes_to_paste_handler() {
        QFETCH(bool, consumes);
        QFETCH(QString, expected_text);
        rec.paste_consumes = consumes;
        QApplication::clipboard()->setText("clip");
        test::widgets(ui).input_entry->setText("ab");
        test::widgets(ui).input_entry->setCursorPosition(1);
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_V, Qt::ControlModifier);
        // Asked once in both rows: declining must not lead to a second question for the same key
        // press.
        QCOMPARE(rec.pastes, 1);
        QCOMPARE(test::widgets(ui).input_entry->text(), expected_text);
        QVERIFY(rec.sent.isEmpty());
    }

    void right_click_in_composer_goes_to_paste_handler() {
        QTest::mouseClick(test::widgets(ui).input_entry, Qt::RightButton);
        // A right click takes the same way as Control-V, so it counts as one paste request.
        QCOMPARE(rec.pastes, 1);
        QVERIFY(visible_menus().isEmpty());  // the composer has no menu of its own
    }

    // Unlike sending, a search with nothing but blanks never reaches the callback.
    void search_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("blanks only") << "   " << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("trimmed") << "  needle " << QStringList{"needle"};
    }
    void search() {
        QFETCH(QString, typed);
        QFETCH(QStringList, expected);
        test::widgets(ui).search_entry->setText(typed);
        QTest::keyClick(test::widgets(ui).search_entry, Qt::Key_Return);
        QCOMPARE(rec.searches, expected);
        QTest::mouseClick(test::widgets(ui).search_btn, Qt::LeftButton);
        // Return and the button do the same, so the expected searches are there twice after the
        // click, or still none for a blank field.
        QCOMPARE(rec.searches, expected + expected);
        // Trimming applies to the text handed over; the field keeps what was typed, blanks
        // included.
        QCOMPARE(test::widgets(ui).search_entry->text(), typed);
    }

    void reply_indicator_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << "abc" << QString::fromUtf8("\u21b3 Replying to: abc");
        QTest::newRow("empty") << ""
                               << "";
    }
    void reply_indicator() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // Starts from a line that is already set, so the empty row shows that the old text is
        // removed, prefix and all.
        ui->set_reply_indicator("something before");
        ui->set_reply_indicator(text);
        QCOMPARE(ui->reply_var->get(), shown);
        QCOMPARE(test::widgets(ui).reply_label->text(), shown);
    }

    void click_on_reply_line_cancels() {
        ui->set_reply_indicator("abc");
        QTest::mouseClick(test::widgets(ui).reply_label, Qt::LeftButton);
        QCOMPARE(test::widgets(ui).reply_label->text(), QString(""));
        // The window both clears its line and tells the client, whose own reply state would
        // otherwise remain.
        QCOMPARE(rec.cancels, 1);
    }

    void two_status_clicks_leave_one_menu() {
        QTest::mouseClick(test::widgets(ui).status_label, Qt::LeftButton);
        QTRY_COMPARE(visible_menus().size(), 1);
        // A QPointer, because the second click may free this menu; the check further down accepts
        // it as freed or hidden.
        QPointer<QMenu> first = test::widgets(ui)._status_menu;
        QVERIFY(first);
        // The handler is called directly with a screen position, because a mouse click while a
        // pop-up is open would go to the pop-up and not to the label.
        test::widgets(ui)._on_status_click(test::widgets(ui).status_label->mapToGlobal(QPoint(2, 2)));
        QTRY_COMPARE(visible_menus().size(), 1);
        QVERIFY(test::widgets(ui)._status_menu != first);
        QVERIFY(!first || !first->isVisible());
        QMenu* menu = test::widgets(ui)._status_menu;
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions()[0]->text(), QString("Logout"));
        QVERIFY(!menu->isTearOffEnabled());
        QCOMPARE(hex(menu->palette().color(QPalette::Window)), QString("#2d2d2d"));
        // Triggers the action itself, so the result does not depend on where the entry lies or on
        // the menu still being open.
        menu->actions()[0]->trigger();
        QCOMPARE(rec.logouts, 1);
    }

    // Rows clicked or chosen by keys raise the selection handlers; rows the program changes do not.
    void list_selection_comes_from_user_only() {
        fill(test::widgets(ui).server_listbox, 3);
        fill(test::widgets(ui).channel_listbox, 4);
        // Three ways in which a program changes a selection: the current row, an item's selected
        // flag and a refill that removes the selected row. None may look like a choice by the
        // user, or filling the lists would switch server or channel.
        test::widgets(ui).server_listbox->setCurrentRow(1);
        test::widgets(ui).channel_listbox->item(2)->setSelected(true);
        fill(test::widgets(ui).server_listbox, 3);
        QVERIFY(rec.server_rows.isEmpty());
        QVERIFY(rec.channel_rows.isEmpty());

        // Item rectangles are in the viewport's coordinates, so the click has to go to the
        // viewport and not to the list widget around it.
        QTest::mouseClick(test::widgets(ui).server_listbox->viewport(), Qt::LeftButton, {},
                          test::widgets(ui)
                              .server_listbox->visualItemRect(test::widgets(ui).server_listbox->item(2))
                              .center());
        QCOMPARE(rec.server_rows, QList<int>{2});
        // Clears the row that was selected by program above. This too must stay silent, as the
        // record afterwards holds the clicked row alone.
        test::widgets(ui).channel_listbox->clearSelection();
        QTest::mouseClick(test::widgets(ui).channel_listbox->viewport(), Qt::LeftButton, {},
                          test::widgets(ui)
                              .channel_listbox->visualItemRect(test::widgets(ui).channel_listbox->item(3))
                              .center());
        QCOMPARE(rec.channel_rows, QList<int>{3});
        test::widgets(ui).channel_listbox->setFocus();
        // The click left row 3 current, so Up moves to row 2, and that counts as the user's choice
        // as much as a click.
        QTest::keyClick(test::widgets(ui).channel_listbox, Qt::Key_Up);
        QCOMPARE(rec.channel_rows, (QList<int>{3, 2}));
    }

    // Control-clicking the selected row leaves none selected: the handler is told nothing.
    void selection_change_without_selected_row_calls_nothing() {
        fill(test::widgets(ui).server_listbox, 2);
        const QPoint row0 = test::widgets(ui)
                                .server_listbox->visualItemRect(test::widgets(ui).server_listbox->item(0))
                                .center();
        QTest::mouseClick(test::widgets(ui).server_listbox->viewport(), Qt::LeftButton, {}, row0);
        QCOMPARE(rec.server_rows, QList<int>{0});
        QTest::mouseClick(test::widgets(ui).server_listbox->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          row0);
        // With nothing selected the row reads as -1. The handler must not be given that value,
        // since it takes its argument as a row number.
        QCOMPARE(test::widgets(ui).server_listbox->first_selected_row(), -1);
        QCOMPARE(rec.server_rows, QList<int>{0});
    }

    // The message view asks through the window's callbacks, bound when the window was made.
    void view_asks_through_the_window_callbacks() {
        MessageView* view = test::widgets(ui).msg_text;
        // The view's three hooks are called directly, without scrolling or loading pictures: the
        // test is about where they lead, and each must reach its own callback.
        view->jump_to_newest();
        view->load_newer();
        view->pictures_failed();
        QCOMPARE(rec.view_asks, (QStringList{"newest", "newer", "pictures"}));
    }

    // Rows marked by the program: one selected, the one before cleared, none for a row out of range;
    // no selection callback either way.
    void marked_rows_and_the_composer() {
        fill(test::widgets(ui).server_listbox, 3);
        fill(test::widgets(ui).channel_listbox, 2);
        // Marking row 2 after row 0 must leave one row selected, the later one.
        ui->mark_server_row(0);
        ui->mark_server_row(2);
        QCOMPARE(test::widgets(ui).server_listbox->selectedItems().size(), 1);
        QCOMPARE(test::widgets(ui).server_listbox->first_selected_row(), 2);
        ui->mark_channel_row(1);
        // With two rows the valid ones are 0 and 1, so 2 is just past the end. It clears the mark
        // on row 1 instead of leaving it.
        ui->mark_channel_row(2);
        QVERIFY(test::widgets(ui).channel_listbox->selectedItems().isEmpty());
        QVERIFY(rec.server_rows.isEmpty() && rec.channel_rows.isEmpty());

        ui->set_composer_text("hello there");
        // The text is set first, because the cursor can only be placed within it: position 5 lies
        // right after "hello".
        ui->set_composer_cursor(5);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("hello there"));
        QCOMPARE(ui->composer_cursor(), 5);
        QCOMPARE(ui->composer_text(), QString("hello there"));
        ui->set_title("Pelch");
        QCOMPARE(test::widgets(ui).root->windowTitle(), QString("Pelch"));
        QCOMPARE(ui->title(), QString("Pelch"));
    }

    // Once the window is gone (a logout takes it down, the object stays), every operation does
    // nothing and the queries answer as for an empty window; the lines' text still changes.
    void operations_after_the_window_is_gone() {
        ui->close();
        QVERIFY(!ui->is_open());
        // These queries let a caller find out which parts are still there, and all of them have to
        // say no after close().
        QVERIFY(!ui->top_level() && !ui->has_composer() && !ui->has_lists() && !ui->has_view());
        ui->show();
        ui->bring_to_front();
        ui->set_title("x");
        QCOMPARE(ui->title(), QString());
        QVERIFY(!ui->is_active());
        ui->set_composer_text("x");
        ui->set_composer_cursor(1);
        ui->focus_composer();
        QCOMPARE(ui->composer_text(), QString());
        QCOMPARE(ui->composer_cursor(), 0);
        // The rows, marks and messages below have no widget to go to. The calls must simply
        // return, since a late answer from the server may still arrive after a logout.
        ui->set_server_rows({{"a", ListRow::Look::plain}});
        ui->set_channel_rows({{"b", ListRow::Look::current}});
        ui->mark_server_row(0);
        ui->mark_channel_row(0);
        ui->set_messages({});
        ui->keep_view_top();
        ui->scroll_view_to_end();
        QVERIFY(!ui->view_shown());
        // With no view there is nothing below to scroll to, so this query answers true where the
        // others answer false, null or an empty text.
        QVERIFY(ui->view_at_bottom());
        QVERIFY(!ui->view_images());
        QCOMPARE(ui->pixel_ratio(), 1.0);
        ui->show_pending_attachments({{"A1", "/nowhere.png"}}, {});
        ui->post_message_menu({"Message actions", QString(), {{"Reply", [] {}}}, false}, QPoint(1, 1));
        ui->hide_mention_dropdown();
        // The text variables belong to the object and not to the window, so they keep accepting
        // and returning values without a label to show them.
        ui->set_status("still here");
        ui->set_typing_line("typing");
        QCOMPARE(ui->status_var->get(), QString("still here"));
        QCOMPARE(ui->typing_var->get(), QString("typing"));
    }

    // A window whose client binds none of the callbacks survives every control.
    void unset_callbacks_are_skipped() {
        // Takes the recording window down before the bare one is made, so that both do not exist
        // at the same time.
        ui.reset();
        ui = std::make_unique<PelchUI>(UiCallbacks{});
        test::widgets(ui).root->show();
        QVERIFY(QTest::qWaitForWindowExposed(test::widgets(ui).root));
        fill(test::widgets(ui).server_listbox, 1);
        fill(test::widgets(ui).channel_listbox, 1);
        test::widgets(ui).input_entry->setText("x");
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Return);
        // The composer is emptied even though nobody receives the text: clearing it is the
        // window's own work and does not wait for the callback.
        QCOMPARE(test::widgets(ui).input_entry->text(), QString());
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Escape);
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(test::widgets(ui).input_entry, Qt::RightButton);
        QTest::mouseClick(test::widgets(ui).attach_btn, Qt::LeftButton);
        QTest::mouseClick(test::widgets(ui).send_btn, Qt::LeftButton);
        test::widgets(ui).search_entry->setText("q");
        QTest::mouseClick(test::widgets(ui).search_btn, Qt::LeftButton);
        QTest::mouseClick(test::widgets(ui).reply_label, Qt::LeftButton);
        QTest::mouseClick(test::widgets(ui).server_listbox->viewport(), Qt::LeftButton, {},
                          test::widgets(ui)
                              .server_listbox->visualItemRect(test::widgets(ui).server_listbox->item(0))
                              .center());
        QTest::mouseClick(test::widgets(ui).channel_listbox->viewport(), Qt::LeftButton, {},
                          test::widgets(ui)
                              .channel_listbox->visualItemRect(test::widgets(ui).channel_listbox->item(0))
                              .center());
        test::widgets(ui)._on_status_click(QPoint(10, 10));
        // The menu is waited for and then used at once. Its Logout entry is there even though no
        // logout callback is bound.
        QTRY_VERIFY(test::widgets(ui)._status_menu && test::widgets(ui)._status_menu->isVisible());
        test::widgets(ui)._status_menu->actions()[0]->trigger();
        // Logout without a callback leaves the window open, because taking it down is up to the
        // client's handler and not to the menu.
        QVERIFY(test::widgets(ui).root);
    }

    // Destroying the window (as the logout does) leaves the object usable: widgets read as null and the
    // text variables stay.
    void root_destroyed_leaves_null_widgets() {
        // Deletes only the top widget. Its child widgets go with it by Qt's parent rule, and the
        // pointers to them turn null by themselves, as the next checks show.
        delete test::widgets(ui).root.data();
        QVERIFY(!test::widgets(ui).root);
        QVERIFY(!test::widgets(ui).server_listbox);
        QVERIFY(!test::widgets(ui).input_entry);
        ui->status_var->set("still here");
        QCOMPARE(ui->status_var->get(), QString("still here"));
        // The handlers read the composer and the search field, which are gone now, so each has to
        // check its widget before using it. The remaining calls repeat that for the reply line and
        // the mention list.
        test::widgets(ui)._send_text();
        test::widgets(ui)._do_search();
        ui->set_reply_indicator("x");
        ui->hide_mention_dropdown();
    }
};

PELCH_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
