#pragma once

#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelch {

class PelchClient;

// Runs the login window; returns when it is closed without a login, or after a successful login
// when the main window started from it has been closed.
void show_login();

// The window of show_login(): e-mail, password, a status line and the Login button.
class LoginWindow : public QWidget {
public:
    LoginWindow();
    ~LoginWindow() override;

    // The submit action: Return in the password field and the Login button. Blocks for the request.
    void do_login();
    // The client that a successful login made (its session saved), once; null before that.
    std::unique_ptr<PelchClient> take_client();

    QLineEdit* email_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* login_btn = nullptr;

    std::function<void()> on_closed;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    std::unique_ptr<PelchClient> client_;
};

// The text shown after "Login failed: " for an answer: its `error` member, "Unknown error" without
// one, and the compact JSON of a member that is not text.
QString login_error_text(const QJsonObject& answer);

// Clients started by logins stay alive until the program ends (destroying one waits for its connection
// thread). Tests take them over to end them while the application still exists.
std::vector<std::unique_ptr<PelchClient>> take_login_clients_for_testing();

}  // namespace pelch
