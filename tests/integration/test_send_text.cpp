// The composer's submission against the devserver, typed into the real main window: what reaches the
// service byte for byte, the log lines, the end-of-typing frames, the lists' selection and the state left
// behind.

#include "client/pelch_client.h"
#include "core/json.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"
#include "ui/search_window.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

// The prefix of what describe() gives for a new message in CGENERAL. The blank at its end stands
// between target and body, so a row only appends the JSON it expects;
// composer_belongs_to_its_channel uses the prefix alone to tell a new post from an edit.
const QString kMessages = "POST /post/channels/CGENERAL/messages ";

// "METHOD target body"; a multipart body is shown by its kind only.
QString describe(const dev::RecordedRequest& r) {
    // The target is followed by one blank and the body as text. A request without a body ends at
    // its target, with no blank after it, and an expectation must be spelled the same way.
    QString s = QString::fromUtf8(r.method + ' ' + r.target);
    if (r.header("Content-Type").startsWith("multipart/form-data"))
        s += " <multipart>";
    else if (!r.body.isEmpty())
        s += ' ' + QString::fromUtf8(r.body);
    return s;
}

// Lines this feature logs ("[Sent] ", "[ERROR] "), in order.
QStringList own_lines(const test::LogCapture& log) {
    // Other lines, such as those of the event connection, may fall between these at any moment.
    // Filtering them out lets send_text compare the count and the order exactly.
    QStringList out;
    for (const QString& l : log.lines())
        if (l.startsWith("[Sent] ") || l.startsWith("[ERROR] ")) out.append(l);
    return out;
}

// An expected line ending in "*" only fixes its beginning (a transport error's text is the platform's).
bool line_matches(const QString& expected, const QString& actual) {
    // For example "[ERROR] edit: *" becomes "[ERROR] edit: " and accepts any text after it.
    // Without the star the whole line must be equal.
    if (expected.endsWith('*')) return actual.startsWith(expected.chopped(1));
    return actual == expected;
}

// A message as an older page gives it: dated, with a reply line of its own.
MessageRecord paged(MessageRecord r) {
    // Both values are what send_text looks for again after an edit, to show that only the content
    // was replaced. The record comes in by value, so the caller's own is not touched.
    r.date_str = "01:00pm";
    r.reply_text = "kept";
    return r;
}

// The selected rows of a list: "" for none, "1" for row 1.
QString selected_rows(const QListWidget* list) {
    // Rows count from 0 here, while the composer's commands count from 1: after "?/s=2" the
    // expected string is "1". Two selected rows would give "0,1", so a selection that was added to
    // instead of moved is noticed.
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) rows.append(QString::number(i));
    return rows.join(',');
}

using test::answer;

}  // namespace

// init builds a signed-in, connected client with its window and devserver for each test or table
// row, then empties the server's records, so that sending_requests() and end_typing_frames() show
// only what the test itself caused. type_and_send() drives the composer through its widget, and
// frame_barrier() makes the frame list complete before it is read. cleanup takes the client down
// in a fixed order. send_text runs the table; the other tests follow sequences that one row cannot
// express.
class TestSendText : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    // These pointers own nothing. init sets them from the fixture for each test, and the fixture's
    // reset in cleanup ends the objects behind them, so nothing may keep them from one test to the
    // next.
    PelchClient* client = nullptr;  // the fixture's
    dev::DevServer* server = nullptr;
    test::TempHome* home = nullptr;
    // One directory serves all rows, since the test object outlives them; send_text writes the
    // same files into it again for each row.
    QTemporaryDir files;

    // Every frame queued before this returns has reached the devserver.
    void frame_barrier() {
        // The counter is static so that no two calls share a marker, even across tests; a repeated
        // one could be satisfied by an older ping. The search is by substring, but numbers only
        // grow: waiting for "barrier-10" cannot be met by the earlier "barrier-1".
        static int n = 0;
        const QString marker = QString("barrier-%1").arg(++n);
        json::Object ping;
        ping.add("type", "Ping").add("data", marker);
        // The ping takes the same connection as the end-of-typing frames, and a WebSocket delivers
        // messages in order. Once the server has seen the ping, a frame queued earlier is either
        // in its list or was never sent.
        client->ws->send(ping);
        QVERIFY(
            server->wait_for_frame([&](const QByteArray& f) { return f.contains(marker.toUtf8()); }, 10000));
    }

    // Frames are kept whole, so a row fixes the key order, the spacing and whether the channel is
    // a string or null.
    QStringList end_typing_frames() const {
        QStringList out;
        for (const QByteArray& f : server->inbound_frames())
            if (f.contains("\"EndTyping\"")) out.append(QString::fromUtf8(f));
        return out;
    }

    // Requests that sending makes; the reply previews of echoed messages (GETs) are not part of it.
    QStringList sending_requests() const {
        // The list runs from the clear in init to now, so a test that sends twice finds both
        // requests in it. A search is a POST and therefore appears here too.
        QStringList out;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.method != "GET") out.append(describe(r));
        return out;
    }

    // setText replaces whatever the field held. Return then arrives as a key event, so the
    // submission goes through the window's own handling and not through a direct call to the
    // client.
    void type_and_send(const QString& text) {
        test::widgets(client->ui).input_entry->setText(text);
        QTest::keyClick(test::widgets(client->ui).input_entry, Qt::Key_Return);
    }

