// The window side of the event handlers: the typing line and the ping notice, on an offscreen window.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

// Checks what typing, message and ping events leave in the window's title, status line and typing
// line. init() builds a new client with a hidden window for each test from one ready payload, in
// which c1 becomes the current channel. The tests call the client's handlers directly and read the
// results back through title(), status() and typing_text(). Results that come through the event
// loop or a timer are awaited with QTRY macros, while plain comparisons need the result to be
// there when the call returns.
QJsonObject ready() {
    QJsonObject cy = test::ready_user("u3", "cy");
    // The row "own start ignored" depends on this value: it expects "cy (they) is typing...".
    cy.insert("pronouns", "they");
    return test::ready(
        QJsonArray{test::ready_self("me", "self"), test::ready_user("u1", "ann", "Ann"),
                   test::ready_user("u2", "bob"), cy},
        QJsonArray{test::ready_server("s1")},
        QJsonArray{test::text_channel("c1", "general", "s1"), test::text_channel("c2", "random", "s1")});
}

QJsonObject typing(const QString& channel, const QString& user) {
    return QJsonObject{{"id", channel}, {"user", user}};
}

}  // namespace

class TestNotices : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    // Set again in init(); it dangles once cleanup() has reset the fixture.
    PelchClient* client = nullptr;  // the fixture's
    Timing short_timing;

    PelchClient& c() { return *client; }
    // These readers go through client->ui, so a test that has reset the window must not call them.
    QString title() const { return test::widgets(client->ui).root->windowTitle(); }
    QString status() const { return client->ui->status_var->get(); }
    QString typing_text() const { return client->ui->typing_var->get(); }

