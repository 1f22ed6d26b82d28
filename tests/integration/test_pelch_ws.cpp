// The event connection against the in-process devserver: the frames it sends, how it treats what
// arrives, its reconnect cycle and its bounded stop; and the client's status line around it.
#include "client/pelch_client.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "ui/pelch_ui.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace pelch;

namespace {

// A copy that shares nothing with `v`: the connection thread keeps appending to the original, and the
// containers' shared-data check is not ordered against a copy released on another thread.
template <class T>
T snapshot(const T& v) {
    T copy = v;
    copy.detach();
    return copy;
}

constexpr int kWaitMs = 10000;  // generous: the sanitizer builds are slow

// What one connection reported, written from its thread and read by the test. Shared with the
// connection's callbacks, so a thread that outlives its test never writes into freed memory.
struct Journal {
    mutable std::mutex mutex;
    QStringList entries;  // status reports and handled events, in the order they happened
    QList<bool> statuses;
    QList<QJsonObject> messages;
    QStringList lines;  // the connection's log
    QElapsedTimer since_first_up;
    // What "Posted" handlers handed to the UI thread, as run there: the event's id and the number of
    // hand-offs the UI thread had taken by then.
    QList<QPair<QString, int>> posted;

    void add(const QString& entry) {
        std::lock_guard lock(mutex);
        entries.append(entry);
    }
    bool has(const QString& entry) const {
        std::lock_guard lock(mutex);
        return entries.contains(entry);
    }
    QStringList entries_copy() const {
        std::lock_guard lock(mutex);
        return snapshot(entries);
    }
    QList<bool> statuses_copy() const {
        std::lock_guard lock(mutex);
        return snapshot(statuses);
    }
    QList<QJsonObject> messages_copy() const {
        std::lock_guard lock(mutex);
        return snapshot(messages);
    }
    QStringList lines_copy() const {
        std::lock_guard lock(mutex);
        return snapshot(lines);
    }
    QStringList lines_starting_with(const QString& prefix) const {
        std::lock_guard lock(mutex);
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix)) out.append(l);
        return out;
    }
    void clear_lines() {
        std::lock_guard lock(mutex);
        lines.clear();
    }
};

// A handler that blocks until the test lets it go, like one waiting on a slow network call.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    bool returned = false;

    void pass() {
        std::unique_lock lock(mutex);
        entered = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
        returned = true;
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    bool has_entered() {
        std::lock_guard lock(mutex);
        return entered;
    }
    bool has_returned() {
        std::lock_guard lock(mutex);
        return returned;
    }
};

// Counts the calls queued to the UI thread (the application object), as they are taken from the queue.
class HandoffCounter : public QObject {
public:
    HandoffCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~HandoffCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    static int count() { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && watched == QCoreApplication::instance()) ++count_;
        return false;
    }

private:
    static inline int count_ = 0;  // UI thread only
};

QByteArray frame_type(const QByteArray& frame) {
    return QJsonDocument::fromJson(frame).object().value("type").toString().toUtf8();
}

int count_frames(const dev::DevServer& server, const QByteArray& type) {
    int n = 0;
    for (const QByteArray& f : server.inbound_frames())
        if (frame_type(f) == type) ++n;
    return n;
}

}  // namespace

