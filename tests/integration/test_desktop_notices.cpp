// Mentions as desktop notifications, against a stand-in notification service on a private session bus
// (a dbus-daemon this test starts): what reaches the service, when nothing does, and what activating a
// notification does to the window.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "desktop/app_identity.h"
#include "desktop/desktop_notifier.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <memory>

#include <spawn.h>
#include <sys/wait.h>
#include <csignal>

// Feeds mentions to a client through `_on_message` and compares them with the Notify calls that a
// recording object receives over a private bus. The bus, the recorder, the notifier and the
// devserver are set up once in initTestCase and shared by the whole run, while init empties the
// record and builds a new client with a hidden window for every test and row. Activation travels
// the other way, as a signal from the recorder's connection to the notifier and on to the window.
// Calls cross a separate process, so arrivals are polled for, and absence is shown by counting a
// later marker or by waiting.
extern char** environ;

using namespace pelch;

namespace {

const QString kPath = "/org/freedesktop/Notifications";
// Serves both as the bus name and as the interface name. The literal in Q_CLASSINFO has to stay
// equal to it, or calls would not match the exported slots.
const QString kInterface = "org.freedesktop.Notifications";

// Notify fills this by position, so the order of the members must follow the order of its
// initializer.
struct Received {
    QString app_name, app_icon, summary, body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
};

// The notification service as a desktop runs it, reduced to recording what it is asked.
class StandInService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QList<Received> received;
    QStringList capabilities{"actions", "body"};

public slots:
    // Answers with what the current row has set. The rows differ in "body-markup" under one
    // notifier, so they pass only if it asks again rather than keeping the first answer for the
    // whole run.
    QStringList GetCapabilities() { return capabilities; }
    // The parameter types make up the D-Bus signature of the call, so the two unused numbers have
    // to stay for the slot to be found.
    uint Notify(const QString& app_name, uint, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        // The id is computed before the append: the first notice after a clear gets 0 + 41 = 41,
        // the next one 42. It is never 0.
        received.append({app_name, app_icon, summary, body, actions, hints, uint(received.size() + 41)});
        return received.last().id;
    }
};

// Two servers with two text channels each, and a direct message with u1. The client starts on c1,
// which init checks, so the other four channels count as not shown.
QJsonObject ready() {
    return test::ready(
        QJsonArray{test::ready_self("me", "self"), test::ready_user("u1", "ann", "Ann")},
        QJsonArray{test::ready_server("s1", "Alpha"), test::ready_server("s2", "Beta")},
        QJsonArray{
            test::text_channel("c1", "general", "s1"), test::text_channel("c2", "random", "s1"),
            test::text_channel("t1", "news", "s2"), test::text_channel("t2", "chat", "s2"),
            QJsonObject{
                {"_id", "d1"}, {"channel_type", "DirectMessage"}, {"recipients", QJsonArray{"me", "u1"}}}});
}

// The author is always u1, hence "Ann" as the expected summary. Tests that send several messages
// pass their own ids to keep them distinct.
QJsonObject message(const QString& channel, const QString& content, const QString& id = "m1") {
    return QJsonObject{{"_id", id}, {"channel", channel}, {"author", "u1"}, {"content", content}};
}

}  // namespace

class TestDesktopNotices : public QObject {
    Q_OBJECT

    QTemporaryDir bus_dir;
    // Stays -1 when the run is skipped before the spawn. cleanupTestCase tests the sign because
    // kill with -1 would signal every process the user may signal.
    pid_t bus_daemon = -1;
    QString address;
    std::unique_ptr<dev::DevServer> server;
    // A connection of its own beside the notifier's, so that calls and signals pass through the
    // daemon as between two programs.
    std::unique_ptr<QDBusConnection> service_bus;
    std::unique_ptr<StandInService> service;
    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    Timing short_timing;

    QList<Received>& received() { return service->received; }

    // The name and the object are separate registrations. Unregistering the name leaves the object
    // in place, which is why init only has to take the name back.
    bool register_service() {
        return service_bus->registerService(kInterface) &&
               service_bus->registerObject(kPath, service.get(), QDBusConnection::ExportAllSlots);
    }

