/*
 * Runs the devserver on a ServerThread and gives callers on other threads a way in. HTTPS requests
 * go through handle(), which records them, then tries the overrides and last the router; socket
 * frames go through answer_frame(). Routes and the bot change the World and send events out
 * through broadcast(). Callers reach the sockets by handing work to thread.run(), while overrides
 * and delays are shared under override_mutex, and the ports and the refusal count are atomics.
 */
#include "dev_server.h"

#include "demo_bot.h"
#include "event_socket.h"
#include "file_routes.h"
#include "http_server.h"
#include "journal.h"
#include "rest_routes.h"
#include "router.h"
#include "server_thread.h"
#include "tls_config.h"
#include "update_routes.h"
#include "world.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace pelch::dev {

namespace {

// A canned answer with the number of uses it has left. Entries are tried in the order they were
// added, and one leaves the list when its last use is taken.
struct Override {
    QByteArray method;  // empty: any
    QRegularExpression path;
    CannedResponse response;
    int remaining;  // -1: unlimited
};

// A channel's history (its newest page and the pages before a message).
const QString kHistoryPath = QStringLiteral("/api/channels/[^/]+/messages");

struct Delay {
    QByteArray method;  // empty: any
    QRegularExpression path;
    int delay_ms;
};

}  // namespace

class DevServer::Impl {
public:
    // world is initialized from options, so options must stay declared before it.
    explicit Impl(Options o) : options(std::move(o)), world(options.older_history) {
        // The pattern is anchored just as delay_answers() does it, so that a later call there with
        // GET and the same pattern text replaces this entry.
        if (options.history_delay_ms > 0)
            delays.push_back({"GET", QRegularExpression(QRegularExpression::anchoredPattern(kHistoryPath)),
                              options.history_delay_ms});
        // Stored back into options because endpoints() builds the CA bundle's path from it.
        if (options.cert_dir.isEmpty()) options.cert_dir = default_cert_dir();
        add_rest_routes(router, RouteContext{world, [this](const QJsonObject& e) { broadcast(e); }});
        add_file_routes(router, world);
        add_update_routes(router, update_files);
    }

    // --- On the server's thread ---

    bool setup() {
        QString error;
        // An explicit cert_name wins over untrusted_cert; with neither set, the pair named
        // "server" is loaded.
        const std::optional<QSslConfiguration> tls =
            load_tls_config(options.cert_dir,
                            !options.cert_name.isEmpty() ? options.cert_name
                            : options.untrusted_cert     ? QStringLiteral("untrusted")
                                                         : QStringLiteral("server"),
                            &error);
        if (!tls) return fail(error);
        http = new HttpServer(*tls, [this](const RecordedRequest& r) { return handle(r); });
        if (!http->listen(options.https_port)) return fail("HTTPS listen failed: " + http->error_string());
        EventSocketHooks hooks;
        hooks.on_frame = [this](const QByteArray& frame) { return answer_frame(frame); };
        hooks.on_open_count = [this](int n) { journal.set_open_sockets(n); };
        hooks.refuse_handshake = [this] {
            // Takes one refusal if there is one left. A failed exchange reloads n, so the loop
            // ends either with the count lowered by one or with n at 0, and n keeps the value from
            // before. With 2 refusals set, three openings see 2, 1 and 0, and the third goes
            // through.
            int n = refusals.load();
            while (n > 0 && !refusals.compare_exchange_weak(n, n - 1)) {
            }
            return n > 0;
        };
        hooks.log = options.log;
        events = new EventSocketServer(*tls, hooks);
        if (!events->listen(options.wss_port)) return fail("WSS listen failed: " + events->error_string());
        https_port = http->port();
        wss_port = events->port();
        if (options.demo_bot) {
            bot = new DemoBot(world, [this](const QJsonObject& e) { broadcast(e); });
            bot->start();
        }
        return true;
    }

    void teardown() {
        // The bot goes before events because its timers broadcast through it. fail() also comes
        // here with only some of the three created: deleting null does nothing, and the reset to
        // null lets setup() run again.
        delete bot;
        delete events;  // sockets first: their TCP connections belong to the listening servers
        delete http;
        bot = nullptr;
        events = nullptr;
        http = nullptr;
        // The event server's destructor detaches its sockets without reporting them closed, so the
        // count is reset here.
        journal.set_open_sockets(0);
    }

    // Undoes a partial setup, so that a failed start leaves no listener behind and needs no
    // stop().
    bool fail(const QString& error) {
        log("devserver: " + error);
        teardown();
        return false;
    }

    void log(const QString& line) const {
        if (options.log) options.log(line);
    }