class TestPelchWs : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<dev::DevServer> server;

    void set_timing(int heartbeat_ms, int reconnect_ms) {
        Timing t;
        t.ws_heartbeat_ms = heartbeat_ms;
        t.ws_reconnect_ms = reconnect_ms;
        t.ws_stop_wait_ms = 300;
        set_timing_for_testing(t);
    }

    // A connection to the devserver whose callbacks write into `journal`; `log_to_journal` = false
    // leaves the log callback empty, so that lines go to standard output.
    std::unique_ptr<PelchWS> make_ws(const std::shared_ptr<Journal>& journal, const QString& token,
                                     const std::shared_ptr<Gate>& gate = nullptr,
                                     bool log_to_journal = true) {
        PelchWS::Handlers handlers{
            {"Ready", [journal](const json::Node&) { journal->add("Ready"); }},
            {"Message",
             [journal](const json::Node& event) {
                 {
                     std::lock_guard lock(journal->mutex);
                     journal->messages.append(event.to_qt().toObject());
                 }
                 journal->add("Message " + json::text(event, "_id"));
             }},
            {"Boom",
             [journal](const json::Node&) {
                 journal->add("Boom started");
                 throw std::runtime_error("boom half-way");
             }},
            {"Posted",
             [journal](const json::Node& event) {
                 post_to_ui([journal, id = json::text(event, "_id")] {
                     std::lock_guard lock(journal->mutex);
                     journal->posted.append({id, HandoffCounter::count()});
                 });
             }},
            {"Slow",
             [journal, gate](const json::Node&) {
                 journal->add("Slow");
                 if (gate) gate->pass();
             }},
        };
        auto on_status = [journal](bool up) {
            {
                std::lock_guard lock(journal->mutex);
                journal->statuses.append(up);
                if (up && !journal->since_first_up.isValid()) journal->since_first_up.start();
            }
            journal->add(up ? "status true" : "status false");
        };
        std::function<void(const QString&)> log;
        if (log_to_journal) {
            log = [journal](const QString& line) {
                std::lock_guard lock(journal->mutex);
                journal->lines.append(line);
            };
        }
        return std::make_unique<PelchWS>(endpoints().ws_url, token, std::move(handlers), std::move(on_status),
                                         std::move(log));
    }

    // Starts a connection with the demo token and waits until the service's Ready was handled.
    std::unique_ptr<PelchWS> connect_ready(const std::shared_ptr<Journal>& journal,
                                           const std::shared_ptr<Gate>& gate = nullptr) {
        auto ws = make_ws(journal, dev::kDemoToken, gate);
        ws->start();
        QDeadlineTimer deadline(kWaitMs);
        while (!journal->has("Ready") && !deadline.hasExpired()) QTest::qWait(5);
        return ws;
    }

