#pragma once
// The program's windows as states of the application's one event loop: the login window, the main
// window of a signed-in client, and back to the login window after a logout. Nothing here blocks or
// runs a loop of its own.

#include "app/login_window.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace pelch {

class PelchClient;

class SessionFlow : public QObject {
    Q_OBJECT

public:
    SessionFlow();
    ~SessionFlow() override;

    // Opens the main window for the stored session, or the login window without one.
    void begin();
    // The program ends: the signed-in client's local history is written out and closed.
    void end();

    PelchClient* client() const { return client_.get(); }
    LoginWindow* login_window() const { return login_.data(); }
    // Clients that have logged out and wait for their connection thread to end.
    qsizetype retiring_clients() const { return static_cast<qsizetype>(retiring_.size()); }

signals:
    // The user closed the main window or the login window: the program is to end.
    void finished();

private:
    std::unique_ptr<PelchClient> make_client();
    void show_login();
    void on_login_closed();
    void start_client();  // client_'s main window
    void after_logout();

    std::unique_ptr<PelchClient> client_;
    std::vector<std::unique_ptr<PelchClient>> retiring_;
    QPointer<LoginWindow> login_;
};

}  // namespace pelch
