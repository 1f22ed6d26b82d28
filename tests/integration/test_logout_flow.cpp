// Logout against the devserver, driven through the real start(): "Logout" reaches the service, the
// state is reset, the main window is gone a moment later and the login window is up; a login there
// starts a fresh client.

#include "app/login_window.h"
#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "support/test_support.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace pelch;

namespace {

LoginWindow* visible_login_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* login = dynamic_cast<LoginWindow*>(w); login && login->isVisible()) return login;
    return nullptr;
}

QWidget* visible_main_window_other_than(const QWidget* old) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != old && w->isVisible() && w->findChild<MessageView*>()) return w;
    return nullptr;
}

// What the logout left behind, read right after it returned.
struct AfterLogout {
    bool state_reset = false;
    bool window_still_there = false;
    QString status;
    int server_rows = -1;
    QStringList channel_rows;
};

}  // namespace

class TestLogoutFlow : public QObject {
    Q_OBJECT

private slots:
    void logout_then_login_again() {
        const std::unique_ptr<dev::DevServer> server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        Timing t;
        t.connect_delay_ms = 10;
        t.logout_close_ms = 300;
        t.ws_stop_wait_ms = 300;  // the clients are ended while their sockets may still be closing
        set_timing_for_testing(t);
        test::TempHome home;

        PelchClient client;
        client.session_token = dev::kDemoToken;
        client.session_username = dev::kDemoUsername;

        enum class Step { WaitReady, WaitLogin, WaitNewWindow, Done } step = Step::WaitReady;
        AfterLogout after;
        QElapsedTimer since_logout;
        qint64 login_shown_after_ms = -1;
        bool old_window_gone_at_login = false;
        QWidget* old_window = nullptr;
        QElapsedTimer clock;
        clock.start();
        bool timed_out = false;

        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (clock.elapsed() > 30000) {
                timed_out = true;
                for (QWidget* w : QApplication::topLevelWidgets()) w->close();
                return;
            }
            switch (step) {
                case Step::WaitReady: {
                    if (!client.ui || !client.ui->server_listbox || client.ui->server_listbox->count() == 0)
                        return;
                    if (client.ui->status_var->get() != "Connected | demo") return;
                    old_window = client.ui->root;
                    // Through the status line and its menu, as the user does it.
                    QTest::mouseClick(client.ui->status_label, Qt::LeftButton);
                    if (!client.ui->_status_menu) return;
                    since_logout.start();
                    client.ui->_status_menu->actions().at(0)->trigger();
                    {
                        std::lock_guard lock(client.state_mutex);
                        after.state_reset = client.servers.isEmpty() && client.server_channels.isEmpty() &&
                                            client.channel_names.isEmpty() && client.messages.isEmpty() &&
                                            client.current_server_id.isNull() &&
                                            client.current_channel_id.isNull() && client.user_cache.empty() &&
                                            client.reply_cache.isEmpty() && client.pinged_servers.isEmpty() &&
                                            client.pinged_channels.isEmpty() &&
                                            client.typing_users.isEmpty() && !client.connected;
                    }
                    after.window_still_there = client.ui->root != nullptr;
                    after.status = client.ui->status_var->get();
                    after.server_rows = client.ui->server_listbox->count();
                    for (int i = 0; i < client.ui->channel_listbox->count(); ++i)
                        after.channel_rows.append(client.ui->channel_listbox->item(i)->text());
                    step = Step::WaitLogin;
                    return;
                }
                case Step::WaitLogin: {
                    LoginWindow* login = visible_login_window();
                    if (!login) return;
                    login_shown_after_ms = since_logout.elapsed();
                    old_window_gone_at_login = !client.ui->root;
                    login->email_entry->setText(dev::kDemoEmail);
                    login->password_entry->setText(dev::kDemoPassword);
                    step = Step::WaitNewWindow;
                    QTest::mouseClick(login->login_btn, Qt::LeftButton);
                    return;
                }
                case Step::WaitNewWindow: {
                    QWidget* fresh = visible_main_window_other_than(old_window);
                    if (!fresh) return;
                    for (QLabel* label : fresh->findChildren<QLabel*>()) {
                        if (label->text() == "Connected | demo") {
                            step = Step::Done;
                            fresh->close();
                        }
                    }
                    return;
                }
                case Step::Done:
                    return;
            }
        });
        driver.start(10);
        client.start();
        driver.stop();

        QVERIFY(!timed_out);
        QVERIFY(step == Step::Done);
        QVERIFY(after.state_reset);
        QVERIFY(after.window_still_there);
        QCOMPARE(after.status, QString("Disconnected"));
        QCOMPARE(after.server_rows, 0);
        // Only the direct messages stay, without a separator, named by their recipients' ids.
        QVERIFY(!after.channel_rows.isEmpty());
        QVERIFY(!after.channel_rows.contains("--- DMs ---"));
        for (const QString& row : after.channel_rows) QVERIFY2(row.startsWith("  "), qPrintable(row));
        QVERIFY(old_window_gone_at_login);
        QVERIFY(login_shown_after_ms >= t.logout_close_ms);

        const QList<QByteArray> frames = server->inbound_frames();
        QVERIFY(frames.contains(QByteArray(R"({"type": "Logout"})")));

        std::vector<std::unique_ptr<PelchClient>> fresh = take_login_clients_for_testing();
        QCOMPARE(fresh.size(), size_t(1));
        QVERIFY(fresh[0].get() != &client);
        QCOMPARE(fresh[0]->session_token, QString(dev::kDemoToken));
        fresh.clear();
        set_timing_for_testing(Timing{});
    }
};

QTEST_MAIN(TestLogoutFlow)
#include "test_logout_flow.moc"
