// What a Return in the composer turns its text and the composer's state into: a navigation command,
// a search, nothing, or a message sent as an edit (PATCH) or a new one (POST) with its replies and
// attachments.
#include "client/composer_state.h"
#include "core/json.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace pelch;

namespace {

// The words match the table's kind column, so a failed comparison prints "edit" against "send"
// instead of two enum values. The switch has no default: a value it does not list leaves it and
// gives "?", which no row expects, so such a kind fails the comparison.
QString kind_name(Submission::Kind kind) {
    switch (kind) {
        case Submission::Kind::nothing:
            return "nothing";
        case Submission::Kind::select_server:
            return "server";
        case Submission::Kind::select_channel:
            return "channel";
        case Submission::Kind::search:
            return "search";
        case Submission::Kind::edit:
            return "edit";
        case Submission::Kind::send:
            return "send";
    }
    return "?";
}

// The files the table treats as existing images.
bool is_image_file(const QString& path) {
    // Handed to parse_submission as its test for image files. It compares text and does not look
    // at the disk, so the rows give the same result whether or not /tmp/cat.png exists on the
    // machine.
    return path == "/tmp/cat.png";
}

}  // namespace

// Qt Test runs the private slots; a slot whose name ends in _data fills the table for the slot of
// the same name, which then runs once per row. The composer states are locals of the slots, so no
// row sees what another one left behind.
class TestComposerState : public QObject {
    Q_OBJECT

private slots:
    void submission_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reply");        // the composer's reply target
        QTest::addColumn<QString>("editing");      // its edit target
        QTest::addColumn<QStringList>("pending");  // its attachments
        QTest::addColumn<QString>("uploaded");     // what the image path's upload gave ("" = failed or none)
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("detail");  // row (commands), query (search) or upload path (messages)
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("replies");  // the id answered, "" = no "replies" member
        QTest::addColumn<QStringList>("attachments");

