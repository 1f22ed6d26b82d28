/*
 * Builds the sign-in form and carries a login from its two fields to a stored session. The request
 * runs in a job given to the request runner, which touches no widget; its answer is posted back to
 * the UI thread. There it either fills the status line, so that the user can try again, or stores
 * the session and closes the window. Closing runs on_closed, and the owner collects the session
 * with take_session().
 */
#include "app/login_window.h"

#include "core/log_text.h"
#include "core/ui_thread.h"
#include "net/request_runner.h"
#include "net/rest_api.h"
#include "ui/accessible.h"
#include "ui/theme.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace pelch {

namespace {

// Sets the role in all three colour groups, so the colour stays the same when the window loses
// focus or the widget is disabled.
void set_text_colour(QWidget* w, QPalette::ColorRole role, const QColor& colour) {
    QPalette p = w->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, role, colour);
    w->setPalette(p);
}

QLabel* make_label(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // a login error may carry any text the service sent
    set_text_colour(label, QPalette::WindowText, colour);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLineEdit* make_entry(QWidget* parent) {
    auto* entry = new QLineEdit(parent);
    // 40 average characters, as the fields are sized by their text.
    const int chars = 40 * QFontMetrics(entry->font()).horizontalAdvance(QLatin1Char('0'));
    // With a digit 8 pixels wide this gives 40 * 8 + 10 = 330 pixels, which fits the window's
    // fixed 400.
    entry->setFixedWidth(chars + 10);
    return entry;
}

// A member that is missing or not a string gives an empty text; a numeric id is not converted.
QString member_text(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString("");
}

}  // namespace