private slots:
    void init() {
        set_timing(60000, 50);
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
    }

    void cleanup() {
        // A client's Ready starts a pre-fill of its channel on a worker: let it end before the server does.
        QVERIFY(net::RequestRunner::wait_idle());
        server.reset();
    }

    // Refused openings are counted one by one; a successful opening starts the count again. This one
    // goes through the default log (standard output).
    void reconnect_counts_restart_after_success() {
        test::LogCapture log;
        auto journal = std::make_shared<Journal>();
        server->refuse_next_handshakes(3);
        auto ws = make_ws(journal, dev::kDemoToken, nullptr, false);
        ws->start();
        QTRY_VERIFY_WITH_TIMEOUT(journal->statuses_copy().contains(true), kWaitMs);

        const QStringList expected{"[WS] Reconnecting in 1s... (failure 1)",
                                   "[WS] Reconnecting in 1s... (failure 2)",
                                   "[WS] Reconnecting in 1s... (failure 3)"};
        QStringList reconnects;
        for (const QString& l : log.lines())
            if (l.startsWith("[WS] Reconnecting")) reconnects.append(l);
        QCOMPARE(reconnects, expected);
        QCOMPARE(log.count_starting_with("[WS] Error: "), 3);
        QCOMPARE(journal->statuses_copy(), (QList<bool>{false, false, false, true}));

        server->close_sockets_normally();
        QVERIFY(log.wait_for("[WS] Reconnecting", 4, kWaitMs));
        QCOMPARE(log.lines().filter("[WS] Reconnecting").last(),
                 QString("[WS] Reconnecting in 1s... (failure 1)"));
        QTRY_COMPARE_WITH_TIMEOUT(journal->statuses_copy(),
                                  (QList<bool>{false, false, false, true, false, true}), kWaitMs);
    }

    // Openings refused in a row wait longer each time, up to the maximum, each wait drawn from
    // [0, cap]; a connection that is soon lost again goes on from there.
    void refused_openings_back_off() {
        Timing t = timing();
        t.ws_reconnect_ms = 20;
        t.ws_reconnect_max_ms = 100;
        set_timing_for_testing(t);
        auto journal = std::make_shared<Journal>();
        auto caps = std::make_shared<std::pair<std::mutex, QList<int>>>();
        server->refuse_next_handshakes(4);
        auto ws = make_ws(journal, dev::kDemoToken);
        ws->set_reconnect_jitter([caps](int cap) {
            std::lock_guard lock(caps->first);
            caps->second.append(cap);
            return cap / 2;
        });
        ws->start();
        QTRY_VERIFY_WITH_TIMEOUT(journal->statuses_copy().contains(true), kWaitMs);
        const auto caps_copy = [caps] {
            std::lock_guard lock(caps->first);
            return snapshot(caps->second);
        };
        QCOMPARE(caps_copy(), (QList<int>{40, 80, 100}));  // the first wait is the base delay, not drawn
        QCOMPARE(journal->lines_starting_with("[WS] Reconnecting").size(), 4);

        server->close_sockets_normally();
        QTRY_COMPARE_WITH_TIMEOUT(journal->statuses_copy().count(true), 2, kWaitMs);
        QCOMPARE(caps_copy(), (QList<int>{40, 80, 100, 100}));
        QCOMPARE(journal->lines_starting_with("[WS] Reconnecting").last(),
                 QString("[WS] Reconnecting in 1s... (failure 1)"));
        set_timing_for_testing(Timing{});
    }

    void authenticates_first_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("plain")
            << QString(dev::kDemoToken)
            << QByteArray("{\"type\": \"Authenticate\", \"token\": \"demo-session-PLCH-SECRET\"}");
        QTest::newRow("escaped") << QString::fromUtf8("t\xc3\xb6k\"en/\xf0\x9f\x98\x80")
                                 << QByteArray(
                                        "{\"type\": \"Authenticate\", \"token\": "
                                        "\"t\\u00f6k\\\"en/\\ud83d\\ude00\"}");
        QTest::newRow("absent") << QString() << QByteArray("{\"type\": \"Authenticate\", \"token\": null}");
    }

    // "Authenticate" is the first frame of a connection, and the connection counts as up right after it,
    // before the service has answered anything.
    void authenticates_first() {
        QFETCH(QString, token);
        QFETCH(QByteArray, expected);
        auto journal = std::make_shared<Journal>();
        auto ws = make_ws(journal, token);
        ws->start();
        QTRY_VERIFY_WITH_TIMEOUT(!journal->entries_copy().isEmpty(), kWaitMs);
        QCOMPARE(journal->entries_copy().first(), QString("status true"));
        QVERIFY(server->wait_for_frame([](const QByteArray&) { return true; }, kWaitMs));
        QCOMPARE(server->inbound_frames().first(), expected);
        QCOMPARE(journal->lines_copy().first(), QString("[WS] Connected, authenticating..."));
    }

    // The first "Ping" goes out one interval after the opening, not at once; its data is the time in
    // whole seconds as a JSON integer.
    void heartbeat_pings_after_each_interval() {
        const int interval_ms = 700;
        set_timing(interval_ms, 50);
        auto journal = std::make_shared<Journal>();
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        auto ws = make_ws(journal, dev::kDemoToken);
        ws->start();
        const auto is_ping = [](const QByteArray& f) { return frame_type(f) == "Ping"; };
        const std::optional<QByteArray> ping = server->wait_for_frame(is_ping, kWaitMs);
        QVERIFY(ping.has_value());
        qint64 waited_ms = 0;
        {
            std::lock_guard lock(journal->mutex);
            QVERIFY(journal->since_first_up.isValid());
            waited_ms = journal->since_first_up.elapsed();
        }
        QVERIFY2(waited_ms >= interval_ms * 9 / 10,
                 qPrintable(QString("first Ping after %1 ms").arg(waited_ms)));

        const QRegularExpression form("^\\{\"type\": \"Ping\", \"data\": (\\d+)\\}$");
        const QRegularExpressionMatch m = form.match(QString::fromLatin1(*ping));
        QVERIFY2(m.hasMatch(), ping->constData());
        const qint64 data = m.captured(1).toLongLong();
        QVERIFY(data >= before && data <= QDateTime::currentSecsSinceEpoch());

        // And again one interval later, on the same connection.
        QTRY_VERIFY_WITH_TIMEOUT(count_frames(*server, "Ping") >= 2, kWaitMs);
        QCOMPARE(journal->statuses_copy(), QList<bool>{true});
    }

    void inbound_frames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QStringList>("expected_lines");  // a trailing "*" matches any rest of the line
        QTest::addColumn<QStringList>("expected_entries");

        const QStringList parse_error{"[WS] Parse error: *"};
        QTest::newRow("not JSON") << QByteArray("hello there") << parse_error << QStringList();
        QTest::newRow("truncated JSON")
            << QByteArray("{\"type\": \"Message\", \"_id\": \"m0\"") << parse_error << QStringList();
        QTest::newRow("array") << QByteArray("[{\"type\": \"Message\"}]") << parse_error << QStringList();
        QTest::newRow("bare string") << QByteArray("\"Message\"") << parse_error << QStringList();
        QTest::newRow("handler throws half-way")
            << QByteArray("{\"type\": \"Boom\"}") << QStringList{"[WS] Parse error: boom half-way"}
            << QStringList{"Boom started"};
        QTest::newRow("Pong") << QByteArray("{\"type\": \"Pong\", \"data\": 1700000000}") << QStringList()
                              << QStringList();
        QTest::newRow("unknown type") << QByteArray("{\"type\": \"ServerCreate\", \"id\": \"s9\"}")
                                      << QStringList{"[WS] Event: ServerCreate"} << QStringList();
        QTest::newRow("no type") << QByteArray("{\"id\": \"s9\"}") << QStringList{"[WS] Event: null"}
                                 << QStringList();
        QTest::newRow("handled type") << QByteArray("{\"type\": \"Message\", \"_id\": \"m1\"}")
                                      << QStringList() << QStringList{"Message m1"};
    }

    // Whatever one frame does, the frames after it reach their handler, whole and in order.
    void inbound_frames() {
        QFETCH(QByteArray, frame);
        QFETCH(QStringList, expected_lines);
        QFETCH(QStringList, expected_entries);
        auto journal = std::make_shared<Journal>();
        auto ws = connect_ready(journal);
        QVERIFY(journal->has("Ready"));
        journal->clear_lines();
        const int entries_before = journal->entries_copy().size();

        const QByteArray after1(
            "{\"type\": \"Message\", \"_id\": \"after-1\", \"content\": \"x\", \"n\": [1, 2]}");
        const QByteArray after2("{\"type\": \"Message\", \"_id\": \"after-2\"}");
        server->push_frame(frame);
        server->push_frame(after1);
        server->push_frame(after2);
        QTRY_VERIFY_WITH_TIMEOUT(journal->has("Message after-2"), kWaitMs);

        const QStringList lines = journal->lines_copy();
        QCOMPARE(lines.size(), expected_lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QString& want = expected_lines[i];
            if (want.endsWith('*')) {
                QVERIFY2(lines[i].startsWith(want.chopped(1)) && lines[i].size() > want.size() - 1,
                         qPrintable(lines[i]));
            } else {
                QCOMPARE(lines[i], want);
            }
        }
        QCOMPARE(journal->entries_copy().mid(entries_before),
                 (expected_entries + QStringList{"Message after-1", "Message after-2"}));
        const QList<QJsonObject> messages = journal->messages_copy();
        QCOMPARE(messages.last(), QJsonDocument::fromJson(after2).object());
        QCOMPARE(messages[messages.size() - 2], QJsonDocument::fromJson(after1).object());
    }

    // The frames of one read are handled in order and what their handlers post reaches the UI thread
    // in one hand-off; the next read is another hand-off, after it.
    void one_handoff_per_read() {
        auto journal = std::make_shared<Journal>();
        auto ws = connect_ready(journal);
        QVERIFY(journal->has("Ready"));
        const HandoffCounter counter;
        const auto posted = [&journal] {
            std::lock_guard lock(journal->mutex);
            return journal->posted;
        };
        const auto burst = [](const QString& prefix, int n) {
            QList<QByteArray> frames;
            for (int i = 1; i <= n; ++i)
                frames.append(
                    QStringLiteral("{\"type\": \"Posted\", \"_id\": \"%1%2\"}").arg(prefix).arg(i).toUtf8());
            return frames;
        };
        server->push_frames(burst("a", 6));
        QTRY_COMPARE_WITH_TIMEOUT(posted().size(), 6, kWaitMs);
        server->push_frames(burst("b", 3));
        QTRY_COMPARE_WITH_TIMEOUT(posted().size(), 9, kWaitMs);

        const QList<QPair<QString, int>> seen = posted();
        QStringList ids;
        for (const auto& [id, handoff] : seen) ids.append(id);
        QCOMPARE(ids, (QStringList{"a1", "a2", "a3", "a4", "a5", "a6", "b1", "b2", "b3"}));
        for (int i = 1; i < 6; ++i) QCOMPARE(seen[i].second, seen[0].second);
        for (int i = 7; i < 9; ++i) QCOMPARE(seen[i].second, seen[6].second);
        QVERIFY(seen[6].second > seen[0].second);
    }

    // Sending while no socket is open sends nothing and keeps nothing; while open, messages go out as
    // written and in the order they were queued.
    void send_only_while_open() {
        set_timing(60000, 500);  // a long enough gap to send into
        auto journal = std::make_shared<Journal>();
        server->refuse_next_handshakes(1);
        auto ws = make_ws(journal, dev::kDemoToken);
        const auto end_typing = [](const char* channel) {
            return json::Object().add("type", "EndTyping").add("channel", json::text_or_null(channel));
        };
        ws->send(end_typing("before-start"));
        ws->start();
        QTRY_VERIFY_WITH_TIMEOUT(!journal->lines_starting_with("[WS] Reconnecting").isEmpty(), kWaitMs);
        ws->send(end_typing("while-down"));
        QTRY_VERIFY_WITH_TIMEOUT(journal->statuses_copy().contains(true), kWaitMs);

        ws->send(end_typing(nullptr));
        ws->send(end_typing("c1"));
        ws->send(json::Object().add("type", "Logout"));
        QVERIFY(
            server->wait_for_frame([](const QByteArray& f) { return frame_type(f) == "Logout"; }, kWaitMs));
        const QList<QByteArray> expected{
            "{\"type\": \"Authenticate\", \"token\": \"demo-session-PLCH-SECRET\"}",
            "{\"type\": \"EndTyping\", \"channel\": null}",
            "{\"type\": \"EndTyping\", \"channel\": \"c1\"}",
            "{\"type\": \"Logout\"}",
        };
        QCOMPARE(server->inbound_frames(), expected);
        for (const QString& l : journal->lines_copy())
            QVERIFY2(l.startsWith("[WS] Error: ") || l.startsWith("[WS] Reconnecting") ||
                         l == "[WS] Connected, authenticating...",
                     qPrintable(l));
    }

    void loss_of_open_connection_data() {
        QTest::addColumn<bool>("abrupt");
        QTest::newRow("connection breaks") << true;
        QTest::newRow("service closes normally") << false;
    }

    // A broken connection is the listener's failure; a normal close only leads to the reconnect line.
    // Either way the status goes down and a new connection authenticates again.
    void loss_of_open_connection() {
        QFETCH(bool, abrupt);
        auto journal = std::make_shared<Journal>();
        auto ws = connect_ready(journal);
        QVERIFY(journal->has("Ready"));
        journal->clear_lines();

        abrupt ? server->close_sockets_abruptly() : server->close_sockets_normally();
        QTRY_VERIFY_WITH_TIMEOUT(!journal->lines_starting_with("[WS] Reconnecting").isEmpty(), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(journal->statuses_copy(), (QList<bool>{true, false, true}), kWaitMs);

        QStringList lines = journal->lines_copy();
        QCOMPARE(lines.takeLast(), QString("[WS] Connected, authenticating..."));
        QCOMPARE(lines.takeLast(), QString("[WS] Reconnecting in 1s... (failure 1)"));
        if (abrupt) {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines[0].startsWith("[WS] listener error: ") && lines[0].size() > 21,
                     qPrintable(lines[0]));
        } else {
            QCOMPARE(lines, QStringList());
        }
        QTRY_COMPARE_WITH_TIMEOUT(count_frames(*server, "Authenticate"), 2, kWaitMs);
    }

    void stop_data() {
        QTest::addColumn<bool>("handler_blocked");
        QTest::newRow("idle connection") << false;
        QTest::newRow("handler blocked in a call") << true;
    }

    // stop() returns without waiting for a blocked handler; the thread closes the socket as soon as the
    // handler returns, drops any later frame, and makes no status report and no reconnect. Destroying
    // the object while its thread is still blocked is safe.
    void stop() {
        QFETCH(bool, handler_blocked);
        auto journal = std::make_shared<Journal>();
        auto gate = std::make_shared<Gate>();
        auto ws = connect_ready(journal, gate);
        QVERIFY(journal->has("Ready"));
        QCOMPARE(server->open_socket_count(), 1);

        if (handler_blocked) {
            server->push_frame("{\"type\": \"Slow\"}");
            QTRY_VERIFY_WITH_TIMEOUT(gate->has_entered(), kWaitMs);
        }
        ws->stop();
        QVERIFY(!gate->has_returned());
        ws.reset();
        QVERIFY(!gate->has_returned());

        server->push_frame("{\"type\": \"Message\", \"_id\": \"late\"}");
        gate->release();
        QTRY_COMPARE_WITH_TIMEOUT(server->open_socket_count(), 0, kWaitMs);
        QVERIFY(!journal->has("Message late"));
        QCOMPARE(journal->statuses_copy(), QList<bool>{true});
        QCOMPARE(journal->lines_starting_with("[WS] Reconnecting"), QStringList());
    }

    // The client's status line: "Connecting..." at once, then the connection's reports.
    void client_status_line_follows_connection() {
        set_timing(60000, 200);
        QStringList shown;
        {
            test::ClientWithWindow fixture(test::ClientWithWindow::Options{
                .signed_in = true, .callbacks = UiCallbacks{}, .shown = false});
            QVERIFY2(fixture.ok(), qPrintable(fixture.failure));
            PelchClient& client = *fixture.client;
            QObject::connect(client.ui->status_var, &TextVar::changed,
                             [&shown](const QString& text) { shown.append(text); });

            client._connect_ws();
            QCOMPARE(client.ui->status_var->get(), QString("Connecting..."));
            QTRY_COMPARE_WITH_TIMEOUT(client.ui->status_var->get(), QString("Connected | demo"), kWaitMs);
            QVERIFY(server->wait_for_sockets(1, kWaitMs));
            server->close_sockets_abruptly();
            QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 4, kWaitMs);
            QCOMPARE(shown.mid(0, 4),
                     (QStringList{"Connecting...", "Connected | demo", "Disconnected", "Connected | demo"}));

            // A stop closes the connection at once, without waiting for a frame or a heartbeat tick;
            // then run what the thread handed to the UI thread before the client goes.
            client.ws->stop();
            QTRY_COMPARE_WITH_TIMEOUT(server->open_socket_count(), 0, kWaitMs);
            QCoreApplication::processEvents();
        }
    }
};

PELCH_TEST_MAIN(TestPelchWs)
#include "test_pelch_ws.moc"
