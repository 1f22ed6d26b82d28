#pragma once
// A client with its main window, set up as the tests need it: a devserver whose endpoints the program
// uses, a temporary home, shortened delays, the demo user's session, the window's callbacks, a Ready
// handled, a current channel, the window shown (and active), the event connection up. Each part is
// asked for in the options; the fixture takes them down in the reverse order.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "support/test_support.h"
#include "support/window_access.h"

#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

namespace pelch::test {

class ClientWithWindow {
public:
    struct Options {
        bool devserver = false;  // started, its endpoints the program's
        dev::Options server_options{};
        bool home = false;                     // HOME in a fresh temporary folder
        std::optional<Timing> timing{};        // the program's delays for this test
        bool signed_in = false;                // the demo user's session token and name
        std::function<void()> after_logout{};  // the client's after-logout step
        // In place of the client's own callbacks (which are the window's default).
        std::optional<UiCallbacks> callbacks{};
        // Changes some of the client's own callbacks (with `callbacks` unset).
        std::function<void(UiCallbacks&)> edit_callbacks{};
        QString my_user_id{};  // the directory's own user, unless empty
        QString channel{};     // made current in the directory, unless empty
        // Sets the client up further before its window is made (users, lists, files of the home).
        std::function<void(PelchClient&)> prepare{};
        std::optional<QJsonObject> ready{};  // handled before the window is shown
        QString title{};                     // the window's title before the Ready, unless empty
        QSize size{};                        // the window's size; empty = as it lays itself out
        std::optional<QPoint> position{};    // where the window's frame is put on the screen
        QRect geometry{};                    // the window's place and size inside its frame, unless empty
        bool shown = true;                   // shown and exposed
        bool active = false;                 // also active, as on a desktop
        // The event connection to the devserver (this one's, or the one whose endpoints are set), up,
        // its Ready handled and the general channel current; needs `signed_in`.
        bool connected = false;
    };

    explicit ClientWithWindow(Options options);
    ~ClientWithWindow();
    ClientWithWindow(const ClientWithWindow&) = delete;
    ClientWithWindow& operator=(const ClientWithWindow&) = delete;

    // Everything asked for came up; when not, `failure` says what did not.
    bool ok() const { return failure.isEmpty(); }
    QString failure;

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<TempHome> home;
    std::unique_ptr<PelchClient> client;

    PelchUI& ui() const { return *client->ui; }
    WindowAccess widgets() const { return test::widgets(*client->ui); }
};

}  // namespace pelch::test
