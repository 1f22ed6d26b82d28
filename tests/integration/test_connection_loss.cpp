// What the main window shows when the event connection goes down and comes back, against the
// devserver: no one is left typing on a lost connection.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>

using namespace pelch;

// Drives a connected client through the devserver's sockets and reads the result from the window's
// status and typing lines and from the client's directory. Each data row gets a fresh signed-in
// fixture from init, and cleanup takes it down before restoring the default timing. The single
// test pushes typing events for two channels, cuts the connection in one of two ways, checks that
// nobody is left typing, then waits for the reconnect and pushes again. Nearly everything arrives
// asynchronously, so most steps poll before the next one begins.
class TestConnectionLoss : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    dev::DevServer* server = nullptr;
    test::TempHome* home = nullptr;

    QString typing_line() const { return client->ui->typing_var->get(); }
    QString status_line() const { return client->ui->status_var->get(); }

    void start_typing(const QString& channel, const QString& user) {
        const QJsonObject event{{"type", "ChannelStartTyping"}, {"id", channel}, {"user", user}};
        server->push_frame(QJsonDocument(event).toJson(QJsonDocument::Compact));
    }

private slots:
    void init() {
        Timing t;
        t.ws_stop_wait_ms = 300;
        // With a 200 ms reconnect delay the second half of the test comes quickly, while
        // "Disconnected" still stands long enough to be polled.
        t.ws_reconnect_ms = 200;
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .devserver = true, .home = true, .timing = t, .signed_in = true, .connected = true});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        server = fixture->server.get();
        home = fixture->home.get();
    }

    void cleanup() {
        QVERIFY(net::RequestRunner::wait_idle());
        if (client && client->ws) client->ws->stop();
        QCoreApplication::processEvents();
        fixture.reset();
        set_timing_for_testing(Timing{});
    }

    // Those typing when the connection goes are forgotten with it, in every channel: their stop events
    // would have come over it. After the reconnect, new start events show again.
    void typing_line_empties_when_the_connection_is_lost_data() {
        QTest::addColumn<bool>("abrupt");
        QTest::newRow("dropped") << true;
        QTest::newRow("closed by the service") << false;
    }
    void typing_line_empties_when_the_connection_is_lost() {
        QFETCH(bool, abrupt);
        start_typing("CGENERAL", "UBOT");
        start_typing("CRANDOM", "UBOT");
        QTRY_COMPARE_WITH_TIMEOUT(typing_line().endsWith(" is typing..."), true, 10000);
        // The second event must have been handled before the cut, or the later check that CRANDOM
        // is empty would pass without anything having been cleared.
        QTRY_COMPARE(client->directory.typing_in("CRANDOM").size(), 1);

        if (abrupt)
            server->close_sockets_abruptly();
        else
            server->close_sockets_normally();
        QTRY_COMPARE_WITH_TIMEOUT(status_line(), QString("Disconnected"), 10000);
        // These three checks do not run the event loop, so they see the state as it was when
        // "Disconnected" showed, before a reconnect could change it.
        QCOMPARE(typing_line(), QString());
        QVERIFY(client->directory.typing_in("CGENERAL").isEmpty());
        QVERIFY(client->directory.typing_in("CRANDOM").isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(status_line().startsWith("Connected"), 10000);
        // The status line is only the client's view. The devserver must hold the new socket too,
        // or the pushed frame would have nowhere to go.
        QVERIFY(server->wait_for_sockets(1, 10000));
        QTRY_VERIFY_WITH_TIMEOUT(test::widgets(client->ui).server_listbox->count() == 2, 10000);
        start_typing("CGENERAL", "UBOT");
        QTRY_COMPARE_WITH_TIMEOUT(typing_line().endsWith(" is typing..."), true, 10000);
    }
};

PELCH_TEST_MAIN(TestConnectionLoss)
#include "test_connection_loss.moc"
