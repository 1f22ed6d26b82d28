#include "net/pelch_ws.h"

#include "core/json.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/reconnect_backoff.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "net/http.h"

#include <QAbstractSocket>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketProtocol>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace pelch {

namespace {

// QWebSocket has no handshake time-out of its own; an opening the service never answers would otherwise
// keep the connection in "connecting" for good instead of going the reconnect path.
constexpr int kOpenTimeoutMs = 10000;

class ParseFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text an event type is logged with; a type that is not text shows as its JSON.
QString type_label(const json::Node* type) {
    if (!type || type->is_null()) return QStringLiteral("null");
    if (type->is_text()) return type->text();
    if (type->is_bool()) return type->boolean() ? QStringLiteral("true") : QStringLiteral("false");
    if (type->is_number()) return QString::number(type->number(), 'g', 17);
    const QJsonValue v = type->to_qt();
    const QJsonDocument doc = v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject());
    return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
}

}  // namespace

QSslConfiguration make_ssl_configuration(const QString& ca_file) {
    // The system's authorities stay with the library, which looks one up when a chain needs it. Any
    // list of authorities set from code (even the system's own plus the extra file) turns that off and
    // has every one of the hundreds of system files read and parsed first; the path form of
    // addCaCertificates adds the file's certificates and keeps the lookup on demand.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!ca_file.isEmpty()) config.addCaCertificates(ca_file, QSsl::Pem);
    return config;
}

namespace {

// Made once per process rather than for every connection object.
QSslConfiguration ssl_configuration_for(const QString& ca_file) {
    static std::mutex mutex;
    static QString cached_for;
    static std::optional<QSslConfiguration> cached;
    std::lock_guard lock(mutex);
    if (!cached || cached_for != ca_file) {
        cached = make_ssl_configuration(ca_file);
        cached_for = ca_file;
    }
    return *cached;
}

class Runner;

// State shared between the object's owner and the connection thread. The thread holds its own reference,
// so that a thread still busy in a handler outlives the PelchWS object safely.
class ConnectionState {
public:
    using Handlers = PelchWS::Handlers;

    // Fixed before the thread starts; read-only afterwards.
    QString url;
    QString token;
    Handlers handlers;
    std::function<void(bool)> on_status_change;
    std::function<void(const QString&)> log;
    Timing timing;
    QString ca_file;
    ReconnectBackoff::Jitter jitter;  // empty: the system's random source

    std::atomic<bool> stop_requested{false};
    std::atomic<bool> socket_open{false};           // `ws` present; written by the connection thread only
    std::atomic<unsigned long long> generation{0};  // counts openings, so a late send skips a new socket

    std::mutex mutex;  // guards the members below
    std::condition_variable cv;
    Runner* runner = nullptr;  // the loop's state; null before the loop exists and once it is closed
    bool thread_started = false;
    bool thread_finished = false;
    std::thread::id thread_id;
    std::function<void()> on_ended;  // called once the thread has finished

    void write_log(const QString& line) const { log ? log(line) : log_line(line); }

    // Queues `fn` on the connection thread's loop; false when there is no loop (not yet or no longer).
    bool post(std::function<void(Runner&)> fn);
};

// The connection thread's side: socket, timers and the reconnect cycle. Lives on that thread only.
class Runner {
public:
    Runner(ConnectionState* d, QEventLoop* loop)
        : d_(d),
          loop_(loop),
          backoff_(d->timing.ws_reconnect_ms, d->timing.ws_reconnect_max_ms, d->timing.ws_reconnect_reset_ms,
                   d->jitter) {
        clock_.start();
        heartbeat_.setTimerType(Qt::PreciseTimer);
        heartbeat_.setInterval(d_->timing.ws_heartbeat_ms);
        QObject::connect(&heartbeat_, &QTimer::timeout, &context_, [this] { heartbeat_tick(); });
        reconnect_.setTimerType(Qt::PreciseTimer);
        reconnect_.setSingleShot(true);
        QObject::connect(&reconnect_, &QTimer::timeout, &context_, [this] { attempt(); });
        open_timeout_.setSingleShot(true);
        QObject::connect(&open_timeout_, &QTimer::timeout, &context_, [this] {
            if (!opened_)
                end_connection(Failure::Opening, QStringLiteral("timed out during the opening handshake"));
        });
    }

    QObject* context() { return &context_; }

