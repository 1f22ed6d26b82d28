// Names as the main window shows them after a Ready: users whose names differ only by characters
// that draw nothing are told apart in the view, the direct messages, the mention list and the typing
// line; names of a million characters reach the lists, the lines and the title cut.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QAccessible>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

QJsonObject user(const QString& id, const QString& username, const QString& display_name,
                 const QString& pronouns = {}) {
    QJsonObject u{{"_id", id}, {"username", username}, {"display_name", display_name}};
    if (!pronouns.isEmpty()) u.insert("pronouns", pronouns);
    return u;
}

QJsonObject dm(const QString& id, const QString& other) {
    return QJsonObject{
        {"_id", id}, {"channel_type", "DirectMessage"}, {"recipients", QJsonArray{"me", other}}};
}

QJsonObject ready(const QJsonArray& users, const QString& server_name, const QString& channel_name,
                  const QJsonArray& dms) {
    QJsonArray channels{test::text_channel("c1", channel_name, "s1")};
    for (const QJsonValue& d : dms) channels.append(d);
    QJsonArray all_users{test::ready_self("me", "self")};
    for (const QJsonValue& u : users) all_users.append(u);
    return test::ready(all_users, QJsonArray{test::ready_server("s1", server_name)}, channels);
}

QStringList rows_of(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out.append(list->item(i)->text());
    return out;
}

// The messages as assistive technology reads them, one per item, without the isolates that keep
// each name's direction to itself.
QStringList read_messages(MessageView* view) {
    QStringList out;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
    for (int i = 0; i < iface->childCount(); ++i) {
        QString text = iface->child(i)->text(QAccessible::Name);
        text.remove(QRegularExpression("[\u2066-\u2069]"));
        out.append(text);
    }
    return out;
}

}  // namespace

class TestShownNames : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    Timing short_timing;

    PelchUI& ui() { return *client->ui; }

    void start(const QJsonObject& ready_event) {
        fixture = std::make_unique<test::ClientWithWindow>(
            test::ClientWithWindow::Options{.ready = ready_event, .title = "Pelch", .size = QSize(900, 500)});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
    }

    void say(const QString& msg_id, const QString& author, const QString& content) {
        client->_on_message(
            QJsonObject{{"_id", msg_id}, {"channel", "c1"}, {"author", author}, {"content", content}});
    }

