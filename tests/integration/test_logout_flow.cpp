// Logout against the devserver, driven through the program's session flow: "Logout" reaches the
// service, the state is reset, the main window is gone a moment later and the login window is up; a
// login there starts a fresh client, and the one that logged out is released.

#include "app/login_window.h"
#include "app/session_flow.h"
#include "client/pelch_client.h"
#include "core/settings.h"
#include "desktop/clipboard.h"
#include "dev_server.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

LoginWindow* visible_login_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* login = dynamic_cast<LoginWindow*>(w); login && login->isVisible()) return login;
    return nullptr;
}

bool shows_connected(const PelchClient* client) {
    return client && client->ui && test::widgets(client->ui).server_listbox &&
           test::widgets(client->ui).server_listbox->count() > 0 &&
           client->ui->status_var->get() == "Connected | demo";
}

void store_demo_session() {
    PelchClient stored;
    stored.session_token = dev::kDemoToken;
    stored.session_username = dev::kDemoUsername;
    stored.save_config();
}

// Logs out through the status line's menu, as the user does it.
void logout_through_the_menu(PelchClient& client) {
    QTest::mouseClick(test::widgets(client.ui).status_label, Qt::LeftButton);
    QTRY_VERIFY(test::widgets(client.ui)._status_menu);
    test::widgets(client.ui)._status_menu->actions().at(0)->trigger();
}

// Signs in through the login window that the flow shows.
void sign_in(SessionFlow& flow) {
    QTRY_VERIFY_WITH_TIMEOUT(visible_login_window(), 10000);
    LoginWindow* login = visible_login_window();
    QCOMPARE(login, flow.login_window());
    login->email_entry->setText(dev::kDemoEmail);
    login->password_entry->setText(dev::kDemoPassword);
    QTest::mouseClick(login->login_btn, Qt::LeftButton);
}

int count_entries(const QString& dir) {
    return static_cast<int>(
        QDir(dir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// The program's threads and open descriptors. The toolkit paints large areas with helper threads from a
// pool of its own; how many it starts depends on how paints overlapped, and idle ones stay for 30 s,
// each with the wake-up descriptor of its event dispatcher. Neither they nor their descriptors count.
// The request runner's pool keeps idle workers for 30 s as well (at most 16, without descriptors): they
// do not count either.
struct Held {
    int threads = 0;
    int files = 0;
};
Held held_by_the_program() {
    const QStringList tasks = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    int pooled = 0;
    int runners = 0;
    for (const QString& task : tasks) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (!comm.open(QIODevice::ReadOnly)) continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name == "Thread (pooled)") ++pooled;
        if (name == "request runner") ++runners;
    }
    return {static_cast<int>(tasks.size()) - pooled - runners, count_entries("/proc/self/fd") - pooled};
}

}  // namespace

class TestLogoutFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<test::TempHome> home;

    QString session_file() const { return home->path() + "/.pelch_client/config.json"; }