// An empty string counts as no error text, just like a missing or null member. Objects and arrays
// are written out as JSON, so structured details still reach the user.
QString login_error_text(const QJsonObject& answer) {
    const QJsonValue error = answer.value(QLatin1String("error"));
    if (error.isUndefined() || error.isNull()) return QStringLiteral("Unknown error");
    if (error.isString())
        return error.toString().isEmpty() ? QStringLiteral("Unknown error") : error.toString();
    if (error.isObject())
        return QString::fromUtf8(QJsonDocument(error.toObject()).toJson(QJsonDocument::Compact));
    if (error.isArray())
        return QString::fromUtf8(QJsonDocument(error.toArray()).toJson(QJsonDocument::Compact));
    // A number or a boolean: its JSON text, without the array written around it.
    const QByteArray wrapped = QJsonDocument(QJsonArray{error}).toJson(QJsonDocument::Compact);
    // Cuts off the two brackets: 404 is wrapped as [404], five bytes, and the middle three are
    // kept.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

LoginWindow::LoginWindow() {
    setWindowTitle(QStringLiteral("Pelch Login"));
    setFixedSize(400, 250);
    set_text_colour(this, QPalette::Window, theme::kWindowBg);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Each element keeps its own space above and below; the spaces of neighbours add up.
    layout->addSpacing(20);
    layout->addWidget(make_label(QStringLiteral("Email:"), theme::kText, this), 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 5);
    email_entry = make_entry(this);
    layout->addWidget(email_entry, 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 10);
    layout->addWidget(make_label(QStringLiteral("Password:"), theme::kText, this), 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 5);
    password_entry = make_entry(this);
    password_entry->setEchoMode(QLineEdit::Password);
    layout->addWidget(password_entry, 0, Qt::AlignHCenter);
    layout->addSpacing(5 + 10);
    status_label = make_label(QString(""), theme::kPing, this);
    // A long message is cut at both sides rather than widening the fixed window.
    status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(status_label);
    layout->addSpacing(10 + 10);
    login_btn = new QPushButton(QStringLiteral("Login"), this);
    layout->addWidget(login_btn, 0, Qt::AlignHCenter);
    layout->addSpacing(10);
    layout->addStretch(1);

    describe(this, QStringLiteral("Pelch Login"), QStringLiteral("Sign in to your chat account"));
    describe(email_entry, QStringLiteral("Email"), QStringLiteral("The e-mail address of your account"));
    describe(password_entry, QStringLiteral("Password"), QStringLiteral("The password of your account"));
    describe(status_label, QStringLiteral("Login status"),
             QStringLiteral("Why the last sign-in did not succeed"));
    describe(login_btn, QStringLiteral("Login"),
             QStringLiteral("Sign in with the e-mail address and password"));

    // Return in the first field only moves on to the password; it submits nothing.
    QObject::connect(email_entry, &QLineEdit::returnPressed, password_entry,
                     [this] { password_entry->setFocus(); });
    QObject::connect(password_entry, &QLineEdit::returnPressed, this, [this] { do_login(); });
    QObject::connect(login_btn, &QPushButton::clicked, this, [this] { do_login(); });

    // No field has the focus at first: the window keeps it until the user picks a field.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

LoginWindow::~LoginWindow() = default;

void LoginWindow::do_login() {
    if (logging_in_) return;  // one login at a time
    // Trimming comes before the check, so a field holding only spaces counts as empty and no
    // request is sent.
    const QString email = email_entry->text().trimmed();
    const QString password = password_entry->text().trimmed();
    if (email.isEmpty() || password.isEmpty()) {
        status_label->setText(QStringLiteral("Please enter both email and password"));
        return;
    }
    status_label->setText(QStringLiteral("Logging in..."));
    // Set only once the input has passed the check, because nothing but login_answered() clears
    // it; set earlier, an empty field would block every later attempt.
    logging_in_ = true;

    struct Answer {
        bool ok = false;
        QJsonObject body;
        QString error;  // the exchange failed or its answer is no JSON object
    };
    // The job holds only a weak reference to alive_, so a pending request does not make a closed
    // window look alive. It carries `self` along but must not use it on the worker.
    net::RequestRunner::submit([email = email, password = password, alive = std::weak_ptr<const bool>(alive_),
                                self = this](net::RequestRunner::Hold hold) mutable {
        auto answer = std::make_shared<Answer>();
        try {
            // The texts go before the answer is handed on (they share their data with the fields').
            const rest::RestResult result =
                rest::login(std::exchange(email, {}), std::exchange(password, {}));
            // The body is read before ok is set: if json() throws, ok stays false and the catch
            // below supplies the error text.
            answer->body = result.json();
            answer->ok = result.ok;
        } catch (const std::exception& e) {
            answer->error = QString::fromUtf8(e.what());
        }
        // The window is used only while it exists.
        post_to_ui([alive, self, answer, hold] {
            if (alive.lock()) self->login_answered(answer->ok, answer->body, answer->error);
        });
    });
}

// Runs on the UI thread. The flag is cleared first, so each outcome allows another attempt. A
// failed exchange is reported before ok is looked at, since there is then no answer body to read.
void LoginWindow::login_answered(bool ok, const QJsonObject& answer, const QString& error) {
    logging_in_ = false;
    if (!error.isEmpty()) {
        status_label->setText(QStringLiteral("Error: ") + net_text(error));
        return;
    }
    if (ok) {
        // The session must be stored before close(): closing runs on_closed at once, and a handler
        // that finds no session takes it that the user gave up.
        session_ = SignedIn{answer.value(QLatin1String("token")).toString(), member_text(answer, "user_id"),
                            member_text(answer, "username")};
        close();
        return;
    }
    status_label->setText(QStringLiteral("Login failed: ") + net_text(login_error_text(answer)));
}

// Moves the session out and leaves none behind, so a second call gives nothing.
std::optional<SignedIn> LoginWindow::take_session() {
    return std::exchange(session_, std::nullopt);
}

// Reached by the close() after a login as well as by the user closing the window; the handler
// tells the two apart by whether a session is there.
void LoginWindow::closeEvent(QCloseEvent* e) {
    QWidget::closeEvent(e);
    if (on_closed) on_closed();
}

}  // namespace pelch
