#pragma once

#include <QJsonObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelch {

// What a successful login answered.
struct SignedIn {
    QString token;
    QString user_id;
    QString username;
};

// The window of show_login(): e-mail, password, a status line and the Login button.
class LoginWindow : public QWidget {
public:
    LoginWindow();
    ~LoginWindow() override;

    // The submit action: Return in the password field and the Login button. The request goes to the
    // request runner; a successful login closes the window when it answers. Nothing while one is on
    // its way.
    void do_login();
    // What the successful login answered, once; absent before that.
    std::optional<SignedIn> take_session();

    QLineEdit* email_entry = nullptr;
    QLineEdit* password_entry = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* login_btn = nullptr;

    // Runs when the window closes, after a login or without one.
    std::function<void()> on_closed;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void login_answered(bool ok, const QJsonObject& answer, const QString& error);

    std::optional<SignedIn> session_;
    bool logging_in_ = false;
    // Expires with the window: an answer that comes after it is dropped.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The text shown after "Login failed: " for an answer: its `error` member, "Unknown error" without
// one, and the compact JSON of a member that is not text.
QString login_error_text(const QJsonObject& answer);

}  // namespace pelch