    // One connection attempt, or the end of the loop when a stop was requested meanwhile.
    void attempt() {
        if (d_->stop_requested) {
            loop_->quit();
            return;
        }
        if (!ssl_) ssl_ = ssl_configuration_for(d_->ca_file);
        opened_ = false;
        ending_ = false;
        peer_closed_ = false;
        failure_ = Failure::None;
        failure_text_.clear();

        socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &context_);
        socket_->setSslConfiguration(*ssl_);
        QWebSocket* s = socket_;
        QObject::connect(s, &QWebSocket::connected, &context_, [this] { on_open(); });
        QObject::connect(s, &QWebSocket::textMessageReceived, &context_,
                         [this](const QString& text) { on_frame(text.toUtf8()); });
        QObject::connect(s, &QWebSocket::binaryMessageReceived, &context_,
                         [this](const QByteArray& data) { on_frame(data); });
        QObject::connect(s, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), &context_,
                         [this](QAbstractSocket::SocketError) { on_error(); });
        // Emitted when our close frame goes out; before we close, that only happens in answer to the
        // service's own close frame.
        QObject::connect(s, &QWebSocket::aboutToClose, &context_, [this] { peer_closed_ = true; });
        QObject::connect(s, &QWebSocket::disconnected, &context_, [this] { on_closed(); });
        open_timeout_.start(kOpenTimeoutMs);
        s->open(QUrl(d_->url));
    }

    // A send queued by another thread: only onto the connection that was open when it was queued.
    // A stop ends the connection at once instead of at the next frame or heartbeat tick, so that the
    // caller (the logout, on the UI thread) is not kept waiting; what was queued before still goes out.
    void stop_now() {
        reconnect_.stop();
        if (socket_ && !ending_) {
            end_connection(Failure::None, QString());
        } else if (!socket_) {
            loop_->quit();
        }
    }

    void send_queued(unsigned long long generation, const QByteArray& text) {
        if (ending_ || !connected_ || generation != d_->generation) return;
        QString ignored;
        write_frame(text, &ignored);  // a failed send is lost silently
    }

