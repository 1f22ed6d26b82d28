// The message menu and its actions on the real main window, with the devserver answering the delete
// and reaction calls: which entries a message gets, the emoji picker, one pop-up at a time, reply
// previews, edit, cancel, delete and react.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/pelch_ui.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

// The entries of a menu; "|" for a separator.
QStringList entries(const QMenu* menu) {
    // QMenu keeps separators in actions() along with the entries, so one list comparison covers
    // the texts, their order and the place of the separator.
    QStringList out;
    for (const QAction* a : menu->actions()) out.append(a->isSeparator() ? QString("|") : a->text());
    return out;
}

// Takes whole code points, so a character beyond 16 bits becomes a surrogate pair: {0x1F600} gives
// a QString of size 2. {0x2764, 0xFE0F} also has size 2, but there it is two code points that show
// as one heart.
QString from_code_points(std::initializer_list<char32_t> points) {
    return QString::fromUcs4(points.begin(), static_cast<qsizetype>(points.size()));
}

using test::answer;

// For set_override: an exchange that ends without any status. React and delete log this case in
// other words than an error status, so the tests need both kinds of answer.
dev::CannedResponse closed_connection() {
    dev::CannedResponse r;
    r.close_at_once = true;
    return r;
}

using test::request_lines;

}  // namespace

// Each test function, and each data row, runs between its own init() and cleanup(), so it starts
// from the same three messages and an empty request log on a new server. Most tests post a menu
// through the window's callback, click an entry and then look at the composer, the timeline or the
// server's requests. Requests are answered asynchronously, so a test has to wait before it looks
// at their effects.
class TestActions : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    // Like client, borrowed from the fixture: init() sets both again for each run, and neither may
    // be used once cleanup() has reset the fixture.
    dev::DevServer* server = nullptr;

    PelchUI& ui() { return *client->ui; }

    // The timeline's ids in display order, so that one comparison shows both which messages remain
    // and that the others kept their places.
    QStringList message_ids() {
        QStringList ids;
        for (const MessageRecord& r : client->messages()) ids.append(r.msg_id);
        return ids;
    }

    // Chooses an entry as the user does: a click on it in the posted menu.
    void choose(QMenu* menu, const QString& text) {
        // A failed check in here returns from choose() alone. The calling test goes on, though it
        // is already marked as failed.
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        for (QAction* a : menu->actions()) {
            if (a->text() != text) continue;
            // Returns right after the click: the handler may have put another menu in this one's
            // place, as React does with the picker, so neither the menu nor its actions are
            // touched again.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            return;
        }
        // Reached when no entry has exactly this text. Without it a misspelt or missing entry
        // would pass as a click that had no effect.
        QFAIL(qPrintable("no entry " + text));
    }

    // Goes through the callback the window holds, so the client's binding of it is tested as well.
    // The position is where the menu's corner is expected; tests that compare positions pass their
    // own.
    void open_menu(const QString& msg_id, QPoint at = QPoint(120, 140)) {
        ui().callbacks.on_context_menu(msg_id, at.x(), at.y());
    }

