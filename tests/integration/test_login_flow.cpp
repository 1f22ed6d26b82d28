// The login window against the devserver: what it sends, what it shows for each answer, and a
// successful login that saves the session before the main window opens.

#include "app/login_window.h"
#include "app/session_flow.h"
#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace pelch;

namespace {

using test::answer;

// Looks through the application's top-level widgets by dynamic type and skips a login window that
// is hidden. Null means that no login window is on screen, which the driver steps use to tell how
// far the flow has come.
LoginWindow* visible_login_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* login = dynamic_cast<LoginWindow*>(w); login && login->isVisible()) return login;
    return nullptr;
}

// The main window: the top-level window that holds a message view.
QWidget* visible_main_window() {
    // The message view is searched for at any depth below the window, so the login window, which
    // holds none, is passed over.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->findChild<MessageView*>()) return w;
    return nullptr;
}

// Runs `step` every few milliseconds while the session flow runs; gives up after a while by closing
// every window, so that the flow finishes.
class Driver : public QObject {
public:
    // The timer and the clock start here, but a tick needs a turning event loop, so the first step
    // runs once run_flow() waits. A step is called about every 10 ms until the driver is
    // destroyed, so it has to bear being repeated and must look up the windows afresh each time.
    explicit Driver(std::function<void()> step) : step_(std::move(step)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            // The 20 seconds are shorter than the 30 that run_flow() waits, so a stuck flow is
            // first made to finish by closing its windows. The condition stays true from then on:
            // later ticks also close a window that opened in the meantime, and the step is not
            // called again.
            if (clock_.elapsed() > 20000) {
                timed_out = true;
                for (QWidget* w : QApplication::topLevelWidgets()) w->close();
                return;
            }
            step_();
        });
        clock_.start();
        timer_.start(10);
    }
    // To be checked after run_flow(), which returns true as well when the flow finished only
    // because the driver closed the windows.
    bool timed_out = false;

private:
    std::function<void()> step_;
    QTimer timer_;
    QElapsedTimer clock_;
};

// Records the session file as it is at the moment the main window is first shown.
class ShowWatcher : public QObject {
public:
    // Installed on the application object, the filter sees events of windows that do not exist
    // yet. The watcher must therefore be made before the flow begins.
    explicit ShowWatcher(QString path) : path_(std::move(path)) { qApp->installEventFilter(this); }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    bool seen = false;
    QByteArray file_at_show;
    // Starts as true, so a test that expects the login window to be gone fails if the main window
    // was never shown.
    bool login_visible_at_show = true;

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(obj);
        // Child widgets get show events too, so only a window that holds a message view counts.
        // Once `seen` is set, showing the window again does not overwrite what was recorded.
        if (!seen && e->type() == QEvent::Show && w && w->isWindow() && w->findChild<MessageView*>()) {
            seen = true;
            QFile f(path_);
            // If the file is missing or can't be opened, `file_at_show` stays empty and the
            // comparison with the expected session fails.
            if (f.open(QIODevice::ReadOnly)) file_at_show = f.readAll();
            login_visible_at_show = visible_login_window() != nullptr;
        }
        // The base class returns false, so the event goes on to its window and the watcher changes
        // nothing in the flow.
        return QObject::eventFilter(obj, e);
    }

private:
    QString path_;
};

// Runs the program's session flow from its start until the user has closed its last window.
bool run_flow(SessionFlow& flow) {
    // The spy is connected before begin(), so a signal sent from within begin() is counted too.
    QSignalSpy finished(&flow, &SessionFlow::finished);
    flow.begin();
    // Turns the event loop while it waits, which is what lets the driver's timer, the windows and
    // the network answers proceed. Returns false if the flow has not finished after 30 seconds.
    return QTest::qWaitFor([&] { return finished.count() > 0; }, 30000);
}

}  // namespace