private:
    enum class Failure { None, Opening, Listener };

    void on_open() {
        if (ending_) return;
        opened_ = true;
        open_timeout_.stop();
        d_->write_log(QStringLiteral("[WS] Connected, authenticating..."));
        json::Object auth;
        auth.add("type", "Authenticate").add("token", json::text_or_null(d_->token));
        QString error;
        if (!write_frame(json::write(auth), &error)) {
            end_connection(Failure::Opening, error);
            return;
        }
        if (d_->stop_requested) {  // the opening is completed, then closed at once
            end_connection(Failure::None, {});
            return;
        }
        connected_ = true;
        ++d_->generation;
        d_->socket_open = true;
        report(true);
        failures_ = 0;
        backoff_.opened(clock_.elapsed());
        heartbeat_.start();
    }

    // The listener: one inbound frame. The socket reports every frame of one read before the loop
    // turns again, so the frames are kept until then and handled together (handle_read).
    void on_frame(const QByteArray& payload) {
        if (ending_) return;
        if (d_->stop_requested) {  // the frame is dropped and the connection ends
            end_connection(Failure::None, {});
            return;
        }
        read_.push_back(payload);
        if (read_.size() == 1)
            QMetaObject::invokeMethod(
                &context_, [this] { handle_read(); }, Qt::QueuedConnection);
    }

    // The frames of one read, in order, with one hand-off to the UI thread for all of them. Frames that
    // came before the connection ended are still handled, as they would have been one by one.
    void handle_read() {
        std::vector<QByteArray> frames;
        frames.swap(read_);
        const bool whole = handle_event_frames(
            frames, d_->handlers, [this](const QString& line) { d_->write_log(line); },
            [this] { return !d_->stop_requested; });
        if (!whole) end_connection(Failure::None, {});  // stopped: the rest is dropped
    }

    void on_error() {
        if (ending_ || !socket_) return;
        QString text = socket_->errorString();
        if (text.isEmpty()) text = QStringLiteral("connection failed");
        if (!opened_) {
            end_connection(Failure::Opening, text);
        } else if (peer_closed_) {
            // The service closed with a close frame; the transport's end that follows is no breakage.
            end_after_close_frame();
        } else {
            end_connection(Failure::Listener, text);
        }
    }

    void on_closed() {
        if (ending_ || !socket_) return;
        if (!opened_) {
            QString text = socket_->errorString();
            if (text.isEmpty()) text = QStringLiteral("the connection closed during the opening handshake");
            end_connection(Failure::Opening, text);
        } else if (peer_closed_) {
            end_after_close_frame();
        } else {
            QString text = socket_->errorString();
            if (text.isEmpty()) text = QStringLiteral("the connection was lost");
            end_connection(Failure::Listener, text);
        }
    }

    // Closing with "normal" or "going away" is the service's ordinary end; any other code is a failure.
    void end_after_close_frame() {
        const auto code = socket_->closeCode();
        if (code == QWebSocketProtocol::CloseCodeNormal || code == QWebSocketProtocol::CloseCodeGoingAway) {
            end_connection(Failure::None, {});
            return;
        }
        QString text = QStringLiteral("closed by the service with code %1").arg(static_cast<int>(code));
        if (!socket_->closeReason().isEmpty()) text += QStringLiteral(": ") + socket_->closeReason();
        end_connection(Failure::Listener, text);
    }

    void heartbeat_tick() {
        if (ending_) return;
        if (!connected_ || d_->stop_requested) {
            end_connection(Failure::None, {});
            return;
        }
        json::Object ping;
        ping.add("type", "Ping")
            .add("data", json::Value(static_cast<std::int64_t>(QDateTime::currentSecsSinceEpoch())));
        QString error;
        if (!write_frame(json::write(ping), &error)) {
            d_->write_log(QStringLiteral("[WS] Heartbeat error: %1").arg(net_text(error)));
            end_connection(Failure::None, {});
        }
    }

    bool write_frame(const QByteArray& text, QString* error) {
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            *error = QStringLiteral("the connection is not open");
            return false;
        }
        // Written JSON is pure ASCII, so the frame carries exactly these bytes.
        const qint64 written = socket_->sendTextMessage(QString::fromLatin1(text));
        if (written != text.size()) {
            *error = socket_->errorString().isEmpty() ? QStringLiteral("the message could not be written")
                                                      : socket_->errorString();
            return false;
        }
        return true;
    }

    // Marks the connection as ending; the socket is closed on the next turn of the loop, never inside
    // one of its own signals.
    void end_connection(Failure failure, const QString& text) {
        if (ending_) return;
        ending_ = true;
        failure_ = failure;
        failure_text_ = text;
        open_timeout_.stop();
        heartbeat_.stop();
        d_->socket_open = false;
        QMetaObject::invokeMethod(
            &context_, [this] { finish_connection(); }, Qt::QueuedConnection);
    }

    void finish_connection() {
        if (QWebSocket* s = socket_) {
            QObject::disconnect(s, nullptr, &context_, nullptr);
            s->flush();  // abort() below would drop frames still in the buffer, such as a last "Logout"
            if (s->state() == QAbstractSocket::ConnectedState) s->close();
            s->abort();
            s->deleteLater();
        }
        if (failure_ == Failure::Opening)
            d_->write_log(QStringLiteral("[WS] Error: %1").arg(net_text(failure_text_)));
        if (failure_ == Failure::Listener)
            d_->write_log(QStringLiteral("[WS] listener error: %1").arg(net_text(failure_text_)));
        if (d_->stop_requested) {
            loop_->quit();
            return;
        }
        connected_ = false;
        report(false);
        socket_ = nullptr;
        ++failures_;
        d_->write_log(QStringLiteral("[WS] Reconnecting in 1s... (failure %1)").arg(failures_));
        reconnect_.start(backoff_.next_delay_ms(clock_.elapsed()));
    }

    void report(bool up) {
        if (!d_->on_status_change) return;
        try {
            d_->on_status_change(up);
        } catch (const std::exception& e) {
            d_->write_log(QStringLiteral("[WS] Error: %1").arg(net_text(QString::fromUtf8(e.what()))));
        }
    }

    ConnectionState* d_;
    QEventLoop* loop_;
    QObject context_;  // receiver of everything queued onto the loop and of the sockets' signals
    QTimer heartbeat_;
    QTimer reconnect_;
    QTimer open_timeout_;
    std::optional<QSslConfiguration> ssl_;
    QWebSocket* socket_ = nullptr;  // `ws`: the socket of the current attempt
    std::vector<QByteArray> read_;  // frames of the current read, not handled yet
    bool opened_ = false;           // the handshake of the current attempt succeeded
    bool ending_ = false;           // the current attempt is over; its socket's signals are ignored
    bool peer_closed_ = false;      // the service sent a close frame
    Failure failure_ = Failure::None;
    QString failure_text_;
    bool connected_ = false;
    int failures_ = 0;  // the count in the reconnect line: failures since the last opening
    ReconnectBackoff backoff_;
    QElapsedTimer clock_;
};

bool ConnectionState::post(std::function<void(Runner&)> fn) {
    std::lock_guard lock(mutex);
    if (!runner) return false;
    Runner* r = runner;
    post_to(r->context(), [r, fn = std::move(fn)] { fn(*r); });
    return true;
}

void run_connection_thread(const std::shared_ptr<ConnectionState>& d) {
    net::forbid_exchanges_on_this_thread();
    {
        QEventLoop loop;
        Runner runner(d.get(), &loop);
        {
            std::lock_guard lock(d->mutex);
            d->runner = &runner;
        }
        // Queued rather than called, so that a quit() it makes is seen by exec().
        QMetaObject::invokeMethod(
            runner.context(), [&runner] { runner.attempt(); }, Qt::QueuedConnection);
        if (!d->stop_requested) loop.exec();
        {
            std::lock_guard lock(d->mutex);
            d->runner = nullptr;  // the loop is closed: nothing more can be queued
        }
    }
    std::function<void()> on_ended;
    {
        std::lock_guard lock(d->mutex);
        d->thread_finished = true;
        on_ended = std::exchange(d->on_ended, {});
    }
    d->cv.notify_all();
    if (on_ended) on_ended();
}

}  // namespace