private slots:
    void init() {
        // An active main window, as on a desktop: pop-ups closing then hand the activation back to it.
        fixture =
            std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{.devserver = true,
                                                                                     .signed_in = true,
                                                                                     .my_user_id = "UDEMO",
                                                                                     .channel = "CGENERAL",
                                                                                     .active = true});
        // A failed check in init() makes Qt Test skip the test function, so the pointers taken
        // below are not used without a working fixture.
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        server = fixture->server.get();
        ChannelTimeline& t = client->timeline;
        // M1 gets an entry for reactions, though an empty one, and one attachment. With both
        // present, delete_message can tell whether they leave together with the message. The
        // timeline's current generation is passed with each change.
        t.put_reactions(t.generation(), "M1", ReactionMap());
        t.put_attachments(t.generation(), "M1", {AttachmentInfo::from_id("ATT1")});
        // M1 and M3 are by the signed-in user and M2 is by someone else, which decides whether the
        // menu offers Edit and Delete. M2 has no reactions stored, and react_through_the_picker
        // relies on that.
        t.replace_all(t.generation(),
                      {test::record("M1", "UDEMO", "mine"), test::record("M2", "UALICE", "theirs"),
                       test::record("M3", "UDEMO", "mine too")});
    }

    void cleanup() {
        QCoreApplication::processEvents();  // menus freed later
        fixture.reset();
    }

    // Edit and Delete need a message that is in the list and whose author is the user. For an id
    // that is not found there is no author to compare, so it gets the short menu.
    void menu_entries_data() {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("msg_id");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("own message") << "UDEMO"
                                     << "M1" << QStringList{"Reply", "React", "|", "Edit", "Delete"};
        QTest::newRow("another user's message") << "UDEMO"
                                                << "M2" << QStringList{"Reply", "React"};
        QTest::newRow("a message no longer in the list") << "UDEMO"
                                                         << "GONE" << QStringList{"Reply", "React"};
        // Here the user's id and the author are both empty and would compare as equal. Two unknown
        // ids must not make the message the user's own, so Edit and Delete stay away.
        QTest::newRow("authorless message before Ready") << ""
                                                         << "M4" << QStringList{"Reply", "React"};
    }

    void menu_entries() {
        QFETCH(QString, me);
        QFETCH(QString, msg_id);
        QFETCH(QStringList, expected);
        // Both changes come before the menu is opened, so its entries are chosen from them. M4 is
        // appended in all rows, although only the last one asks for it.
        test::set_my_user_id(client->directory, me);
        client->timeline.append(client->timeline.generation(), test::record("M4", "", "no author"));
        open_menu(msg_id, QPoint(130, 150));
        QMenu* menu = test::widgets(ui())._context_menu;
        QVERIFY(menu);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(entries(menu), expected);
        // The position differs from the default of open_menu(), so a match shows that the
        // coordinates handed to the callback were used.
        QCOMPARE(menu->pos(), QPoint(130, 150));
        QVERIFY(!menu->isTearOffEnabled());
    }

    // The message menu, a second message menu and the picker: only the newest is up. Looked at right
    // after each call, because the offscreen platform deactivates the application whenever a window
    // hides, and the toolkit then closes every pop-up.
    void one_popup_at_a_time() {
        open_menu("M1");
        // QPointer turns null when its menu is deleted. The checks below therefore accept an older
        // menu that is either hidden or already freed, and never read a freed one.
        const QPointer<QMenu> first = test::widgets(ui())._context_menu;
        QVERIFY(first && first->isVisible());

        open_menu("M2", QPoint(200, 210));
        const QPointer<QMenu> second = test::widgets(ui())._context_menu;
        QVERIFY(second && second != first);
        QVERIFY(second->isVisible());
        QVERIFY(!first || !first->isVisible());

        // Called directly, not by a click on React: the click would close the second menu by
        // itself, and the test would not show that opening the picker takes it down.
        client->_open_react_picker("M2", 200, 210);
        const QPointer<QMenu> picker = test::widgets(ui())._context_menu;
        QVERIFY(picker && picker != second);
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->pos(), QPoint(200, 210));
        QVERIFY(!second || !second->isVisible());

        // Opening the message menu while the picker is up takes the picker down first.
        open_menu("M1");
        // The picker may already be freed here. Its QPointer is then null, so a new menu that
        // happens to get the same address still counts as a different one.
        QVERIFY(test::widgets(ui())._context_menu != picker);
        QVERIFY(test::widgets(ui())._context_menu->isVisible());
        QVERIFY(!picker || !picker->isVisible());
        // Taken-down menus are freed.
        QTRY_VERIFY(!first && !second && !picker);
    }

    void picker_offers_eight_emoji_in_order() {
        open_menu("M2");
        choose(test::widgets(ui())._context_menu, "React");
        // The picker is kept in the same member as the message menu, so it has to be read again
        // after React was chosen.
        QMenu* picker = test::widgets(ui())._context_menu;
        QVERIFY(picker);
        // The heart needs its variation selector 0xFE0F, which asks for the colour form of a
        // character that also has a text form. The same two code points are later sent in the
        // reaction's path.
        const QStringList expected{from_code_points({0x1F600}), from_code_points({0x2764, 0xFE0F}),
                                   from_code_points({0x1F44D}), from_code_points({0x1F602}),
                                   from_code_points({0x1F62E}), from_code_points({0x1F622}),
                                   from_code_points({0x1F525}), from_code_points({0x1F389})};
        QCOMPARE(entries(picker), expected);
    }

    // Each entry is a colour picture, as in the message view: the faces, the heart and the fire bring warm
    // colours that the menu's own (white, grey, blue) never has; a monochrome glyph would bring none.
    void picker_entries_are_colour_pictures() {
        open_menu("M2");
        choose(test::widgets(ui())._context_menu, "React");
        QMenu* picker = test::widgets(ui())._context_menu;
        QVERIFY(picker && picker->isVisible());
        // With no active entry, none is drawn in the highlight colour, and what is counted below
        // comes from the pictures on the plain menu.
        picker->setActiveAction(nullptr);
        const QImage shot = picker->grab().toImage();
        for (QAction* entry : picker->actions()) {
            const QRect r = picker->actionGeometry(entry);
            int warm = 0;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) {
                    // Converts from the menu's points to the pixels of the grabbed image, which
                    // differ when the screen has a device pixel ratio: a menu 100 wide grabbed as
                    // 200 pixels reads x = 30 at pixel 60.
                    const QColor c = shot.pixelColor(x * shot.width() / picker->width(),
                                                     y * shot.height() / picker->height());
                    const int hue = c.hsvHue();
                    // Hue is a circle, so red lies at both ends: 330 to 359 and 0 to 60 count as
                    // warm. Greys have hue -1, which passes the first hue test, but their
                    // saturation of 0 rules them out.
                    if (c.hsvSaturation() > 120 && c.value() > 120 && (hue <= 60 || hue >= 330)) ++warm;
                }
            }
            // Twenty pixels is the least for each entry by itself, so one colourful picture cannot
            // make up for a monochrome one. The message names the entry and its count.
            QVERIFY2(warm >= 20, qPrintable(entry->text() + ": " + QString::number(warm)));
        }
    }

    // Choosing the red heart reacts with its percent-encoded bytes; the same emoji twice calls twice, and
    // nothing changes locally.
    void react_through_the_picker() {
        // Both rounds take the whole way through message menu and picker, because choosing an
        // emoji closes the picker.
        for (int i = 0; i < 2; ++i) {
            open_menu("M2");
            choose(test::widgets(ui())._context_menu, "React");
            choose(test::widgets(ui())._context_menu, from_code_points({0x2764, 0xFE0F}));
        }
        QTRY_COMPARE(request_lines(*server).size(), 2);
        // The UTF-8 bytes of the two code points: U+2764 is E2 9D A4 and U+FE0F is EF B8 8F.
        // Losing the selector on the way would leave only the first three.
        const QString expected = "PUT /api/channels/CGENERAL/messages/M2/reactions/%E2%9D%A4%EF%B8%8F";
        QCOMPARE(request_lines(*server), (QStringList{expected, expected}));
        QCOMPARE(server->requests().at(0).header("X-Session-Token"), QByteArray(dev::kDemoToken));
        // init() stored no reactions for M2, so an empty result means that the client did not add
        // one itself after sending.
        QVERIFY(!client->reactions("M2"));
    }

    // Only an exchange that fails is logged. An error status is passed over in silence, and
    // without a current channel there is no path to send to, hence no request.
    void react_outcomes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("log_prefix");  // "" = nothing logged
        QTest::newRow("error status goes unnoticed") << "403" << 1 << "";
        QTest::newRow("failed exchange") << "closed" << 1 << "[ERROR] react: ";
        QTest::newRow("no current channel") << "no channel" << 0 << "";
    }

    void react_outcomes() {
        QFETCH(QString, setup);
        QFETCH(int, requests);
        QFETCH(QString, log_prefix);
        if (setup == "403") server->set_override("PUT", ".*", answer(403, "{\"type\": \"Forbidden\"}"));
        if (setup == "closed") server->set_override("PUT", ".*", closed_connection());
        if (setup == "no channel") test::set_current(client->directory, QString());
        test::LogCapture log;
        client->_do_react("M2", "x");
        // Waits until the runner has no work left, so that a missing log line means nothing was
        // logged and not that the answer is still on its way.
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(server->requests().size(), requests);
        // Lines of other levels are let through; the test is about errors alone.
        QStringList errors;
        for (const QString& l : log.lines())
            if (l.startsWith("[ERROR] ")) errors.append(l);
        if (log_prefix.isEmpty()) {
            QCOMPARE(errors, QStringList{});
        } else {
            QCOMPARE(errors.size(), 1);
            // The prefix must be followed by some reason. Its wording is not compared, since it
            // comes from the failed exchange.
            QVERIFY2(errors[0].startsWith(log_prefix) && errors[0].size() > log_prefix.size(),
                     qPrintable(errors[0]));
        }
    }

    // Any of the two success statuses removes the message; otherwise it stays and one error line
    // is logged. The line for a status carries the code and the body, the one for a failed
    // exchange a reason that varies, hence the "*".
    void delete_message_data() {
        QTest::addColumn<QString>("status");  // "" = the route's own 204
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<QString>("log");  // exact, or a prefix ending in "*"
        QTest::newRow("204 removes it at once") << "" << QStringList{"M2", "M3"} << "";
        QTest::newRow("200 removes it too") << "200" << QStringList{"M2", "M3"} << "";
        QTest::newRow("403 keeps it and says why") << "403" << QStringList{"M1", "M2", "M3"}
                                                   << "[ERROR] delete failed: 403 {\"type\": \"NotAuthor\"}";
        QTest::newRow("failed exchange keeps it")
            << "closed" << QStringList{"M1", "M2", "M3"} << "[ERROR] delete: *";
    }

    void delete_message() {
        QFETCH(QString, status);
        QFETCH(QStringList, remaining);
        QFETCH(QString, log);
        if (status == "200") server->set_override("DELETE", ".*", answer(200, "{}"));
        if (status == "403") server->set_override("DELETE", ".*", answer(403, "{\"type\": \"NotAuthor\"}"));
        if (status == "closed") server->set_override("DELETE", ".*", closed_connection());
        test::LogCapture capture;

        open_menu("M1");
        choose(test::widgets(ui())._context_menu, "Delete");

        // This shows only that the server received the request. The wait after it lets the answer
        // be handled too, before the timeline and the log are read.
        QTRY_COMPARE(request_lines(*server), QStringList{"DELETE /api/channels/CGENERAL/messages/M1"});
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(message_ids(), remaining);
        const QStringList lines = capture.lines();
        if (log.isEmpty()) {
            QCOMPARE(lines, QStringList{});
        } else {
            QCOMPARE(lines.size(), 1);
            // For "[ERROR] delete: *" the star is chopped off and the rest compared as a prefix; a
            // text without a star must match in full.
            QVERIFY2(log.endsWith('*') ? lines[0].startsWith(log.chopped(1)) : lines[0] == log,
                     qPrintable(lines[0]));
        }
        // What init() stored for M1 shares the message's fate: gone after a successful delete,
        // still there after a refused or failed one.
        QCOMPARE(client->reactions("M1").has_value(), remaining.contains("M1"));
        QCOMPARE(client->attachments("M1").has_value(), remaining.contains("M1"));
    }

    void delete_without_channel_does_nothing() {
        test::set_current(client->directory, QString());
        // Called directly, so the missing channel is met by the delete itself and not by the menu.
        client->_delete_message("M1");
        QCOMPARE(server->requests().size(), 0);
        QCOMPARE(message_ids(), (QStringList{"M1", "M2", "M3"}));
    }

    void reply_preview_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("line");
        // The limit is 60 characters. With 61 the last one is dropped and no ellipsis takes its
        // place, so this row and the one with exactly 60 show the same line.
        const QString sixty(60, 'a');
        QTest::newRow("short") << "theirs" << QString::fromUtf8("\u21b3 Replying to: theirs");
        QTest::newRow("61 characters show 60")
            << sixty + "b" << QString::fromUtf8("\u21b3 Replying to: ") + sixty;
        QTest::newRow("exactly 60") << sixty << QString::fromUtf8("\u21b3 Replying to: ") + sixty;
        // Emoji count as one character each and are never cut in half.
        const QString emoji = from_code_points({0x1F600});
        // The content has 61 characters but 63 UTF-16 units. Keeping 60 characters means 59
        // letters and one whole emoji, 61 units; a cut at 60 units would leave half a surrogate
        // pair.
        QTest::newRow("emoji at the cut")
            << QString(59, 'a') + emoji + emoji
            << QString::fromUtf8("\u21b3 Replying to: ") + QString(59, 'a') + emoji;
        QTest::newRow("only attachments: no preview") << ""
                                                      << "";
        // These 44 characters are below the limit, so the line must repeat them unchanged, with
        // tags and entity. The test also checks that the label draws them as plain text.
        QTest::newRow("markup stays text")
            << "<b>bold</b> a &lt; b <img src=\"/etc/passwd\">"
            << QString::fromUtf8("\u21b3 Replying to: ") + "<b>bold</b> a &lt; b <img src=\"/etc/passwd\">";
    }

    void reply_preview() {
        QFETCH(QString, content);
        QFETCH(QString, line);
        client->timeline.edit("M2", content);
        // The focus starts elsewhere, so finding it in the composer at the end proves that Reply
        // moved it.
        test::widgets(ui()).search_entry->setFocus();
        open_menu("M2");
        choose(test::widgets(ui())._context_menu, "Reply");
        QCOMPARE(client->composer.reply_to_id, QString("M2"));
        QCOMPARE(ui().reply_var->get(), line);
        QCOMPARE(test::widgets(ui()).reply_label->text(), line);
        QVERIFY(test::draws_as_plain_text(test::widgets(ui()).reply_label));
        QCOMPARE(test::widgets(ui()).root->focusWidget(), test::widgets(ui()).input_entry.data());
    }

    // A message deleted after its menu was posted: still the target, but no preview and no focus change.
    void reply_to_a_vanished_message() {
        test::widgets(ui()).search_entry->setFocus();
        open_menu("M2");
        // The message goes while the menu is still up, so the entry has only the id to work with:
        // it can set the target but finds no text to show.
        client->timeline.remove("M2");
        choose(test::widgets(ui())._context_menu, "Reply");
        QCOMPARE(client->composer.reply_to_id, QString("M2"));
        QCOMPARE(ui().reply_var->get(), QString());
        QCOMPARE(test::widgets(ui()).root->focusWidget(), test::widgets(ui()).search_entry.data());
    }

    // Edit fills the composer, drops a reply and says so on the reply line; a reply started afterwards
    // keeps the edit and shows instead. Escape in the composer ends both and gives the composer back
    // what it held before the edit: its text and its reply.
    void edit_reply_and_cancel() {
        const QString editing_line = QString::fromUtf8("\u270e Editing your message (Escape cancels)");
        client->_start_reply("M2");
        // Kept to be compared after the first Escape, when this very line has to come back.
        const QString reply_line = ui().reply_var->get();
        QVERIFY(reply_line.startsWith(QString::fromUtf8("\u21b3 Replying to: ")));
        test::widgets(ui()).input_entry->setText("draft");
        open_menu("M3");
        choose(test::widgets(ui())._context_menu, "Edit");
        QCOMPARE(client->composer.editing_msg_id, QString("M3"));
        QCOMPARE(client->composer.reply_to_id, QString());
        QCOMPARE(ui().reply_var->get(), editing_line);
        QCOMPARE(test::widgets(ui()).reply_label->text(), editing_line);
        QCOMPARE(test::widgets(ui()).input_entry->text(), QString("mine too"));
        QCOMPARE(test::widgets(ui()).root->focusWidget(), test::widgets(ui()).input_entry.data());

        // A second reply target during the edit. It must not replace the M2 remembered from before
        // the edit, which the first Escape brings back.
        client->_start_reply("M1");
        QCOMPARE(client->composer.editing_msg_id, QString("M3"));
        QCOMPARE(client->composer.reply_to_id, QString("M1"));
        QVERIFY(ui().reply_var->get().startsWith(QString::fromUtf8("\u21b3 Replying to: ")));

        // One key leaves the edit and the reply made during it. The composer returns to "draft"
        // and M2, and only the next Escape drops that reply.
        QTest::keyClick(test::widgets(ui()).input_entry, Qt::Key_Escape);
        QCOMPARE(client->composer.editing_msg_id, QString());
        QCOMPARE(client->composer.reply_to_id, QString("M2"));
        QCOMPARE(ui().reply_var->get(), reply_line);
        QCOMPARE(test::widgets(ui()).input_entry->text(), QString("draft"));

        // Without an edit, Escape ends the reply only.
        QTest::keyClick(test::widgets(ui()).input_entry, Qt::Key_Escape);
        QCOMPARE(client->composer.reply_to_id, QString());
        QCOMPARE(ui().reply_var->get(), QString());
        QCOMPARE(test::widgets(ui()).input_entry->text(), QString("draft"));
    }

    // The edit line is the reply line: a click on it leaves the edit as Escape does.
    void click_on_edit_line_leaves_the_edit() {
        test::widgets(ui()).input_entry->setText("draft");
        client->_start_edit("M3");
        QTest::mouseClick(test::widgets(ui()).reply_label.data(), Qt::LeftButton);
        QCOMPARE(client->composer.editing_msg_id, QString());
        QCOMPARE(ui().reply_var->get(), QString());
        QCOMPARE(test::widgets(ui()).input_entry->text(), QString("draft"));
    }

    void edit_of_a_vanished_message_does_nothing() {
        client->_start_reply("M2");
        test::widgets(ui()).input_entry->setText("draft");
        // The id is not in the timeline, so there is no text to edit. Reply and draft must stay as
        // they were, without a half-begun edit.
        client->_start_edit("GONE");
        QCOMPARE(client->composer.editing_msg_id, QString());
        QCOMPARE(client->composer.reply_to_id, QString("M2"));
        QCOMPARE(test::widgets(ui()).input_entry->text(), QString("draft"));
    }

    // A click on the reply line cancels the reply through the window.
    void click_on_reply_line_cancels() {
        client->_start_reply("M2");
        QVERIFY(!ui().reply_var->get().isEmpty());
        QTest::mouseClick(test::widgets(ui()).reply_label.data(), Qt::LeftButton);
        QCOMPARE(client->composer.reply_to_id, QString());
        QCOMPARE(ui().reply_var->get(), QString());
    }
};

PELCH_TEST_MAIN(TestActions)
#include "test_actions.moc"