private slots:
    void initTestCase() {
        short_timing.ping_title_ms = 60'000;  // the ping's title stays up while the test reads it
        short_timing.ping_status_ms = 60'000;
        set_timing_for_testing(short_timing);
    }
    void cleanup() {
        QCoreApplication::sendPostedEvents();
        fixture.reset();
    }

    // "Ann" with a zero-width space after it beside Ann: each shows its user name after its label,
    // wherever both are shown; Bob, whom nobody imitates, shows as he is.
    void look_alikes_told_apart() {
        start(ready(QJsonArray{user("u1", "ann", "Ann", "she/her"),
                               user("u2", "ann2", "Ann\u200b", "she/her"), user("u3", "bob", "Bob")},
                    "Alpha", "general", QJsonArray{dm("d1", "u1"), dm("d2", "u2"), dm("d3", "u3")}));
        const QString ann = "Ann (she/her) \u00b7 ann";
        const QString ann2 = "Ann (she/her) \u00b7 ann2";

        QCOMPARE(rows_of(test::widgets(ui()).channel_listbox),
                 (QStringList{"> 1. general", "--- DMs ---", "  1. " + ann, "  2. " + ann2, "  3. Bob"}));

        say("m1", "u1", "hi");
        say("m2", "u2", "it is me, <@u1>");
        say("m3", "u3", "hello");
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE(read_messages(test::widgets(ui()).msg_text).size(), 3);
        const QStringList read = read_messages(test::widgets(ui()).msg_text);
        QVERIFY2(read[0].endsWith("[" + ann + "] hi"), qPrintable(read[0]));
        QVERIFY2(read[1].endsWith("[" + ann2 + "] it is me, @" + ann), qPrintable(read[1]));
        QVERIFY2(read[2].endsWith("[Bob] hello"), qPrintable(read[2]));

        test::widgets(ui())._update_mention_dropdown(QString());
        QCOMPARE(rows_of(test::widgets(ui())._mention_listbox),
                 (QStringList{"@Ann \u00b7 ann", "@Ann \u00b7 ann2", "@Bob"}));

        client->_on_typing_start(QJsonObject{{"id", "c1"}, {"user", "u1"}});
        client->_on_typing_start(QJsonObject{{"id", "c1"}, {"user", "u2"}});
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ui().typing_var->get(), ann + " and " + ann2 + " are typing...");
        // A reply to either names its author so.
        const auto reply_author = [this](const QString& author) {
            return client
                ->_store_reply_preview("r-" + author, QJsonObject{{"author", author}, {"content", "x"}})
                .first;
        };
        QCOMPARE(reply_author("u1"), ann);
        QCOMPARE(reply_author("u2"), ann2);

        // Nothing that draws nothing reaches a widget.
        for (const QString& shown : rows_of(test::widgets(ui()).channel_listbox) +
                                        rows_of(test::widgets(ui())._mention_listbox) + read)
            QVERIFY2(!shown.contains(QChar(0x200b)), qPrintable(shown));
    }

    // A server, a channel and a user named with a million characters: the rows, the view, the typing
    // and status lines and the title hold the name cut to 99 characters and "…".
    void huge_names_cut() {
        const QString huge_server = QString(1'000'000, 'S');
        const QString huge_channel = QString(1'000'000, 'C');
        const QString huge_user = QString(1'000'000, 'U');
        start(ready(QJsonArray{user("u1", "huge", huge_user)}, huge_server, huge_channel,
                    QJsonArray{dm("d1", "u1")}));
        const QString server = QString(99, 'S') + kEllipsis;
        const QString channel = QString(99, 'C') + kEllipsis;
        const QString name = QString(99, 'U') + kEllipsis;

        QCOMPARE(rows_of(test::widgets(ui()).server_listbox), QStringList{"> 1. " + server});
        QCOMPARE(rows_of(test::widgets(ui()).channel_listbox),
                 (QStringList{"> 1. " + channel, "--- DMs ---", "  1. " + name}));

        say("m1", "u1", "look at <#c1>, <@me>");
        QCoreApplication::sendPostedEvents();
        QTRY_COMPARE(read_messages(test::widgets(ui()).msg_text).size(), 1);
        const QString read = read_messages(test::widgets(ui()).msg_text).first();
        QVERIFY2(read.endsWith("[" + name + "] look at #" + channel + ", @self"),
                 qPrintable(read.right(300)));
        // The mention of the user pinged: the title and the status line name the author.
        QCOMPARE(test::widgets(ui()).root->windowTitle(), "PING from " + name + "!");
        QCOMPARE(ui().status_var->get(), "PING from " + name);

        test::widgets(ui())._update_mention_dropdown(QString());
        QCOMPARE(rows_of(test::widgets(ui())._mention_listbox), QStringList{"@" + name});

        client->_on_typing_start(QJsonObject{{"id", "c1"}, {"user", "u1"}});
        QCoreApplication::sendPostedEvents();
        QCOMPARE(ui().typing_var->get(), name + " is typing...");

        QCOMPARE(client->_store_reply_preview("r1", QJsonObject{{"author", "u1"}, {"content", "x"}}).first,
                 name);

        client->session_username = QString(1'000'000, 'N');
        client->connected = true;
        client->refresh_ui();
        QCOMPARE(ui().status_var->get(), "Connected | " + QString(99, 'N') + kEllipsis);
    }
};

PELCH_TEST_MAIN(TestShownNames)
#include "test_shown_names.moc"