    // Emits the signal a notification service sends when the user picks an action; "default"
    // stands for the notification itself.
    void activate(uint id, const QString& action) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "ActionInvoked");
        signal << id << action;
        QVERIFY(service_bus->send(signal));
    }

    // The fixture leaves the window hidden, so a test that needs the channel to count as being
    // read has to call this first.
    void show_active() {
        test::widgets(client->ui).root->show();
        test::widgets(client->ui).root->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(test::widgets(client->ui).root));
    }

    // A mention in `channel` that must come through: what arrived before it is then all there is.
    void expect_notice_in(const QString& channel, qsizetype total) {
        // `total` includes the marker. The channel must not have been announced within the notice
        // interval, or the marker itself would be held back and the poll would time out.
        client->_on_message(message(channel, "<@me> marker", "marker-" + channel));
        QTRY_COMPARE(received().size(), total);
        QCOMPARE(received().last().body, QString("@self marker"));
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) QSKIP("dbus-daemon is needed");
        // Spawned rather than forked: ThreadSanitizer cannot follow a fork of a process with threads.
        const QByteArray socket = bus_dir.filePath("bus").toUtf8();
        address = "unix:path=" + QString::fromUtf8(socket);
        QByteArray address_arg = "--address=" + address.toUtf8();
        char program[] = "dbus-daemon";
        char session[] = "--session";
        // Without this the daemon could go to the background under another pid, and the kill and
        // waitpid at the end would miss it.
        char nofork[] = "--nofork";
        char* argv[] = {program, session, nofork, address_arg.data(), nullptr};
        QCOMPARE(posix_spawnp(&bus_daemon, program, nullptr, nullptr, argv, environ), 0);
        // The spawn returns before the daemon is listening; the socket file appearing shows that
        // it has come up.
        QTRY_VERIFY(QFile::exists(QString::fromUtf8(socket)));
        desktop::set_app_identity();  // as the program names itself
        // The program's own path: the session bus named by the environment.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        desktop::use_session_notifier();
        QVERIFY(desktop::session_notifier());

        // One stand-in for the whole run. It is never deleted: the bus thread may still look at it
        // while the program ends.
        service_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, "stand-in"));
        QVERIFY(service_bus->isConnected());
        service = std::make_unique<StandInService>();
        QVERIFY(register_service());

        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        // Short enough for tests to wait out, yet long enough that two messages sent back to back
        // fall within one interval.
        short_timing.desktop_notice_interval_ms = 300;
        set_timing_for_testing(short_timing);
    }

    void cleanupTestCase() {
        QVERIFY(net::RequestRunner::wait_idle());
        service.release();
        if (bus_daemon > 0) {
            ::kill(bus_daemon, SIGTERM);
            ::waitpid(bus_daemon, nullptr, 0);
        }
    }

    void init() {
        // Clearing also restarts the ids at 41, as they are derived from the size of the list.
        service->received.clear();
        service->capabilities = QStringList{"actions", "body"};
        service_bus->registerService(kInterface);  // again after a test that took it away

        fixture = std::make_unique<test::ClientWithWindow>(
            test::ClientWithWindow::Options{.callbacks = UiCallbacks{}, .ready = ready(), .shown = false});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        QCOMPARE(client->current_channel(), QString("c1"));
    }

    void cleanup() {
        // Delivers what is still posted while the client and its window exist to receive it.
        QCoreApplication::sendPostedEvents();
        fixture.reset();
    }

    void mention_reaches_the_service_data() {
        QTest::addColumn<QStringList>("capabilities");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("body");
        const QString long_text = QString(250, 'x');
        // "<@me> " becomes "@self ", 6 characters, which leaves room for 194 of the 250 x: 6 + 194
        // = 200. The limit applies to the text after the mention is replaced. In the next row
        // "@self" and 193 y make 198, so two of the three emoji fit, although each takes two
        // QChars.
        QTest::newRow("other channel, cut to 200 characters")
            << QStringList{"actions", "body"} << "c2"
            << "<@me> " + long_text << "@self " + long_text.left(194);
        // A character beyond U+FFFF is one character, never half of one.
        QTest::newRow("cut between whole characters")
            << QStringList{"body"} << "t1"
            << "<@me>" + QString(193, 'y') + QString::fromUtf8("😀😀😀")
            << "@self" + QString(193, 'y') + QString::fromUtf8("😀😀");
        // The mention has to be replaced before the escaping, since afterwards it would read
        // &lt;@me&gt;.
        QTest::newRow("markup server gets the text escaped")
            << QStringList{"actions", "body", "body-markup"} << "d1"
            << "<@me> <b>bold</b> & co"
            << "@self &lt;b&gt;bold&lt;/b&gt; &amp; co";
        QTest::newRow("plain server gets it as it is") << QStringList{"body"} << "d1"
                                                       << "<@me> <b>bold</b> & co"
                                                       << "@self <b>bold</b> & co";
        // The window is not active: a mention in the channel shown is announced too.
        QTest::newRow("current channel, window inactive") << QStringList{"body"} << "c1"
                                                          << "hi <@me>"
                                                          << "hi @self";
    }
    void mention_reaches_the_service() {
        QFETCH(QStringList, capabilities);
        QFETCH(QString, channel);
        QFETCH(QString, content);
        QFETCH(QString, body);
        service->capabilities = capabilities;
        client->_on_message(message(channel, content));
        QTRY_COMPARE(received().size(), 1);
        const Received& r = received().first();
        QCOMPARE(r.summary, QString("Ann"));
        QCOMPARE(r.body, body);
        QCOMPARE(r.app_name, QString("pelch_client"));
        QCOMPARE(r.app_icon, QString("example.pelch.Client"));
        // Expected in every row, including those whose service does not list "actions" among its
        // capabilities.
        QVERIFY(r.actions.contains("default"));
        QCOMPARE(r.hints.value("desktop-entry").toString(), QString("example.pelch.Client"));
        // The lists' marks (another channel) and the window's own notice (this one) are still there.
        if (channel != "c1") {
            QVERIFY(client->directory.pinged_channels().contains(channel));
        } else {
            QTRY_COMPARE(test::widgets(client->ui).root->windowTitle(), QString("PING from Ann!"));
        }
    }

    void none_while_the_channel_is_read() {
        show_active();
        client->_on_message(message("c1", "<@me> here"));
        // The title shows that the mention in c1 has been handled. The marker in c2 then being
        // notice number 1 proves that c1 produced none.
        QTRY_COMPARE(test::widgets(client->ui).root->windowTitle(), QString("PING from Ann!"));
        // Another channel still gets one, even with the window active.
        expect_notice_in("c2", 1);
    }

    void one_per_channel_every_few_seconds() {
        client->_on_message(message("c2", "<@me> one", "a"));
        client->_on_message(message("c2", "<@me> two", "b"));
        // "one" and this marker make 2, so "two" was held back. That t1 gets through at once shows
        // that the interval is kept per channel.
        expect_notice_in("t1", 2);
        QCOMPARE(received().first().body, QString("@self one"));
        // After the interval the channel is announced again.
        QTest::qWait(short_timing.desktop_notice_interval_ms + 50);
        client->_on_message(message("c2", "<@me> three", "c"));
        QTRY_COMPARE(received().size(), 3);
        QCOMPARE(received().last().body, QString("@self three"));
    }

    void activating_shows_the_channel_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("server");
        QTest::newRow("same server") << "c2"
                                     << "s1";
        // t2 is the second channel of s2, so merely switching to the server and landing on its
        // first channel would not pass.
        QTest::newRow("other server") << "t2"
                                      << "s2";
        QTest::newRow("direct message") << "d1"
                                        << "s1";
    }
    void activating_shows_the_channel() {
        QFETCH(QString, channel);
        // Hides the member of the same name; here it is the id of the server expected to be
        // current. For the direct message that stays s1.
        QFETCH(QString, server);
        client->_on_message(message(channel, "<@me> look"));
        QTRY_COMPARE(received().size(), 1);
        QVERIFY(!test::widgets(client->ui).root->isVisible());

        activate(received().first().id, "other-action");    // only the notification itself selects
        activate(received().first().id + 1000, "default");  // someone else's notification
        activate(received().first().id, "default");
        QTRY_COMPARE(client->current_channel(), channel);
        QVERIFY(test::widgets(client->ui).root->isVisible());
        QTRY_VERIFY(test::widgets(client->ui).root->isActiveWindow());
        QCOMPARE(client->directory.current_server(), server);
        QVERIFY(!client->directory.pinged_channels().contains(channel));
    }

    void without_a_service_nothing_changes() {
        // Only the name goes, so a Notify call finds no owner on the bus. init takes the name
        // again for the tests that follow.
        service_bus->unregisterService(kInterface);
        client->_on_message(message("c2", "<@me> nobody listens"));
        QCoreApplication::sendPostedEvents();
        QVERIFY(client->directory.pinged_channels().contains("c2"));
        // The window's own notice goes on as before while the call finds no service.
        client->_on_message(message("c1", "<@me> still here", "m2"));
        QTRY_COMPARE(test::widgets(client->ui).root->windowTitle(), QString("PING from Ann!"));
        // Nothing can be polled for when no notice is expected, so a late one gets 200 ms to turn
        // up.
        QTest::qWait(200);
        QCOMPARE(received().size(), 0);

        // A service that starts later gets the next mention.
        QVERIFY(service_bus->registerService(kInterface));
        // The unheard mention in c2 may have started that channel's interval; waiting 300 + 50 ms
        // keeps it from holding back the marker.
        QTest::qWait(short_timing.desktop_notice_interval_ms + 50);
        expect_notice_in("c2", 1);
    }
};

PELCH_TEST_MAIN(TestDesktopNotices)
#include "test_desktop_notices.moc"