private slots:
    void init() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        Timing t;
        t.connect_delay_ms = 10;
        t.logout_close_ms = 300;
        t.ws_stop_wait_ms = 300;
        set_timing_for_testing(t);
        home = std::make_unique<test::TempHome>();
    }
    void cleanup() {
        // A channel that became current is still being filled; its worker must not outlive the test.
        QVERIFY(net::RequestRunner::wait_idle());
        home.reset();
        server.reset();
        set_timing_for_testing(Timing{});
    }

    void logout_then_login_again() {
        store_demo_session();
        SessionFlow flow;
        QSignalSpy finished(&flow, &SessionFlow::finished);
        flow.begin();
        QVERIFY(!flow.login_window());
        PelchClient* client = flow.client();
        QVERIFY(client);
        QTRY_VERIFY_WITH_TIMEOUT(shows_connected(client), 10000);
        const QPointer<QWidget> old_window = test::widgets(client->ui).root;
        // An image pasted in this session, where the clipboard keeps it.
        const QString pasted_dir = desktop::private_temp_dir();
        QVERIFY(!pasted_dir.isEmpty());
        QFile pasted(pasted_dir + "/clip_paste.png");
        QVERIFY(pasted.open(QIODevice::WriteOnly) && pasted.write("png") == 3);
        pasted.close();

        QElapsedTimer since_logout;
        since_logout.start();
        logout_through_the_menu(*client);
        {
            const Directory::State s = test::state_of(client->directory);
            QVERIFY(s.servers.isEmpty() && s.server_channels.isEmpty() && s.channel_names.isEmpty() &&
                    client->timeline.empty() && s.current_server.isNull() && s.current.channel_id.isNull() &&
                    s.users.empty() && client->timeline.reply_preview_count() == 0 &&
                    s.pinged_servers.isEmpty() && s.pinged_channels.isEmpty() && s.typing.isEmpty() &&
                    !client->connected);
        }
        QVERIFY(old_window);
        QCOMPARE(client->ui->status_var->get(), QString("Disconnected"));
        QCOMPARE(test::widgets(client->ui).server_listbox->count(), 0);
        // Only the direct messages stay, without a separator, named by their recipients' ids.
        QStringList channel_rows;
        for (int i = 0; i < test::widgets(client->ui).channel_listbox->count(); ++i)
            channel_rows.append(test::widgets(client->ui).channel_listbox->item(i)->text());
        QVERIFY(!channel_rows.isEmpty());
        QVERIFY(!channel_rows.contains("--- DMs ---"));
        for (const QString& row : channel_rows) QVERIFY2(row.startsWith("  "), qPrintable(row));
        // The session the user gave up is not used by the next start.
        QVERIFY(!QFile::exists(session_file()));
        QVERIFY(!QFileInfo::exists(pasted_dir));

        QTRY_VERIFY_WITH_TIMEOUT(visible_login_window(), 10000);
        QVERIFY(since_logout.elapsed() >= 300);
        QVERIFY(!old_window);
        QCOMPARE(finished.count(), 0);
        sign_in(flow);
        QTRY_VERIFY_WITH_TIMEOUT(shows_connected(flow.client()), 10000);
        // A fresh client: the old one gave up its window and its connection for good (its address may
        // even be reused by now).
        QVERIFY(test::widgets(flow.client()->ui).root != nullptr && !old_window);
        QCOMPARE(flow.client()->session_token, QString(dev::kDemoToken));
        QVERIFY(server->inbound_frames().contains(QByteArray(R"({"type": "Logout"})")));
        // The client that logged out goes once its connection has ended.
        QTRY_COMPARE(flow.retiring_clients(), 0);
        QCOMPARE(PelchClient::instances(), 1);

        // Closing the main window ends the program; the session stays for the next start.
        test::widgets(flow.client()->ui).root->close();
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(QFile::exists(session_file()));
    }

    // After the logout a fresh start has no session: it opens the login window.
    void a_fresh_start_after_logout_asks_for_a_login() {
        store_demo_session();
        {
            SessionFlow flow;
            flow.begin();
            QTRY_VERIFY_WITH_TIMEOUT(shows_connected(flow.client()), 10000);
            logout_through_the_menu(*flow.client());
            QTRY_VERIFY_WITH_TIMEOUT(visible_login_window(), 10000);
        }
        SessionFlow next;
        next.begin();
        QVERIFY(!next.client());
        QVERIFY(next.login_window() && next.login_window()->isVisible());
    }

    // Logging out and in again, many times, leaves no client, thread or open file behind.
    void repeated_logouts_leave_nothing_behind() {
        store_demo_session();
        SessionFlow flow;
        flow.begin();
        const auto cycle = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(shows_connected(flow.client()), 10000);
            logout_through_the_menu(*flow.client());
            sign_in(flow);
            QTRY_VERIFY_WITH_TIMEOUT(shows_connected(flow.client()), 10000);
            QTRY_COMPARE_WITH_TIMEOUT(flow.retiring_clients(), 0, 10000);
        };
        cycle();
        const Held before = held_by_the_program();
        for (int i = 0; i < 20; ++i) {
            cycle();
            if (QTest::currentTestFailed()) return;
        }
        QCOMPARE(PelchClient::instances(), 1);
        // Threads end a moment after their work; a few may still be on their way out. Each reading is
        // judged as it was taken: a toolkit thread holds its descriptor a moment before it takes its name.
        Held now;
        const bool settled = QTest::qWaitFor(
            [&] {
                now = held_by_the_program();
                return now.threads <= before.threads && now.files <= before.files;
            },
            10000);
        QVERIFY2(settled, qPrintable(QString("threads %1 -> %2, descriptors %3 -> %4")
                                         .arg(before.threads)
                                         .arg(now.threads)
                                         .arg(before.files)
                                         .arg(now.files)));
    }
};

PELCH_TEST_MAIN(TestLogoutFlow)
#include "test_logout_flow.moc"
