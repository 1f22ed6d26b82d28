// Whether the start finds a graphical display before it makes its application object: the platform the
// toolkit would pick (argument, else its variable, a list tried in order) and what that platform needs.
// An X server is stood in for by a socket listening where a local one would.

#include "app/startup.h"
#include "support/stand_in.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

using namespace pelch;

namespace {

// A display number no real server here uses.
constexpr const char* kDisplay = ":4711";

// Listens on the abstract socket name of X display 4711 while it lives.
class FakeXServer {
public:
    FakeXServer() {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const char path[] = "/tmp/.X11-unix/X4711";
        std::memcpy(addr.sun_path + 1, path, sizeof path - 1);
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof path - 1);
        listening_ =
            fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0;
    }
    ~FakeXServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

}  // namespace

class TestDisplayChoice : public QObject {
    Q_OBJECT

private slots:
    void decision_data() {
        QTest::addColumn<QByteArray>("platform");  // the toolkit's variable; "(unset)" = not set
        QTest::addColumn<QByteArray>("argument");  // a -platform argument, "" = none
        QTest::addColumn<QByteArray>("display");   // DISPLAY, "" = unset
        QTest::addColumn<bool>("x_server");        // something listens on display 4711
        QTest::addColumn<bool>("wayland");         // a compositor's socket in the runtime folder
        QTest::addColumn<bool>("available");

        QTest::newRow("offscreen needs nothing")
            << QByteArray("offscreen") << QByteArray() << QByteArray() << false << false << true;
        QTest::newRow("X11 without DISPLAY")
            << QByteArray("xcb") << QByteArray() << QByteArray() << false << false << false;
        QTest::newRow("X11, nobody listening on DISPLAY")
            << QByteArray("xcb") << QByteArray() << QByteArray(kDisplay) << false << false << false;
        QTest::newRow("X11, a server on DISPLAY")
            << QByteArray("xcb") << QByteArray() << QByteArray(kDisplay) << true << false << true;
        QTest::newRow("X11 with options, a server on DISPLAY.screen")
            << QByteArray("xcb:nograb") << QByteArray() << QByteArray(":4711.0") << true << false << true;
        QTest::newRow("X11 on another host is taken to be there")
            << QByteArray("xcb") << QByteArray() << QByteArray("far.example:0") << false << false << true;
        QTest::newRow("default: Wayland alone")
            << QByteArray("(unset)") << QByteArray() << QByteArray() << false << true << true;
        QTest::newRow("default: nothing")
            << QByteArray("(unset)") << QByteArray() << QByteArray(kDisplay) << false << false << false;
        QTest::newRow("a list: the second one there")
            << QByteArray("wayland;xcb") << QByteArray() << QByteArray(kDisplay) << true << false << true;
        QTest::newRow("the argument wins over the variable")
            << QByteArray("xcb") << QByteArray("offscreen") << QByteArray() << false << false << true;
    }

    void decision() {
        QFETCH(QByteArray, platform);
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, display);
        QFETCH(bool, x_server);
        QFETCH(bool, wayland);
        QFETCH(bool, available);

        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        if (wayland) test::write_script(runtime.filePath("wayland-0"), "");
        std::vector<std::unique_ptr<test::ScopedEnv>> env;
        env.push_back(std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", runtime.path().toUtf8()));
        env.push_back(std::make_unique<test::ScopedEnv>("DISPLAY", display));
        env.push_back(std::make_unique<test::ScopedEnv>("WAYLAND_DISPLAY", QByteArray()));
        env.push_back(std::make_unique<test::ScopedEnv>("QT_QPA_PLATFORM",
                                                        platform == "(unset)" ? QByteArray() : platform));
        std::unique_ptr<FakeXServer> server;
        if (x_server) {
            server = std::make_unique<FakeXServer>();
            QVERIFY(server->listening());
        }

        QByteArray program = "pelch_client", flag = "-platform";
        std::vector<char*> argv{program.data()};
        if (!argument.isEmpty()) {
            argv.push_back(flag.data());
            argv.push_back(argument.data());
        }
        QCOMPARE(display_available(static_cast<int>(argv.size()), argv.data()), available);
    }
};

PELCH_TEST_APPLESS_MAIN(TestDisplayChoice)
#include "test_display_choice.moc"