private slots:
    void initTestCase() {
        // The title has to come back clearly before the status line: with 150 and 400 ms, a test
        // has about 250 ms in which the title is restored and the status still shows the ping.
        short_timing.ping_title_ms = 150;
        short_timing.ping_status_ms = 400;
        set_timing_for_testing(short_timing);
    }

    void init() {
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .callbacks = UiCallbacks{}, .ready = ready(), .title = "Pelch", .shown = false});
        // A failure here ends init(), and Qt Test then skips the test function, so no test runs
        // with a null client.
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        // The typing tests rely on this: events for c1 change the line, those for c2 do not.
        QCOMPARE(client->current_channel(), QString("c1"));
    }
    void cleanup() {
        // Delivers what is still queued while the client and its window exist, before the fixture
        // destroys them.
        QCoreApplication::sendPostedEvents();
        fixture.reset();
    }

    // --- Typing line -------------------------------------------------------------------------------

    void typing_line_data() {
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QStringList>("lines");  // any of these
        QTest::newRow("one") << QStringList{"u1"} << QStringList{"Ann is typing..."};
        QTest::newRow("user name when no display name")
            << QStringList{"u2"} << QStringList{"bob is typing..."};
        // Either order of the names passes, so the row does not depend on how the directory orders
        // the typing users.
        QTest::newRow("two") << QStringList{"u1", "u2"}
                             << QStringList{"Ann and bob are typing...", "bob and Ann are typing..."};
        QTest::newRow("three") << QStringList{"u1", "u2", "u3"} << QStringList{"3 people are typing..."};
        // u9 is not in the ready payload, so the id itself stands in for the name.
        QTest::newRow("unknown user") << QStringList{"u9"} << QStringList{"u9 is typing..."};
        QTest::newRow("own start ignored")
            << QStringList{"me", "u3"} << QStringList{"cy (they) is typing..."};
    }
    void typing_line() {
        QFETCH(QStringList, users);
        QFETCH(QStringList, lines);
        // All starts are sent before the event loop runs again; the check below then polls until
        // one of the accepted lines shows.
        for (const QString& u : users) c()._on_typing_start(typing("c1", u));
        QTRY_VERIFY2(lines.contains(typing_text()), qPrintable(typing_text()));
    }

    void typing_line_follows_stop_events() {
        c()._on_typing_start(typing("c1", "u1"));
        c()._on_typing_start(typing("c1", "u2"));
        QTRY_COMPARE(typing_text().endsWith("are typing..."), true);
        c()._on_typing_stop(typing("c1", "u2"));
        QTRY_COMPARE(typing_text(), QString("Ann is typing..."));
        c()._on_typing_stop(typing("c1", "u1"));
        QTRY_COMPARE(typing_text(), QString(""));
    }

    void other_channel_hands_nothing_over() {
        // State that the line does not show yet: only an update of the current channel would reveal it.
        c().directory.set_typing("c1", "u1", true);
        c()._on_typing_start(typing("c2", "u2"));
        c()._on_typing_stop(typing("c2", "u2"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(typing_text(), QString(""));
        QCOMPARE(c().directory.typing_in("c2"), QStringList{});

        // u9 never started typing, but a stop in the current channel still refreshes the line. It
        // then shows Ann, who was put into the directory directly.
        c()._on_typing_stop(typing("c1", "u9"));
        QTRY_COMPARE(typing_text(), QString("Ann is typing..."));
    }

    // A name from the service is shown as the characters it holds, never as markup.
    void typing_line_is_plain_text() {
        // Drawn as rich text, the tag would vanish and the entity would turn into "<", so the name
        // tests both.
        c().directory.put_user("u9",
                               UserEntry{"bob", "0000", "Bob<h1>x</h1> a &lt; b", std::nullopt, QString()});
        c()._on_typing_start(typing("c1", "u9"));
        QTRY_COMPARE(typing_text(), QString("Bob<h1>x</h1> a &lt; b is typing..."));
        QCOMPARE(test::widgets(c().ui).typing_label->text(), typing_text());
        // Equal text is not enough: a QLabel returns the same text() whether it draws it as markup
        // or not.
        QVERIFY(test::draws_as_plain_text(test::widgets(c().ui).typing_label));
    }

    void typing_line_without_current_channel() {
        // The line starts out filled and Ann is typing in c1, so it can only end up empty because
        // there is no current channel.
        c().ui->typing_var->set("stale");
        test::set_current(c().directory, QString());
        c().directory.set_typing("c1", "u1", true);
        c().update_typing_indicator();
        QCOMPARE(typing_text(), QString(""));
    }

    // --- Ping notice -------------------------------------------------------------------------------

    void ping_notice_restores_title_and_status() {
        // Differs from the title given in init(), so a restore to a fixed title would fail.
        test::widgets(c().ui).root->setWindowTitle("Pelch - general");
        c()._notify_ping("Ann");
        QCOMPARE(title(), QString("PING from Ann!"));
        QCOMPARE(status(), QString("PING from Ann"));
        QTRY_COMPARE(title(), QString("Pelch - general"));
        QCOMPARE(status(), QString("PING from Ann"));  // the status line outlasts the title
        QTRY_COMPARE(status(), QString("Disconnected"));

        // Once all notices are over, the next one remembers the title showing then.
        test::widgets(c().ui).root->setWindowTitle("Pelch - random");
        c()._notify_ping("Bob");
        QCOMPARE(title(), QString("PING from Bob!"));
        QTRY_COMPARE(title(), QString("Pelch - random"));
    }

    void overlapping_ping_notices() {
        // The second notice starts while the title reads "PING from Ann!". That text must not be
        // taken for the title to restore, so the end result is "Pelch".
        c()._notify_ping("Ann");
        c()._notify_ping("Bob");
        QCOMPARE(title(), QString("PING from Bob!"));
        QCOMPARE(status(), QString("PING from Bob"));
        // Both title timers fire before either status timer: once the status is back, so is the title.
        QTRY_COMPARE(status(), QString("Disconnected"));
        QCOMPARE(title(), QString("Pelch"));
    }

    void mention_in_current_channel_pings() {
        c()._on_message(
            QJsonObject{{"_id", "m1"}, {"channel", "c1"}, {"author", "u1"}, {"content", "hey <@me>"}});
        QTRY_COMPARE(title(), QString("PING from Ann!"));
        QTRY_COMPARE(title(), QString("Pelch"));
    }

    void mentions_list_alone_brings_no_notice_data() {
        QTest::addColumn<QJsonObject>("event");
        // The list names the own user but the text has no <@me> token, and that gives no notice.
        QTest::newRow("mentions list in current channel") << QJsonObject{{"_id", "m1"},
                                                                         {"channel", "c1"},
                                                                         {"author", "u1"},
                                                                         {"content", "hey"},
                                                                         {"mentions", QJsonArray{"me"}}};
        QTest::newRow("token in another channel")
            << QJsonObject{{"_id", "m1"}, {"channel", "c2"}, {"author", "u1"}, {"content", "hey <@me>"}};
        QTest::newRow("someone else")
            << QJsonObject{{"_id", "m1"}, {"channel", "c1"}, {"author", "u1"}, {"content", "hey <@u2>"}};
    }
    void mentions_list_alone_brings_no_notice() {
        QFETCH(QJsonObject, event);
        c()._on_message(event);
        // Runs whatever the handler queued; otherwise the checks could pass just because nothing
        // had happened yet.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(title(), QString("Pelch"));
        QCOMPARE(status(), QString("Disconnected"));
    }

    void hooks_tolerate_a_missing_window() {
        // From here on the handlers run with a null ui. The typing start must still reach the
        // directory, which is checked at the end.
        c().ui.reset();
        c()._notify_ping("Ann");
        c().update_typing_indicator();
        c()._on_typing_start(typing("c1", "u1"));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(c().directory.typing_in("c1"), QStringList{"u1"});
    }
};

PELCH_TEST_MAIN(TestNotices)
#include "test_notices.moc"
