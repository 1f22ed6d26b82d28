#include "app/session_flow.h"

#include "app/login_window.h"
#include "client/pelch_client.h"
#include "ui/pelch_ui.h"

#include <QEvent>

#include <algorithm>

namespace pelch {

namespace {

// Tells when the user closes the main window. A logout destroys the window instead, so it is not seen.
class CloseWatcher : public QObject {
public:
    CloseWatcher(QWidget* window, SessionFlow* flow, void (SessionFlow::*on_close)())
        : QObject(window), flow_(flow), on_close_(on_close) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() == QEvent::Close && flow_) (flow_->*on_close_)();
        return QObject::eventFilter(obj, e);
    }

private:
    QPointer<SessionFlow> flow_;
    void (SessionFlow::*on_close_)();
};

}  // namespace

SessionFlow::SessionFlow() = default;

SessionFlow::~SessionFlow() {
    delete login_.data();
}

std::unique_ptr<PelchClient> SessionFlow::make_client() {
    return std::make_unique<PelchClient>([this] { after_logout(); });
}

void SessionFlow::begin() {
    std::unique_ptr<PelchClient> client = make_client();
    client->load_config();
    // The stored token is used as it is; the event connection finds out whether it still holds.
    if (!client->session_token.isEmpty()) {
        client_ = std::move(client);
        start_client();
    } else {
        show_login();
    }
}

void SessionFlow::show_login() {
    auto* window = new LoginWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->on_closed = [this] { on_login_closed(); };
    login_ = window;
    window->show();
}

void SessionFlow::on_login_closed() {
    std::optional<SignedIn> session = login_ ? login_->take_session() : std::nullopt;
    if (login_) login_->on_closed = nullptr;
    login_.clear();  // the window deletes itself once its close event is done
    if (!session) {
        emit finished();
        return;
    }
    std::unique_ptr<PelchClient> client = make_client();
    client->session_token = session->token;
    client->session_user_id = session->user_id;
    client->session_username = session->username;
    client->save_config();
    client_ = std::move(client);
    // The login window is still on screen until its close event is over: the main window follows it.
    QMetaObject::invokeMethod(this, &SessionFlow::start_client, Qt::QueuedConnection);
}

void SessionFlow::start_client() {
    client_->start();
    new CloseWatcher(client_->ui->top_level(), this, &SessionFlow::finished);
}

void SessionFlow::end() {
    if (client_) client_->close_history_store();
}

void SessionFlow::after_logout() {
    // Still inside the client's own callback: it is released once its connection thread has ended.
    PelchClient* done = client_.get();
    retiring_.push_back(std::move(client_));
    done->stop_connection([this, done] {
        const auto it =
            std::find_if(retiring_.begin(), retiring_.end(),
                         [done](const std::unique_ptr<PelchClient>& c) { return c.get() == done; });
        if (it != retiring_.end()) retiring_.erase(it);
    });
    show_login();
}

}  // namespace pelch
