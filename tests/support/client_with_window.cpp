/*
 * Builds a client and its main window in the constructor, in a fixed order: endpoints, delays and
 * HOME first, then the client, then its session and directory, then the window and last the event
 * connection. A devserver that does not start ends the constructor early and leaves `client` null,
 * so ui() and widgets() may be called only after ok() has been checked. The later waits just note
 * their message in `failure`, where a later one replaces an earlier one.
 */
#include "support/client_with_window.h"

#include "net/pelch_ws.h"
#include "support/directory_access.h"
#include "ui/list_box.h"

#include <QCoreApplication>
#include <QTest>

namespace pelch::test {

ClientWithWindow::ClientWithWindow(Options options) {
    if (options.devserver) {
        server = start_devserver(options.server_options);
        if (!server) {
            failure = QStringLiteral("the devserver did not start");
            return;
        }
        set_endpoints_for_testing(server->endpoints());
    }
    if (options.timing) set_timing_for_testing(*options.timing);
    if (options.home) home = std::make_unique<TempHome>();

    client = std::make_unique<PelchClient>(std::move(options.after_logout));
    if (options.signed_in) {
        client->session_token = dev::kDemoToken;
        client->session_username = dev::kDemoUsername;
    }
    if (!options.my_user_id.isEmpty()) set_my_user_id(client->directory, options.my_user_id);
    if (!options.channel.isEmpty()) set_current(client->directory, options.channel);
    if (options.prepare) options.prepare(*client);
    // A given set replaces the client's own as a whole. The edits come before the move, since the
    // window then owns the callbacks.
    UiCallbacks callbacks = options.callbacks ? *options.callbacks : client->window_callbacks();
    if (options.edit_callbacks) options.edit_callbacks(callbacks);
    client->ui = std::make_unique<PelchUI>(std::move(callbacks));
    QWidget* window = widgets().root;
    if (!options.title.isEmpty()) window->setWindowTitle(options.title);
    if (options.ready) {
        client->_on_ready(*options.ready);
        QCoreApplication::sendPostedEvents();  // the Ready's list refresh
    }
    if (!options.size.isEmpty()) window->resize(options.size);
    if (options.position) window->move(*options.position);
    if (!options.geometry.isEmpty()) window->setGeometry(options.geometry);
    if (options.shown) {
        window->show();
        if (options.active) {
            window->activateWindow();
            if (!QTest::qWaitForWindowActive(window))
                failure = QStringLiteral("the window did not become active");
        } else if (!QTest::qWaitForWindowExposed(window)) {
            failure = QStringLiteral("the window was not shown");
        }
    }
    if (options.connected) {
        client->_connect_ws();
        // The event loop runs for at most 10 seconds until the list has two rows. The channel is
        // compared only once that succeeded.
        if (!QTest::qWaitFor([this] { return widgets().server_listbox->count() == 2; }, 10000))
            failure = QStringLiteral("the Ready did not fill the server list");
        else if (client->current_channel() != QLatin1String(dev::kGeneralChannelId))
            failure = QStringLiteral("the general channel is not current: ") + client->current_channel();
    }
}

ClientWithWindow::~ClientWithWindow() {
    // `client` is null here when the constructor returned early. Events already posted are then
    // delivered while the client and its window still exist.
    if (client && client->ws) client->ws->stop();
    QCoreApplication::processEvents();
    client.reset();
    home.reset();
    server.reset();
}

}  // namespace pelch::test