    CannedResponse handle(const RecordedRequest& request) {
        // Recorded before an answer is chosen, so that stalled and closed requests are in the
        // journal too.
        journal.add_request(request);
        std::optional<CannedResponse> answer = take_override(request);
        const bool overridden = answer.has_value();
        if (!answer) {
            answer = router.dispatch(request);
            // The longer delay applies, not the sum: a route's own 100 ms and a configured 300 ms
            // give 300.
            answer->delay_ms = std::max(answer->delay_ms, delay_for(request));
        }
        log(QString("https %1 %2 -> %3%4")
                .arg(QString::fromUtf8(request.method), QString::fromUtf8(request.target))
                .arg(answer->close_at_once ? QString("closed")
                     : answer->stall       ? QString("stalled")
                                           : QString::number(answer->status))
                .arg(overridden ? " (override)" : ""));
        return *answer;
    }

    std::optional<CannedResponse> take_override(const RecordedRequest& request) {
        std::lock_guard lock(override_mutex);
        const QString path = QString::fromUtf8(request.path());
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            if (!it->method.isEmpty() && it->method != request.method) continue;
            if (!it->path.match(path).hasMatch()) continue;
            // Copied first, because erase() invalidates the iterator. A remaining of 1 drops to 0
            // and removes the entry; -1 fails the first test, so the entry stays until
            // clear_overrides().
            CannedResponse response = it->response;
            if (it->remaining > 0 && --it->remaining == 0) overrides.erase(it);
            return response;
        }
        return std::nullopt;
    }

    int delay_for(const RecordedRequest& request) {
        std::lock_guard lock(override_mutex);
        const QString path = QString::fromUtf8(request.path());
        // The first match decides, so of two entries that fit a request the older one sets the
        // delay.
        for (const Delay& d : delays)
            if ((d.method.isEmpty() || d.method == request.method) && d.path.match(path).hasMatch())
                return d.delay_ms;
        return 0;
    }

    std::optional<QByteArray> answer_frame(const QByteArray& frame) {
        journal.add_frame(frame);
        QJsonParseError error{};
        // Text that is not a JSON object gives an empty one here, so type is empty: the frame is
        // recorded and logged but gets no answer.
        const QJsonObject msg = QJsonDocument::fromJson(frame, &error).object();
        const QString type = msg.value("type").toString();
        // Only the type is logged, since an Authenticate frame carries the session token.
        log("wss in " + (type.isEmpty() ? QString("(not an event)") : type));
        if (type == "Authenticate") {
            if (world.user_for_token(msg.value("token").toString()).isEmpty())
                return compact(QJsonObject{{"type", "Error"}, {"error", "InvalidSession"}});
            return compact(world.ready_event());
        }
        if (type == "Ping") return compact(QJsonObject{{"type", "Pong"}, {"data", msg.value("data")}});
        return std::nullopt;
    }

    void broadcast(const QJsonObject& event) {
        // Null before setup() and after teardown(), when there is no socket to send to.
        if (!events) return;
        log("wss out " + event.value("type").toString());
        events->send_to_all(compact(event));
    }

    static QByteArray compact(const QJsonObject& o) {
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    Options options;
    World world;
    UpdateFiles update_files;
    Journal journal;
    Router router;  // built once, then only read on the server's thread

    std::mutex override_mutex;
    std::vector<Override> overrides;
    std::vector<Delay> delays;  // under override_mutex
    std::atomic<int> refusals{0};

    std::mutex life_mutex;  // start and stop
    bool running = false;
    ServerThread thread;
    // Used on the server's thread only.
    HttpServer* http = nullptr;
    EventSocketServer* events = nullptr;
    DemoBot* bot = nullptr;
    std::atomic<quint16> https_port{0};
    std::atomic<quint16> wss_port{0};
};

DevServer::DevServer(Options options) : d(std::make_unique<Impl>(std::move(options))) {}

DevServer::~DevServer() {
    stop();
}

bool DevServer::start() {
    std::lock_guard lock(d->life_mutex);
    if (d->running) return true;
    d->running = d->thread.start([this] { return d->setup(); });
    return d->running;
}

void DevServer::stop() {
    std::lock_guard lock(d->life_mutex);
    if (!d->running) return;
    // The servers and the bot are used on the server's thread only, so their deletion is handed to
    // that thread and not done here.
    d->thread.stop([this] { d->teardown(); });
    d->running = false;
}

quint16 DevServer::https_port() const {
    return d->https_port.load();
}
quint16 DevServer::wss_port() const {
    return d->wss_port.load();
}
QString DevServer::origin() const {
    return QString("https://127.0.0.1:%1").arg(https_port());
}