void handle_event_frame(const QByteArray& payload, const PelchWS::Handlers& handlers,
                        const std::function<void(const QString&)>& log) {
    try {
        const json::Document doc(payload);
        const json::Node& event = doc.root();
        if (!event.is_object()) throw ParseFailure("the event is not a JSON object");
        const json::Node* type = event.find(QLatin1StringView("type"));
        if (type && type->is_text()) {
            const QStringView name = type->text_view();
            if (name == QLatin1StringView("Pong")) return;
            for (const auto& [handled, handler] : handlers) {
                if (handled == name) {
                    if (handler) handler(event);
                    return;
                }
            }
        }
        log(QStringLiteral("[WS] Event: %1").arg(net_text(type_label(type))));
    } catch (const std::exception& e) {
        log(QStringLiteral("[WS] Parse error: %1").arg(net_text(QString::fromUtf8(e.what()))));
    } catch (...) {
        log(QStringLiteral("[WS] Parse error: unknown failure"));
    }
}

bool handle_event_frames(const std::vector<QByteArray>& payloads, const PelchWS::Handlers& handlers,
                         const std::function<void(const QString&)>& log, const std::function<bool()>& go_on) {
    const UiHandoffBatch handoff;
    for (const QByteArray& payload : payloads) {
        if (go_on && !go_on()) return false;
        handle_event_frame(payload, handlers, log);
    }
    return true;
}

class PelchWS::Impl : public ConnectionState {};

PelchWS::PelchWS(QString url, QString token, Handlers handlers, std::function<void(bool)> on_status_change,
                 std::function<void(const QString&)> log)
    : d(std::make_shared<Impl>()) {
    d->url = std::move(url);
    d->token = std::move(token);
    remember_secret(d->token);
    d->handlers = std::move(handlers);
    d->on_status_change = std::move(on_status_change);
    d->log = std::move(log);
    d->timing = timing();
    d->ca_file = endpoints().ca_bundle;
}

PelchWS::~PelchWS() {
    {
        std::lock_guard lock(d->mutex);
        d->on_ended = {};
    }
    stop();
}

void PelchWS::start() {
    std::lock_guard lock(d->mutex);
    if (d->thread_started) return;
    d->thread_started = true;
    d->stop_requested = false;
    // Detached: the thread holds its own reference to the shared state and never keeps the program
    // alive; stop() waits for it through `thread_finished` with a bound.
    std::thread thread([d = d] { run_connection_thread(d); });
    d->thread_id = thread.get_id();
    thread.detach();
}

void PelchWS::stop() {
    d->stop_requested = true;
    {
        std::lock_guard lock(d->mutex);
        // On the connection thread itself there is nothing to wait for: it ends once this call returns.
        if (d->thread_started && std::this_thread::get_id() == d->thread_id) return;
    }
    const auto wait = std::chrono::milliseconds(d->timing.ws_stop_wait_ms);

    // Once this step has run, everything queued before it (such as a last "Logout") has been started.
    auto done = std::make_shared<bool>(false);
    ConnectionState* impl = d.get();
    const bool queued = d->post([impl, done](Runner& r) {
        r.stop_now();
        {
            std::lock_guard lock(impl->mutex);
            *done = true;
        }
        impl->cv.notify_all();
    });
    std::unique_lock lock(d->mutex);
    if (queued) d->cv.wait_for(lock, wait, [&] { return *done || d->thread_finished; });
    if (d->thread_started) d->cv.wait_for(lock, wait, [&] { return d->thread_finished; });
}

void PelchWS::stop_async(std::function<void()> on_ended) {
    d->stop_requested = true;
    {
        std::lock_guard lock(d->mutex);
        if (d->thread_started && !d->thread_finished) {
            d->on_ended = std::move(on_ended);
            on_ended = {};
        }
    }
    if (on_ended) {
        on_ended();
        return;
    }
    // What was queued before (such as a last "Logout") still goes out first.
    d->post([](Runner& r) { r.stop_now(); });
}

void PelchWS::set_reconnect_jitter(std::function<int(int cap_ms)> jitter) {
    std::lock_guard lock(d->mutex);
    if (!d->thread_started) d->jitter = std::move(jitter);
}

void PelchWS::send(const json::Object& payload) {
    if (!d->socket_open) return;
    const unsigned long long generation = d->generation;
    QByteArray text = json::write(payload);
    d->post([generation, text = std::move(text)](Runner& r) { r.send_queued(generation, text); });
}

}  // namespace pelch