private slots:
    void init() {
        QVERIFY(files.isValid());
        Timing t;
        t.ws_stop_wait_ms = 300;
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .devserver = true, .home = true, .timing = t, .signed_in = true, .connected = true});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        server = fixture->server.get();
        home = fixture->home.get();
        // The rows treat M0004, written by UDEMO, as the user's own message. With another
        // signed-in user the edit rows would no longer test what they say.
        QCOMPARE(client->directory.my_user_id(), QString("UDEMO"));
        // The channel's newest messages land before a test sets the list up its own way.
        QVERIFY(net::RequestRunner::wait_idle());
        // An idle runner may still have left results in the event queue. They are delivered before
        // the records are cleared, because a request they set off afterwards would be counted as
        // the test's own.
        QCoreApplication::sendPostedEvents();
        server->clear_requests();
        server->clear_inbound_frames();
    }

    void cleanup() {
        // A channel that became current is still being filled; its worker must not outlive the test.
        QVERIFY(net::RequestRunner::wait_idle());
        // The connection stops before the event queue is drained: stopped later, it could queue
        // another hand-off after the drain. The client goes only after both, and the default
        // timing returns last, when nothing built with the short one is left.
        if (client && client->ws) client->ws->stop();
        // Hand-offs that the connection queued still name this client.
        QCoreApplication::processEvents();
        fixture.reset();
        set_timing_for_testing(Timing{});
    }

    // Each row gives the text, the preparation and everything left behind. The setup words mean
    // only what send_text looks up by name; a misspelled word would be ignored silently.
    // "{png3k}", "{png6k}" and "{txt}" stand for paths known only at run time. Both lists start
    // with row 0 selected, so "0" means the selection was kept and "" that it was cleared.
    void send_text_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QStringList>("end_typing");
        QTest::addColumn<QString>("current_after");  // "{server}/{channel}"
        // "*" = not looked at: the echo of a sent message rebuilds both lists.
        QTest::addColumn<QString>("server_selection");
        QTest::addColumn<QString>("channel_selection");
        QTest::addColumn<QString>("reply_after");
        QTest::addColumn<QString>("editing_after");
        QTest::addColumn<int>("pending_after");
        QTest::addColumn<QString>("record_after");  // content of M0004, the user's own message
        QTest::addColumn<QString>("search_query");  // the open search window's query; "" = none

        const QString general = "SLOUNGE/CGENERAL";
        const QStringList typing_general{"{\"type\": \"EndTyping\", \"channel\": \"CGENERAL\"}"};
        const QString old = "old text";

        QTest::newRow("nothing to do")
            << "" << QStringList{} << QStringList{} << QStringList{} << QStringList{} << general << "0"
            << "0"
            << ""
            << "" << 0 << old << "";
        // The command counts from 1, so 2 selects row "1". editing_after is empty because the
        // composer now shown belongs to CGAMES; send_text finds the edit among the drafts under
        // CGENERAL.
        QTest::newRow("?/s=2 selects the second server, the edit stays with the first channel")
            << "?/s=2" << QStringList{"edit"} << QStringList{} << QStringList{} << QStringList{}
            << "SGAMES/CGAMES"
            << "1"
            << "*"
            << ""
            << "" << 0 << old << "";
        // Blanks around the number and a plus sign are accepted, so this must end exactly as
        // "?/s=2" does.
        QTest::newRow("?/s= +2 with blanks and a sign") << "?/s= +2 " << QStringList{} << QStringList{}
                                                        << QStringList{} << QStringList{} << "SGAMES/CGAMES"
                                                        << "1"
                                                        << "*"
                                                        << ""
                                                        << "" << 0 << old << "";
        // Number 0 would be row -1, which no list has. The server row loses its selection, yet the
        // current server and channel stay as they were and the channel list is left alone.
        QTest::newRow("?/s=0 only clears the selection")
            << "?/s=0" << QStringList{} << QStringList{} << QStringList{} << QStringList{} << general << ""
            << "0"
            << ""
            << "" << 0 << old << "";
        QTest::newRow("?/s=9 beyond the list only clears the selection")
            << "?/s=9" << QStringList{} << QStringList{} << QStringList{} << QStringList{} << general << ""
            << "0"
            << ""
            << "" << 0 << old << "";
        // Unlike a number out of range, text that is no number keeps even the selection: "0" here,
        // "" in the two rows above.
        QTest::newRow("?/s=x changes nothing at all")
            << "?/s=x" << QStringList{} << QStringList{} << QStringList{} << QStringList{} << general << "0"
            << "0"
            << ""
            << "" << 0 << old << "";
        QTest::newRow("?/c=2 selects the second channel row")
            << "?/c=2" << QStringList{} << QStringList{} << QStringList{} << QStringList{}
            << "SLOUNGE/CRANDOM"
            << "*"
            << "1"
            << ""
            << "" << 0 << old << "";
        // Reply and attachments are reset by a submission, and this command is none: M0003 and
        // both pending ids must still be there, and no end-of-typing frame goes out.
        QTest::newRow("?/help does nothing, reply and attachments kept")
            << "?/help" << QStringList{"reply", "attachments"} << QStringList{} << QStringList{}
            << QStringList{} << general << "0"
            << "0"
            << "M0003"
            << "" << 2 << old << "";
        // The blank after the command is trimmed and no query remains, so the text is posted as
        // "/search". Compare the row for cats, where the same beginning opens a window.
        QTest::newRow("/search alone is a message")
            << "/search " << QStringList{}
            << QStringList{kMessages + "{\"content\": \"/search\", \"attachments\": []}"}
            << QStringList{"[Sent] /search"} << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        QTest::newRow("/searchx is a message")
            << "/searchx" << QStringList{}
            << QStringList{kMessages + "{\"content\": \"/searchx\", \"attachments\": []}"}
            << QStringList{"[Sent] /searchx"} << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        // The query arrives without the blanks around it. Since a search is not a submission, the
        // pending reply stays and neither a log line nor an end-of-typing frame appears.
        QTest::newRow("/search  cats  opens the search for cats")
            << "/search  cats " << QStringList{"reply"}
            << QStringList{"POST /api/channels/CGENERAL/search "
                           "{\"query\": \"cats\", \"sort\": \"Latest\", \"include_users\": true}"}
            << QStringList{} << QStringList{} << general << "0" << "0" << "M0003" << "" << 0 << old << "cats";
        // 3 * 1024 = 3072 bytes is below the 5 KB minimum. The refusal does not end the
        // submission: the path itself is sent as a message, so the error line comes first and the
        // sent line second.
        QTest::newRow("3 KB PNG path is too small and goes out as text")
            << "{png3k}" << QStringList{}
            << QStringList{kMessages + "{\"content\": \"{png3k}\", \"attachments\": []}"}
            << QStringList{"[ERROR] Upload failed: file is too small (3072 bytes). Minimum is 5 KB.",
                           "[Sent] {png3k}"}
            << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        // 6 * 1024 = 6144 bytes passes the minimum, and the file's ending is in capitals, which
        // must count as well. The upload has to come first, because the message carries the id
        // from its answer.
        QTest::newRow("6 KB PNG path is uploaded and sent as [Image]")
            << "{png6k}" << QStringList{"upload answers ATTUP1"}
            << QStringList{"POST /api/attachments <multipart>",
                           kMessages + "{\"content\": \"[Image]\", \"attachments\": [\"ATTUP1\"]}"}
            << QStringList{"[Sent] [Image]"} << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        // This file has the same size and the same bytes as the larger PNG. Only its name differs,
        // so the name decides that nothing is uploaded.
        QTest::newRow("text file path is plain text")
            << "{txt}" << QStringList{}
            << QStringList{kMessages + "{\"content\": \"{txt}\", \"attachments\": []}"}
            << QStringList{"[Sent] {txt}"} << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        // Pending attachments make an empty text worth sending; without them the first row shows
        // that nothing happens. The content stays empty on the wire, and "[image]" stands only in
        // the log.
        QTest::newRow("empty text with two pending attachments")
            << "" << QStringList{"attachments"}
            << QStringList{kMessages + "{\"content\": \"\", \"attachments\": [\"A1\", \"A2\"]}"}
            << QStringList{"[Sent] [image]"} << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        QTest::newRow("reply")
            << "sure" << QStringList{"reply"}
            << QStringList{kMessages +
                           "{\"content\": \"sure\", \"attachments\": [], \"replies\": [{\"id\": "
                           "\"M0003\", \"mention\": true}]}"}
            << QStringList{"[Sent] sure"} << typing_general << general << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        // JSON escapes work in UTF-16 units, so U+1F600 needs a pair: less 0x10000 it is 0xF600,
        // whose upper ten bits give d83d and lower ten de00. The log line keeps the characters
        // themselves.
        QTest::newRow("non-ASCII text is escaped")
            << QString::fromUtf8("caf\u00e9 \U0001F600") << QStringList{}
            << QStringList{kMessages + "{\"content\": \"caf\\u00e9 \\ud83d\\ude00\", \"attachments\": []}"}
            << QStringList{QString::fromUtf8("[Sent] caf\u00e9 \U0001F600")} << typing_general << general
            << "*"
            << "*"
            << ""
            << "" << 0 << old << "";
        // Nothing was posted, so no echo rebuilds the lists and their selections can be checked.
        // The end-of-typing frame goes out all the same, and send_text expects "hello" back in the
        // field.
        QTest::newRow("send answered 500")
            << "hello" << QStringList{"send answers 500"}
            << QStringList{kMessages + "{\"content\": \"hello\", \"attachments\": []}"}
            << QStringList{"[ERROR] 500: {\"type\": \"InternalError\"}"} << typing_general << general << "0"
            << "0"
            << ""
            << "" << 0 << old << "";
        QTest::newRow("edit keeps the mention token raw")
            << "fixed <@UALICE>" << QStringList{"edit"}
            << QStringList{"PATCH /api/channels/CGENERAL/messages/M0004 "
                           "{\"content\": \"fixed <@UALICE>\", \"attachments\": []}"}
            << QStringList{} << typing_general << general << "0" << "0" << "" << "" << 0 << "fixed <@UALICE>" << "";
        QTest::newRow("reply during an edit goes into the Edit body")
            << "fixed" << QStringList{"edit", "reply"}
            << QStringList{"PATCH /api/channels/CGENERAL/messages/M0004 {\"content\": \"fixed\", \"attachments\": "
                           "[], \"replies\": [{\"id\": \"M0003\", \"mention\": true}]}"}
            << QStringList{} << typing_general << general << "0" << "0" << "" << "" << 0 << "fixed" << "";
        // After a 403 the edit stays open: editing_after is still M0004 and the text returns to
        // the field, so another Return would try the same edit again.
        QTest::newRow("edit answered 403")
            << "fixed" << QStringList{"edit", "edit answers 403"}
            << QStringList{"PATCH /api/channels/CGENERAL/messages/M0004 {\"content\": \"fixed\", \"attachments\": []}"}
            << QStringList{"[ERROR] edit failed: 403 {\"type\": \"NotAuthor\"}"} << typing_general << general << "0"
            << "0" << "" << "M0004" << 0 << old << "";
        QTest::newRow("edit answered 404: over, the text back as a new message")
            << "fixed" << QStringList{"edit", "edit answers 404"}
            << QStringList{"PATCH /api/channels/CGENERAL/messages/M0004 {\"content\": \"fixed\", \"attachments\": []}"}
            << QStringList{"[ERROR] edit failed: 404 {\"type\": \"NotFound\"}"} << typing_general << general << "0"
            << "0" << "" << "" << 0 << old << "";
        // The server closes without an answer, but it has recorded the request by then, so the
        // PATCH is still expected. The wording after "[ERROR] edit: " differs between platforms,
        // hence the star.
        QTest::newRow("edit exchange fails")
            << "fixed" << QStringList{"edit", "edit connection closed"}
            << QStringList{"PATCH /api/channels/CGENERAL/messages/M0004 {\"content\": \"fixed\", \"attachments\": []}"}
            << QStringList{"[ERROR] edit: *"} << typing_general << general << "0" << "0" << "" << "M0004" << 0 << old
            << "";
        // The text is lost without a log line, but the resets run as after a real submission: no
        // reply, no pending attachments and an empty field. current_after ends in "/" because the
        // channel part is empty.
        QTest::newRow("no current channel: dropped, resets done, null channel")
            << "lost" << QStringList{"reply", "attachments", "no channel"} << QStringList{} << QStringList{}
            << QStringList{"{\"type\": \"EndTyping\", \"channel\": null}"} << "SLOUNGE/"
            << "0"
            << "0"
            << ""
            << "" << 0 << old << "";
    }

    void send_text() {
        QFETCH(QString, typed);
        QFETCH(QStringList, setup);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, log);
        QFETCH(QStringList, end_typing);
        QFETCH(QString, current_after);
        QFETCH(QString, server_selection);
        QFETCH(QString, channel_selection);
        QFETCH(QString, reply_after);
        QFETCH(QString, editing_after);
        QFETCH(int, pending_after);
        QFETCH(QString, record_after);
        QFETCH(QString, search_query);

        // Files named by the table.
        const QHash<QString, QString> paths{{"{png3k}", files.filePath("small.png")},
                                            {"{png6k}", files.filePath("photo.PNG")},
                                            {"{txt}", files.filePath("notes.txt")}};
        test::write_file(paths["{png3k}"], QByteArray(3072, 'x'));
        test::write_file(paths["{png6k}"], QByteArray(6144, 'x'));
        test::write_file(paths["{txt}"], QByteArray(6144, 'x'));
        // Text, requests and log lines go through the same replacement, so a path typed into the
        // composer and the one expected on the wire cannot differ.
        const auto fill = [&](QString s) {
            for (auto it = paths.begin(); it != paths.end(); ++it) s.replace(it.key(), it.value());
            return s;
        };
        typed = fill(typed);
        for (QString& r : requests) r = fill(r);
        for (QString& l : log) l = fill(l);

        PelchUI& ui = *client->ui;
        client->timeline.replace_all(client->timeline.generation(),
                                     {paged(test::record("M0003", "UCAROL", "Hey there")),
                                      paged(test::record("M0004", "UDEMO", "old text"))});
        // The order counts: the channel goes first, and an edit begins before a reply, as the row
        // that replies during an edit needs.
        if (setup.contains("no channel")) test::set_current(client->directory, QString());
        if (setup.contains("edit")) client->_start_edit("M0004");
        if (setup.contains("reply")) client->_start_reply("M0003");
        if (setup.contains("attachments")) {
            client->composer.attachment_ids = {"A1", "A2"};
            client->composer.attachment_paths = {{"A1", files.filePath("a1.png")},
                                                 {"A2", files.filePath("a2.png")}};
        }
        if (setup.contains("upload answers ATTUP1"))
            server->set_override("POST", "/api/attachments", answer(200, "{\"id\": \"ATTUP1\"}"), 1);
        if (setup.contains("send answers 500"))
            server->set_override("POST", "/post/.*", answer(500, "{\"type\": \"InternalError\"}"), 1);
        if (setup.contains("edit answers 403"))
            server->set_override("PATCH", "/api/.*", answer(403, "{\"type\": \"NotAuthor\"}"), 1);
        if (setup.contains("edit answers 404"))
            server->set_override("PATCH", "/api/.*", answer(404, "{\"type\": \"NotFound\"}"), 1);
        if (setup.contains("edit connection closed")) {
            dev::CannedResponse closed;
            closed.close_at_once = true;
            server->set_override("PATCH", "/api/.*", closed, 1);
        }
        // Selections that a command must clear or keep.
        test::widgets(ui).server_listbox->item(0)->setSelected(true);
        test::widgets(ui).channel_listbox->item(0)->setSelected(true);
        // The spies are made after the rows above were selected, so that selecting is not counted.
        // Both must stay at 0: a selection that a command changes must not be announced as the
        // user's own.
        QSignalSpy server_events(test::widgets(ui).server_listbox.data(), &ListBox::user_selection_changed);
        QSignalSpy channel_events(test::widgets(ui).channel_listbox.data(), &ListBox::user_selection_changed);

        test::LogCapture capture;
        type_and_send(typed);

        // This waits only for enough lines; the exact count is compared below, after the runner is
        // idle and the barrier has passed, so that a surplus line is caught too. Rows that expect
        // no line pass here at once and rely on those two waits.
        QTRY_VERIFY_WITH_TIMEOUT(own_lines(capture).size() >= log.size(), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        frame_barrier();
        const QStringList lines = own_lines(capture);
        QCOMPARE(lines.size(), log.size());
        for (int i = 0; i < log.size(); ++i) QVERIFY2(line_matches(log[i], lines[i]), qPrintable(lines[i]));
        QCOMPARE(sending_requests(), requests);
        QCOMPARE(end_typing_frames(), end_typing);

        {
            QCOMPARE(client->directory.current_server() + '/' + client->current_channel(), current_after);
            for (const MessageRecord& r : client->messages()) {
                if (r.msg_id != "M0004") continue;
                QCOMPARE(r.content, record_after);
                // Nothing but the content changes.
                QCOMPARE(r.user_id, QString("UDEMO"));
                QCOMPARE(r.date_str, QString("01:00pm"));
                QCOMPARE(r.reply_text, QString("kept"));
                break;
            }
        }
        if (server_selection != "*")
            QCOMPARE(selected_rows(test::widgets(ui).server_listbox), server_selection);
        if (channel_selection != "*")
            QCOMPARE(selected_rows(test::widgets(ui).channel_listbox), channel_selection);
        QCOMPARE(server_events.count(), 0);
        QCOMPARE(channel_events.count(), 0);
        QCOMPARE(client->composer.reply_to_id, reply_after);
        // The reply line shows the reply, else an edit still pending, else nothing.
        const QString line = !reply_after.isEmpty() ? QString::fromUtf8("\u21b3 Replying to: Hey there")
                             : !editing_after.isEmpty()
                                 ? QString::fromUtf8("\u270e Editing your message (Escape cancels)")
                                 : QString();
        // A reply hides the edit's line. In the row that keeps M0003 the reply text shows; after
        // an edit refused with 403 no reply is left, so the editing line does.
        QCOMPARE(ui.reply_var->get(), line);
        QCOMPARE(client->composer.editing_msg_id, editing_after);
        // A channel left keeps its own edit for when it is shown again.
        if (setup.contains("edit") && !current_after.endsWith("/CGENERAL"))
            QCOMPARE(client->composer_drafts.value("CGENERAL").editing_msg_id, QString("M0004"));
        QCOMPARE(client->composer.attachment_ids.size(), pending_after);
        QCOMPARE(client->composer.attachment_paths.size(), pending_after);
        // A submission the service did not take comes back into the composer.
        const bool refused = setup.contains("send answers 500") || setup.contains("edit answers 403") ||
                             setup.contains("edit answers 404") || setup.contains("edit connection closed");
        // The field ends up empty in every other case, even after a command that did nothing. For
        // a refused submission it must hold the text as typed, with its paths filled in.
        QTRY_COMPARE(test::widgets(ui).input_entry->text(), refused ? typed : QString());

        auto* search = test::widgets(client->ui).search_window.data();
        // No window and a window with an empty query would both give "" here, so a row that
        // expects a search has to name a query that is not empty.
        QCOMPARE(search ? search->entry()->text() : QString(), search_query);
    }

    // Each channel keeps its own composer: an edit begun in one does not follow the user to another,
    // where Return posts a new message; back in the first, the edit is there again, and Escape leaves
    // it for what the composer held before. A logout forgets every channel's composer.
    void composer_belongs_to_its_channel() {
        PelchUI& ui = *client->ui;
        const QString editing_line = QString::fromUtf8("\u270e Editing your message (Escape cancels)");
        client->timeline.replace_all(client->timeline.generation(),
                                     {paged(test::record("M0004", "UDEMO", "old text"))});
        // This text must survive the whole edit: it is put aside when the edit starts, and Escape
        // brings it back near the end of the test.
        test::widgets(ui).input_entry->setText("typed before");
        client->_start_edit("M0004");
        QCOMPARE(ui.reply_var->get(), editing_line);
        test::widgets(ui).input_entry->setText("edited in general");

        client->select_channel(1);
        QCOMPARE(client->current_channel(), QString("CRANDOM"));
        QCOMPARE(test::widgets(ui).input_entry->text(), QString());
        QCOMPARE(ui.reply_var->get(), QString());
        // An attachment and an unsent text give CRANDOM a state of its own, so the switches below
        // can show that neither channel's composer takes over the other's.
        client->composer.add_attachment("A9", QString());
        client->update_attachment_preview();
        test::widgets(ui).input_entry->setText("unsent in random");

        client->select_channel(0);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("edited in general"));
        QCOMPARE(ui.reply_var->get(), editing_line);
        // The strip belongs to the channel shown: no button in CGENERAL, one again in CRANDOM.
        // Both checks are polled, so the widgets may change in a later turn of the event loop.
        QTRY_VERIFY(test::widgets(ui).attachment_frame->findChildren<QPushButton*>().isEmpty());
        client->select_channel(1);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("unsent in random"));
        QCOMPARE(client->composer.attachment_ids, QStringList{"A9"});
        QTRY_COMPARE(test::widgets(ui).attachment_frame->findChildren<QPushButton*>().size(), 1);
        // Without this the message sent next would carry A9, and the expected body has an empty
        // attachment list.
        client->composer.clear_attachments();

        test::LogCapture capture;
        type_and_send("hello random");
        QVERIFY(capture.wait_for("[Sent] hello random", 1, 10000));
        QCOMPARE(sending_requests(),
                 QStringList{"POST /post/channels/CRANDOM/messages {\"content\": \"hello random\", "
                             "\"attachments\": []}"});

        client->select_channel(0);
        QCOMPARE(client->composer.editing_msg_id, QString("M0004"));
        QTest::keyClick(test::widgets(ui).input_entry, Qt::Key_Escape);
        QCOMPARE(test::widgets(ui).input_entry->text(), QString("typed before"));
        QCOMPARE(ui.reply_var->get(), QString());
        QVERIFY(!client->composer.editing());
        type_and_send("posted after escape");
        QVERIFY(capture.wait_for("[Sent] posted after escape", 1, 10000));
        // The first entry is the post to CRANDOM. The second must begin with the POST prefix, as a
        // PATCH would mean that Escape had left the edit in force.
        const QStringList sent = sending_requests();
        QCOMPARE(sent.size(), 2);
        QVERIFY2(sent.last().startsWith(kMessages), qPrintable(sent.last()));

        // At logout one text lies in the drafts, for CGENERAL, and the other in the composer on
        // screen, for CRANDOM. Both places are checked, since clearing one would not clear the
        // other.
        test::widgets(ui).input_entry->setText("left in general");
        client->select_channel(1);
        test::widgets(ui).input_entry->setText("left in random");
        client->logout();
        QVERIFY(client->composer_drafts.isEmpty());
        QVERIFY(client->composer.is_empty());
        QCOMPARE(test::widgets(ui).input_entry->text(), QString());
    }

    // The reply line clears and the pending strip empties once the submission is through.
    void resets_empty_the_strip() {
        PelchUI& ui = *client->ui;
        client->composer.attachment_ids = {"A1"};
        client->composer.attachment_paths = {{"A1", QString()}};
        client->update_attachment_preview();
        // The strip must hold something first; otherwise the check for emptiness after the
        // submission would pass without a reset.
        QVERIFY(!test::widgets(ui).attachment_frame->findChildren<QWidget*>().isEmpty());
        test::LogCapture capture;
        type_and_send("with a file");
        QTRY_VERIFY(test::widgets(ui).attachment_frame->findChildren<QWidget*>().isEmpty());
        QVERIFY(capture.wait_for("[Sent] with a file", 1, 10000));
    }

    // The sent message lands in the list only when it comes back as an event: once, not twice.
    void sent_message_arrives_by_event() {
        // Starting from an empty list lets the count at the end prove the claim: a copy added on
        // sending, besides the one from the event, would make it 2.
        client->timeline.replace_all(client->timeline.generation(), {});
        test::LogCapture capture;
        type_and_send("round trip");
        const auto arrived = [&] {
            for (const MessageRecord& r : client->messages())
                if (r.content == "round trip" && r.user_id == "UDEMO") return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(arrived(), 10000);
        // The log line and the event may come in either order, so both are awaited before the
        // messages are counted.
        QVERIFY(capture.wait_for("[Sent] round trip", 1, 10000));
        QCOMPARE(client->messages().size(), 1);
    }
};

PELCH_TEST_MAIN(TestSendText)
#include "test_send_text.moc"