Endpoints DevServer::endpoints() const {
    Endpoints e;
    e.web_origin = origin();
    e.api_base = e.web_origin + "/api";
    e.post_api_base = e.web_origin + "/post";
    e.auth_api_base = e.web_origin + "/auth-api";
    e.cdn_base = e.web_origin + "/cdn";
    e.ws_url =
        QString("wss://127.0.0.1:%1%2?version=1&format=json").arg(wss_port()).arg(EventSocketServer::kPath);
    e.update_base_url = e.web_origin + "/updates";
    e.ca_bundle = d->options.cert_dir + "/ca.pem";
    return e;
}

QList<RecordedRequest> DevServer::requests() const {
    return d->journal.requests();
}
void DevServer::clear_requests() {
    d->journal.clear_requests();
}
bool DevServer::wait_for_requests(int n, int timeout_ms) const {
    return d->journal.wait_for_requests(n, timeout_ms);
}

void DevServer::set_override(const QByteArray& method, const QString& path_regex, CannedResponse response,
                             int times) {
    // A stored 0 would never be counted down in take_override() and would act as unlimited.
    if (times == 0) return;
    std::lock_guard lock(d->override_mutex);
    d->overrides.push_back({method, QRegularExpression(QRegularExpression::anchoredPattern(path_regex)),
                            std::move(response), times < 0 ? -1 : times});
}

void DevServer::delay_answers(const QByteArray& method, const QString& path_regex, int delay_ms) {
    std::lock_guard lock(d->override_mutex);
    // Drops an earlier entry with the same method and pattern text, so a repeated call replaces
    // the delay and 0 just removes it. Patterns that are written differently but match the same
    // paths stay separate entries.
    std::erase_if(d->delays, [&](const Delay& x) {
        return x.method == method && x.path.pattern() == QRegularExpression::anchoredPattern(path_regex);
    });
    if (delay_ms > 0)
        d->delays.push_back(
            {method, QRegularExpression(QRegularExpression::anchoredPattern(path_regex)), delay_ms});
}

void DevServer::clear_overrides() {
    std::lock_guard lock(d->override_mutex);
    d->overrides.clear();
}

QJsonObject DevServer::ready_event() const {
    return d->world.ready_event();
}
void DevServer::set_ready_event(const QJsonObject& ready) {
    d->world.set_ready_event(ready);
}
void DevServer::add_message(const QString& channel_id, const QJsonObject& message) {
    d->world.add_message(channel_id, message);
}
void DevServer::add_token(const QString& token) {
    d->world.add_token(token, kDemoUserId);
}
QList<QJsonObject> DevServer::channel_messages(const QString& channel_id) const {
    return d->world.messages(channel_id);
}

void DevServer::set_update_file(const QString& name, const QByteArray& content) {
    d->update_files.set(name, content);
}
void DevServer::remove_update_file(const QString& name) {
    d->update_files.remove(name);
}

int DevServer::open_socket_count() const {
    return d->journal.open_sockets();
}
bool DevServer::wait_for_sockets(int n, int timeout_ms) const {
    return d->journal.wait_for_sockets(n, timeout_ms);
}

void DevServer::push_frame(const QByteArray& text) {
    // The test of events is inside the lambda because the pointer belongs to the server's thread;
    // text is captured by value, so the lambda does not depend on the caller's argument.
    d->thread.run([this, text] {
        if (d->events) d->events->send_to_all(text);
    });
}

void DevServer::push_frames(const QList<QByteArray>& texts) {
    // One task sends the whole list, so no other task of the server's thread comes between the
    // frames.
    d->thread.run([this, texts] {
        if (!d->events) return;
        for (const QByteArray& text : texts) d->events->send_to_all(text);
    });
}

void DevServer::push_binary_frame(const QByteArray& data) {
    d->thread.run([this, data] {
        if (d->events) d->events->send_binary_to_all(data);
    });
}

void DevServer::refuse_next_handshakes(int n) {
    // Replaces the count instead of adding to it; 0 or a negative n cancels the refusals still
    // pending.
    d->refusals.store(std::max(n, 0));
}

void DevServer::close_sockets_abruptly() {
    d->thread.run([this] {
        if (d->events) d->events->abort_all();
    });
}

void DevServer::close_sockets_normally() {
    d->thread.run([this] {
        if (d->events) d->events->close_all();
    });
}

QList<QByteArray> DevServer::inbound_frames() const {
    return d->journal.frames();
}
void DevServer::clear_inbound_frames() {
    d->journal.clear_frames();
}

std::optional<QByteArray> DevServer::wait_for_frame(const std::function<bool(const QByteArray&)>& pred,
                                                    int timeout_ms) const {
    return d->journal.wait_for_frame(pred, timeout_ms);
}

}  // namespace pelch::dev