// One devserver serves all tests of the class, while the home directory is made anew for each.
// init() therefore clears what the last test left on the server, and a test can count requests
// from zero.
class TestLoginFlow : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<test::TempHome> home;

    // Valid only between init() and cleanup(), as it reads the path from `home`.
    QString session_path() const { return home->path() + "/.pelch_client/config.json"; }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
    }
    void init() {
        // Set again before each test, because no_connection() points the login address elsewhere.
        set_endpoints_for_testing(server->endpoints());
        Timing t;
        t.connect_delay_ms = 10;
        t.ws_stop_wait_ms = 300;  // the started clients are ended while their sockets may still be closing
        set_timing_for_testing(t);
        server->clear_overrides();
        server->clear_requests();
        home = std::make_unique<test::TempHome>();
    }
    void cleanup() {
        // A channel that became current is still being filled; its worker must not outlive the test.
        QVERIFY(net::RequestRunner::wait_idle());
        home.reset();
        set_timing_for_testing(Timing{});
    }
    void cleanupTestCase() { server.reset(); }

    void missing_input_sends_nothing_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("both empty") << ""
                                    << "";
        // Text made only of spaces and tabs counts as missing, just like an empty field.
        QTest::newRow("both blank") << "   "
                                    << " \t ";
        QTest::newRow("no password") << "demo@pelch.example"
                                     << "";
        QTest::newRow("blank password") << "demo@pelch.example"
                                        << "   ";
        QTest::newRow("no e-mail") << ""
                                   << "demo";
    }
    void missing_input_sends_nothing() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        LoginWindow w;
        w.show();
        w.email_entry->setText(email);
        w.password_entry->setText(password);
        QTest::mouseClick(w.login_btn, Qt::LeftButton);
        QCOMPARE(w.status_label->text(), QString("Please enter both email and password"));
        QVERIFY(server->requests().isEmpty());
        QVERIFY(w.isVisible());
        // The field keeps exactly what was typed: three spaces are still three spaces after the
        // refusal.
        QCOMPARE(w.email_entry->text(), email);
    }

    // Both fields are sent trimmed, through Return in the password field. The window does not wait for
    // the answer, and a second Return while it is on its way sends nothing.
    void trimmed_credentials_reach_the_server() {
        dev::CannedResponse refusal = answer(401, R"({"error": "nope"})");
        // Holds the answer back for half a second, so that "Logging in..." can be read and the
        // second Return falls while the first request is still open.
        refusal.delay_ms = 500;
        server->set_override("POST", "/auth-api/auth/session/login", refusal);
        LoginWindow w;
        w.show();
        w.email_entry->setText("  demo@pelch.example ");
        // Only the ends are trimmed. The space inside stays, so " de mo  " is sent as "de mo".
        w.password_entry->setText(" de mo  ");
        QTest::keyClick(w.password_entry, Qt::Key_Return);
        QCOMPARE(w.status_label->text(), QString("Logging in..."));
        QTest::keyClick(w.password_entry, Qt::Key_Return);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(w.status_label->text(), QString("Login failed: nope"));
        const QList<dev::RecordedRequest> requests = server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].target, QByteArray("/auth-api/auth/session/login"));
        // Compared byte for byte, so the order of the keys and the spacing count as well as the
        // values.
        QCOMPARE(
            requests[0].body,
            QByteArray(R"({"email": "demo@pelch.example", "password": "de mo", "friendly_name": "Pelchy"})"));
    }

    void refused_or_unreadable_answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QString>("shown");  // a trailing "*" matches any rest
        QTest::newRow("401 with error")
            << 401 << QByteArray(R"({"type": "InvalidCredentials", "error": "Bad password"})")
            << QByteArray("application/json") << "Login failed: Bad password";
        QTest::newRow("200 without token") << 200 << QByteArray(R"({"user_id": "U1", "username": "x"})")
                                           << QByteArray("application/json") << "Login failed: Unknown error";
        // An empty token is treated like none, and the error text is shown although the status is
        // 200.
        QTest::newRow("200 with empty token and error")
            << 200 << QByteArray(R"({"token": "", "error": "later"})") << QByteArray("application/json")
            << "Login failed: later";
        // A token alone is not enough: with status 201 the login is refused, and without an error
        // text the message falls back to "Unknown error".
        QTest::newRow("200 with token, status not 200")
            << 201 << QByteArray(R"({"token": "t"})") << QByteArray("application/json")
            << "Login failed: Unknown error";
        // An error that is not a string is shown as compact JSON, so the space after the colon is
        // gone.
        QTest::newRow("error that is an object")
            << 500 << QByteArray(R"({"error": {"code": 5}})") << QByteArray("application/json")
            << R"(Login failed: {"code":5})";
        QTest::newRow("error with markup, shown as text")
            << 401 << QByteArray(R"({"error": "<h1>No</h1> a &lt; b <img src=/etc/passwd>"})")
            << QByteArray("application/json")
            << R"(Login failed: <h1>No</h1> a &lt; b <img src=/etc/passwd>)";
        // From here on the answer can't be read as a JSON object. Such answers are shown with
        // "Error: " instead of "Login failed: ", whatever the status, and the rows leave the rest
        // of the text open.
        QTest::newRow("body not JSON")
            << 200 << QByteArray("<html>oops</html>") << QByteArray("text/html") << "Error: *";
        QTest::newRow("JSON but not an object")
            << 200 << QByteArray(R"(["token"])") << QByteArray("application/json") << "Error: *";
        QTest::newRow("empty body, 502") << 502 << QByteArray() << QByteArray("text/plain") << "Error: *";
    }
    void refused_or_unreadable_answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, content_type);
        QFETCH(QString, shown);
        server->set_override("POST", "/auth-api/auth/session/login", answer(status, body, content_type));
        LoginWindow w;
        w.show();
        w.email_entry->setText(dev::kDemoEmail);
        w.password_entry->setText(dev::kDemoPassword);
        w.do_login();
        // do_login() returns before the answer is there, so the label is read only after the
        // request has ended.
        QVERIFY(net::RequestRunner::wait_idle());
        if (shown.endsWith('*')) {
            // Without its star, "Error: *" becomes the prefix "Error: ". The next check compares
            // with the 8 characters of the pattern, so at least two characters must follow the
            // prefix.
            QVERIFY2(w.status_label->text().startsWith(shown.chopped(1)), qPrintable(w.status_label->text()));
            QVERIFY(w.status_label->text().size() > shown.size());
        } else {
            QCOMPARE(w.status_label->text(), shown);
        }
        // The label's text() gives back the same string whether it is drawn as rich or plain text,
        // so the comparison above can't tell the two apart.
        QVERIFY(test::draws_as_plain_text(w.status_label));
        QCOMPARE(server->requests().size(), 1);
        QVERIFY(w.isVisible());
        QCOMPARE(w.email_entry->text(), QString(dev::kDemoEmail));
        QVERIFY(!w.take_session());
        QVERIFY(!QFile::exists(session_path()));
    }

    // No override is set here, so the devserver's own check of the password gives the answer.
    void wrong_password_against_the_service() {
        LoginWindow w;
        w.show();
        w.email_entry->setText(dev::kDemoEmail);
        w.password_entry->setText("wrong");
        w.do_login();
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(w.status_label->text(), QString("Login failed: Invalid email or password"));
    }

    void no_connection() {
        Endpoints closed = server->endpoints();
        closed.auth_api_base = "https://127.0.0.1:9";
        set_endpoints_for_testing(closed);
        LoginWindow w;
        w.show();
        w.email_entry->setText(dev::kDemoEmail);
        w.password_entry->setText(dev::kDemoPassword);
        w.do_login();
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY2(w.status_label->text().startsWith("Error: "), qPrintable(w.status_label->text()));
        // "Error: " has 7 characters, so some reason must follow it.
        QVERIFY(w.status_label->text().size() > 7);
    }

    // A login: the session file holds the answer before the main window shows; the login window is
    // gone by then; the main window's client connects with the new token; closing it ends the program.
    void successful_login_starts_a_client() {
        ShowWatcher watcher(session_path());
        // The login window is still visible on later ticks while the answer is on its way. This
        // flag makes the step submit once, and it is set before the click so that it already holds
        // if a tick comes during it.
        bool submitted = false;
        bool connected_seen = false;
        Driver driver([&] {
            if (!submitted) {
                if (LoginWindow* login = visible_login_window()) {
                    login->email_entry->setText(QString(" ") + dev::kDemoEmail);
                    login->password_entry->setText(dev::kDemoPassword);
                    submitted = true;
                    QTest::mouseClick(login->login_btn, Qt::LeftButton);
                }
                return;
            }
            QWidget* main = visible_main_window();
            if (!main) return;
            for (QLabel* label : main->findChildren<QLabel*>())
                if (label->text() == "Connected | demo") connected_seen = true;
            // The window is closed only after the label has shown the connection. If that never
            // happens, the driver's time limit ends the flow.
            if (connected_seen) main->close();
        });
        SessionFlow flow;
        QVERIFY(run_flow(flow));
        QVERIFY(!driver.timed_out);
        QVERIFY(watcher.seen);
        QCOMPARE(
            watcher.file_at_show,
            QByteArray(R"({"token": "demo-session-PLCH-SECRET", "user_id": "UDEMO", "username": "demo"})"));
        QVERIFY(!watcher.login_visible_at_show);
        QVERIFY(connected_seen);
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        // The mask drops the owner's rights, so any right left for the group or others makes the
        // result differ from the empty set.
        QCOMPARE(QFile::permissions(session_path()) & others, QFile::Permissions());

        const PelchClient* client = flow.client();
        // The client is still held by the flow after its window was closed, so its session can be
        // compared here. The window still exists too, but is hidden.
        QVERIFY(client);
        QCOMPARE(PelchClient::instances(), 1);
        QCOMPARE(client->session_token, QString(dev::kDemoToken));
        QCOMPARE(client->session_user_id, QString("UDEMO"));
        QCOMPARE(client->session_username, QString("demo"));
        QVERIFY(client->ui && test::widgets(client->ui).root && !test::widgets(client->ui).root->isVisible());
    }

    // A login answer without user_id and username stores them as empty text.
    void answer_without_names() {
        server->set_override("POST", "/auth-api/auth/session/login", answer(200, R"({"token": "tok-only"})"));
        // The branches follow the flow: log in while the login window is visible, then close the
        // main window as soon as it appears, without waiting for a connection.
        Driver driver([&] {
            if (LoginWindow* login = visible_login_window()) {
                login->email_entry->setText("x@y.z");
                login->password_entry->setText("pw");
                login->do_login();
            } else if (QWidget* main = visible_main_window()) {
                main->close();
            }
        });
        SessionFlow flow;
        QVERIFY(run_flow(flow));
        QVERIFY(!driver.timed_out);
        QFile f(session_path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray(R"({"token": "tok-only", "user_id": "", "username": ""})"));
    }

    void closing_the_login_window_ends_the_program() {
        Driver driver([] {
            // Once closed, the window is no longer found, so later ticks do nothing.
            if (LoginWindow* login = visible_login_window()) login->close();
        });
        SessionFlow flow;
        QVERIFY(run_flow(flow));
        QVERIFY(!driver.timed_out);
        // Without a session the flow finishes with no client made, no file written and no request
        // sent.
        QVERIFY(!flow.client());
        QCOMPARE(PelchClient::instances(), 0);
        QVERIFY(!QFile::exists(session_path()));
        QVERIFY(server->requests().isEmpty());
    }
};

PELCH_TEST_MAIN(TestLoginFlow)
#include "test_login_flow.moc"