        // The stream operator takes a value's type as it stands and it must fit the type the
        // column was added with, so the empty list needs a real QStringList. Text literals are
        // turned into QString by Qt Test itself.
        const QStringList none;
        // Commands and searches send nothing, whatever the composer holds.
        QTest::newRow("empty, nothing pending") << ""
                                                << ""
                                                << "" << none << ""
                                                << "nothing"
                                                << "" << QByteArray() << ""
                                                << "" << none;
        // The number typed counts from 1 and the row from 0, so 2 gives row 1. The reply target M1
        // and the attachment A1 do not turn the command into a message.
        QTest::newRow("server command") << "?/s=2"
                                        << "M1"
                                        << "" << QStringList{"A1"} << ""
                                        << "server"
                                        << "1" << QByteArray() << ""
                                        << "" << none;
        // Blanks around the number and a plus sign are accepted: " +10 " is read as 10 and gives
        // row 9.
        QTest::newRow("channel command, blanks and sign") << "?/c= +10 "
                                                          << ""
                                                          << "" << none << ""
                                                          << "channel"
                                                          << "9" << QByteArray() << ""
                                                          << "" << none;
        // 99999999999 does not fit a 32-bit int. The expected row is the greatest such int,
        // 2147483647, so the number is held at the limit and neither wraps round to a valid row
        // nor turns the command into nothing.
        QTest::newRow("channel command beyond any list") << "?/c=99999999999"
                                                         << ""
                                                         << "" << none << ""
                                                         << "channel"
                                                         << "2147483647" << QByteArray() << ""
                                                         << "" << none;
        // Text that starts like a command but has no number after the equals sign is dropped. It
        // is not sent as a message either, so a typing slip does not end up in the channel.
        QTest::newRow("command that is no number") << "?/s=two"
                                                   << ""
                                                   << "" << none << ""
                                                   << "nothing"
                                                   << "" << QByteArray() << ""
                                                   << "" << none;
        // The composer is editing M4 here. An unknown command must still give nothing, or the
        // edited message would be overwritten with "?/x".
        QTest::newRow("unknown command") << "?/x"
                                         << ""
                                         << "M4" << none << ""
                                         << "nothing"
                                         << "" << QByteArray() << ""
                                         << "" << none;
        // Blanks on both sides of the words are cut: "  cats " becomes the query "cats".
        QTest::newRow("search") << "/search  cats "
                                << ""
                                << "" << none << ""
                                << "search"
                                << "cats" << QByteArray() << ""
                                << "" << none;
        // After the blanks are cut no words are left, and the result is nothing, not a search with
        // an empty query.
        QTest::newRow("search without words") << "/search   "
                                              << ""
                                              << "" << none << ""
                                              << "nothing"
                                              << "" << QByteArray() << ""
                                              << "" << none;
        // Messages.
        QTest::newRow("plain message") << "hello"
                                       << ""
                                       << "" << none << ""
                                       << "send"
                                       << "" << QByteArray("POST") << "hello"
                                       << "" << none;
        QTest::newRow("reply with two attachments") << "look"
                                                    << "M3"
                                                    << "" << QStringList{"A1", "A2"} << ""
                                                    << "send"
                                                    << "" << QByteArray("POST") << "look"
                                                    << "M3" << QStringList{"A1", "A2"};
        // The text is empty as in the first row, but one attachment is pending, and that alone
        // makes it a message. Its content member is then the empty string.
        QTest::newRow("attachments alone") << ""
                                           << ""
                                           << "" << QStringList{"A1"} << ""
                                           << "send"
                                           << "" << QByteArray("POST") << ""
                                           << "" << QStringList{"A1"};
        // An edit target is what turns the same kind of text into a PATCH; without one, as in the
        // plain message row, it is a POST.
        QTest::newRow("edit") << "fixed"
                              << ""
                              << "M4" << none << ""
                              << "edit"
                              << "" << QByteArray("PATCH") << "fixed"
                              << "" << none;
        QTest::newRow("edit of a reply keeps its reply and attachments")
            << "fixed"
            << "M3"
            << "M4" << QStringList{"A1"} << ""
            << "edit"
            << "" << QByteArray("PATCH") << "fixed"
            << "M3" << QStringList{"A1"};
        // The typed path comes back as the upload path, and the id the upload gave, A9, goes
        // behind the pending A1. The path itself must not show up in the message, so the content
        // becomes "[Image]".
        QTest::newRow("image path uploaded: [Image], its id after the pending ones")
            << "/tmp/cat.png"
            << "M3"
            << "" << QStringList{"A1"} << "A9"
            << "send"
            << "/tmp/cat.png" << QByteArray("POST") << "[Image]"
            << "M3" << QStringList{"A1", "A9"};
        // An empty upload id stands for the failure. The content falls back to what was typed, and
        // no empty id may be added to the attachments.
        QTest::newRow("image path whose upload failed: the path as text")
            << "/tmp/cat.png"
            << ""
            << "" << none << ""
            << "send"
            << "/tmp/cat.png" << QByteArray("POST") << "/tmp/cat.png"
            << "" << none;
        // is_image_file says no to this path, so the upload path stays empty and the text goes out
        // unchanged.
        QTest::newRow("a path that is no image file is text") << "/tmp/notes.txt"
                                                              << ""
                                                              << "" << none << ""
                                                              << "send"
                                                              << "" << QByteArray("POST") << "/tmp/notes.txt"
                                                              << "" << none;
        // A command counts at the start of the text; after other words the same characters are
        // ordinary content.
        QTest::newRow("a command-like text inside a message") << "see ?/s=2"
                                                              << ""
                                                              << "" << none << ""
                                                              << "send"
                                                              << "" << QByteArray("POST") << "see ?/s=2"
                                                              << "" << none;
    }

    // Follows one Return through its two steps: parse_submission decides what the text is, and
    // message_request builds the request once the result of an upload is known. The uploaded
    // column takes the place of the upload between them, so nothing goes over the network.
    void submission() {
        QFETCH(QString, typed);
        QFETCH(QString, reply);
        QFETCH(QString, editing);
        QFETCH(QStringList, pending);
        QFETCH(QString, uploaded);
        QFETCH(QString, kind);
        QFETCH(QString, detail);
        QFETCH(QByteArray, method);
        QFETCH(QString, content);
        QFETCH(QString, replies);
        QFETCH(QStringList, attachments);

        ComposerState state;
        // The targets are set directly, not through set_reply and start_edit, because starting an
        // edit puts the reply away. The row that edits a reply needs M3 and M4 at the same time.
        state.reply_to_id = reply;
        state.editing_msg_id = editing;
        for (const QString& id : pending) state.add_attachment(id, "/tmp/" + id + ".png");

        const Submission s = parse_submission(typed, state, is_image_file);
        QCOMPARE(kind_name(s.kind), kind);
        // The detail column holds text for three different uses, so the row number is compared as
        // text: row 1 as "1".
        if (kind == "server" || kind == "channel") QCOMPARE(QString::number(s.row), detail);
        if (kind == "search") QCOMPARE(s.query, detail);
        // Commands, searches and nothing make no request, so the row is finished here. What
        // follows applies to messages alone.
        if (kind != "edit" && kind != "send") return;
        QCOMPARE(s.upload_path, detail);
        // For a new message the editing column is empty, so this also checks that no edit id slips
        // into a send.
        QCOMPARE(s.edit_id, editing);

        const MessageRequest r = message_request(s, uploaded);
        QCOMPARE(r.method, method);
        QCOMPARE(r.content, content);
        // The body is written out and read back with Qt's own parser, so the checks see the JSON
        // text that json::write makes. Text that is not valid JSON would give an empty object and
        // fail the content check of a row with text.
        const QJsonObject body = QJsonDocument::fromJson(json::write(r.body)).object();
        QCOMPARE(body.value("content").toString(), content);
        QCOMPARE(body.value("attachments").toVariant().toStringList(), attachments);
        if (replies.isEmpty()) {
            // Without a reply the member must be absent altogether; an empty list would fail here.
            QVERIFY(!body.contains("replies"));
        } else {
            const QJsonArray expected{QJsonObject{{"id", replies}, {"mention", true}}};
            QCOMPARE(body.value("replies").toArray(), expected);
        }
    }

    // Attachments keep the order they were added in; adding one again only updates its path.
    void attachments_keep_their_order() {
        ComposerState state;
        state.add_attachment("A1", "/a");
        state.add_attachment("A2", "/b");
        // A1 is already there, so it keeps its first place and takes the new path. After A2 is
        // removed the order is A1 with "/c", then A3 with "/d".
        state.add_attachment("A1", "/c");
        state.add_attachment("A3", "/d");
        state.remove_attachment("A2");
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(state.attachment_ids, (QStringList{"A1", "A3"}));
        const QList<PendingAttachment> shown = state.pending_attachments();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].path, QString("/c"));
        QCOMPARE(shown[1].id, QString("A3"));
        state.clear_attachments();
        QVERIFY(state.attachment_ids.isEmpty() && state.attachment_paths.isEmpty());
    }

    // Leaving an edit gives back what the composer held when the first edit began (text and reply
    // target), whatever was chosen during it; an edit that is over gives nothing back.
    void edit_and_leave_data() {
        QTest::addColumn<QStringList>("steps");   // "reply ID", "edit ID", "leave", "end"
        QTest::addColumn<QString>("shown");       // the composer's text when each edit starts
        QTest::addColumn<QString>("given_back");  // what "leave" returns
        QTest::addColumn<QString>("reply_after");
        QTest::addColumn<QString>("editing_after");

        QTest::newRow("edit, leave") << QStringList{"edit M1", "leave"} << "draft"
                                     << "draft"
                                     << ""
                                     << "";
        QTest::newRow("reply, edit (the reply ends), leave: the reply is back")
            << QStringList{"reply M7", "edit M1"} << "draft"
            << ""
            << ""
            << "M1";
        QTest::newRow("reply, edit, leave") << QStringList{"reply M7", "edit M1", "leave"} << "draft"
                                            << "draft"
                                            << "M7"
                                            << "";
        QTest::newRow("edit, reply during it, leave: that reply ends")
            << QStringList{"edit M1", "reply M8", "leave"} << ""
            << ""
            << ""
            << "";
        // No leave follows, so the state is still that of the edit: M2 is the target and the reply
        // M7 stays put away.
        QTest::newRow("a second edit keeps what the first found")
            << QStringList{"reply M7", "edit M1", "edit M2"} << "draft"
            << ""
            << ""
            << "M2";
        // When the second edit starts, the reply target is already empty. Getting M7 back
        // therefore shows that the first edit's saved state was kept and not replaced by the
        // second start.
        QTest::newRow("a second edit, leave")
            << QStringList{"reply M7", "edit M1", "edit M2", "leave"} << "draft"
            << "draft"
            << "M7"
            << "";
        // Once end_edit has run there is nothing left to restore: leave returns empty text, and M7
        // does not come back.
        QTest::newRow("edit over, leave is only the text")
            << QStringList{"reply M7", "edit M1", "end", "leave"} << "draft"
            << ""
            << ""
            << "";
    }

    void edit_and_leave() {
        QFETCH(QStringList, steps);
        QFETCH(QString, shown);
        QFETCH(QString, given_back);
        QFETCH(QString, reply_after);
        QFETCH(QString, editing_after);
        ComposerState state;
        QString back;
        for (const QString& step : steps) {
            // Takes what follows the first blank: "edit M1" gives "M1", and "leave" gives an empty
            // text that is not used.
            const QString arg = step.section(' ', 1);
            // The reply line is built from the id, so the check at the end can work out the
            // expected line from reply_after alone.
            if (step.startsWith("reply")) state.set_reply(arg, "line of " + arg);
            if (step.startsWith("edit")) state.start_edit(arg, shown);
            if (step == "end") state.end_edit();
            if (step == "leave") back = state.leave_edit();
        }
        QCOMPARE(back, given_back);
        QCOMPARE(state.reply_to_id, reply_after);
        QCOMPARE(state.reply_line, reply_after.isEmpty() ? QString() : "line of " + reply_after);
        QCOMPARE(state.editing_msg_id, editing_after);
        QCOMPARE(state.editing(), !editing_after.isEmpty());
        // The saved text must be gone as soon as no edit is running, or a later leave could bring
        // back an old draft.
        if (!state.editing()) QCOMPARE(state.text_before_edit, QString());
    }

    // A channel keeps its composer only when it holds something.
    void emptiness() {
        QVERIFY(ComposerState().is_empty());
        ComposerState typed;
        typed.text = "x";
        ComposerState answering;
        // The null line does not matter: a reply target alone makes the composer worth keeping.
        // The edit below starts with null text for the same reason.
        answering.set_reply("M1", QString());
        ComposerState editing;
        editing.start_edit("M1", QString());
        ComposerState attaching;
        attaching.add_attachment("A1", "/a");
        // The braced list holds copies, so the loop sees the states as they are now, and the
        // end_edit after it works on the original.
        for (const ComposerState& s : {typed, answering, editing, attaching}) QVERIFY(!s.is_empty());
        editing.end_edit();
        QVERIFY(editing.is_empty());
        // The whole state is compared, so a field that end_edit forgot to reset would show up even
        // if is_empty does not look at it.
        QCOMPARE(editing, ComposerState());
    }
};

PELCH_TEST_APPLESS_MAIN(TestComposerState)
#include "test_composer_state.moc"
