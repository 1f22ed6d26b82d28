// The event connection under a misbehaving service: a hundred abrupt drops in a row, each followed by
// a reconnect with nothing left behind, and ten thousand malformed frames, each logged or handled by
// the client's handlers without a reconnect.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>

using namespace pelch;

namespace {

// The sanitizer builds run the drops with a shortened reconnect delay (their handshakes are slow and
// a hundred production delays would cost the suite minutes); the developer build keeps the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kReconnectMs = 100;
#else
constexpr int kReconnectMs = Timing{}.ws_reconnect_ms;
#endif
// A reconnect must follow a drop within this time (the delay plus the opening).
constexpr int kReconnectBoundMs = 1200;
constexpr int kDrops = 100;
constexpr int kFrames = 10000;

int count_entries(const char* dir) {
    return static_cast<int>(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// What the connection reported, from its thread.
struct Reports {
    std::mutex mutex;
    QList<bool> statuses;
    QStringList lines;
    std::atomic<int> handled{0};  // handler calls
    std::atomic<int> threw{0};    // handler calls that failed (and were logged)

    int ups() {
        std::lock_guard lock(mutex);
        return static_cast<int>(statuses.count(true));
    }
    QStringList lines_copy() {
        std::lock_guard lock(mutex);
        QStringList copy = lines;
        copy.detach();
        return copy;
    }
};

// A frame somewhere between valid and garbage, chosen by `kind`.
QByteArray malformed_frame(QRandomGenerator& rng, int kind) {
    static const QList<QByteArray> valid{
        R"({"type": "Message", "_id": "m1", "channel": "CGENERAL", "author": "UBOT", "content": "hi :E1:",)"
        R"( "replies": null, "reactions": [{"emoji_id": "E1", "users": [{"_id": "UBOT"}]}],)"
        R"( "attachments": [{"_id": "A1", "tag": "attachments", "filename": "a.png"}]})",
        R"({"type": "MessageReact", "id": "m1", "emoji_id": "E1", "user_id": "UBOT"})",
        R"({"type": "ChannelStartTyping", "id": "CGENERAL", "user": "UBOT"})",
        R"({"type": "MessageDelete", "id": "m1"})",
        R"({"type": "Ready", "users": [{"_id": "UDEMO", "username": "demo", "relationship": "User"}],)"
        R"( "servers": [{"_id": "S1", "name": "s"}], "channels": [{"_id": "C1", "name": "c",)"
        R"( "server": "S1", "channel_type": "TextChannel"}], "emojis": []})",
    };
    const QByteArray base = valid.at(rng.bounded(valid.size()));
    switch (kind) {
        case 0: {  // random bytes
            QByteArray b(rng.bounded(1, 300), '\0');
            for (char& c : b) c = static_cast<char>(rng.bounded(256));
            return b;
        }
        case 1:  // truncated JSON
            return base.left(rng.bounded(base.size()));
        case 2: {  // a member of the wrong kind
            static const QList<QByteArray> values{
                "null", "7", "-1.5e3", "true", "\"x\"", "[]", "{}", "[1, {\"a\": null}]", "{\"_id\": 5}"};
            QJsonObject o = QJsonDocument::fromJson(base).object();
            const QStringList keys = o.keys();
            const QString key = keys.at(rng.bounded(keys.size()));
            const QByteArray value = values.at(rng.bounded(values.size()));
            o.insert(key, QJsonDocument::fromJson("[" + value + "]").array().first());
            return QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
        case 3: {  // huge numbers
            static const QList<QByteArray> numbers{
                "1e999999", "-1e400", "123456789012345678901234567890", "1.7976931348623157e309",
                "-0",       "4e-400"};
            QByteArray text = base;
            text.replace("\"m1\"", numbers.at(rng.bounded(numbers.size())));
            text.replace("\"UBOT\"", numbers.at(rng.bounded(numbers.size())));
            return text;
        }
        default: {  // deep nesting, beyond and within what the reader takes
            static const QList<int> depths{64, 1023, 1024, 1025, 5000, 200000};
            const int depth = depths.at(rng.bounded(depths.size()));
            const bool object = rng.bounded(2) == 1;
            QByteArray nest = object ? QByteArray() : QByteArray(depth, '[') + QByteArray(depth, ']');
            if (object) {
                for (int i = 0; i < depth; ++i) nest += "{\"a\":";
                nest += "1" + QByteArray(depth, '}');
            }
            return R"({"type": "Message", "_id": "mx", "channel": "CGENERAL", "author": "UBOT", "content": )" +
                   nest + "}";
        }
    }
}

}  // namespace

class TestEventFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;

private slots:
    void init() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        Timing t;
        t.ws_reconnect_ms = kReconnectMs;
        t.ws_reconnect_reset_ms = 0;  // every reconnect after the program's first delay
        t.ws_heartbeat_ms = 600000;   // no Ping in the way
        t.ws_stop_wait_ms = 500;
        set_timing_for_testing(t);
    }
    void cleanup() {
        QVERIFY(net::RequestRunner::wait_idle());
        server.reset();
        set_timing_for_testing(Timing{});
    }

    // Every drop is followed by a new connection within the bound; threads and descriptors stay where
    // they were after the first one.
    void hundred_abrupt_drops() {
        auto reports = std::make_shared<Reports>();
        PelchWS ws(
            endpoints().ws_url, dev::kDemoToken, {},
            [reports](bool up) {
                std::lock_guard lock(reports->mutex);
                reports->statuses.append(up);
            },
            [reports](const QString& line) {
                std::lock_guard lock(reports->mutex);
                reports->lines.append(line);
            });
        ws.start();
        QTRY_COMPARE_WITH_TIMEOUT(reports->ups(), 1, 10000);
        QVERIFY(server->wait_for_sockets(1, 10000));

        int threads_after_first = 0;
        int fds_after_first = 0;
        int threads_most = 0;
        int fds_most = 0;
        qint64 slowest_ms = 0;
        for (int drop = 1; drop <= kDrops; ++drop) {
            QElapsedTimer since_drop;
            since_drop.start();
            server->close_sockets_abruptly();
            QDeadlineTimer deadline(10000);
            while (reports->ups() < drop + 1 && !deadline.hasExpired()) QTest::qWait(2);
            const qint64 took = since_drop.elapsed();
            QVERIFY2(reports->ups() == drop + 1,
                     qPrintable(QStringLiteral("no reconnect after drop %1").arg(drop)));
            QVERIFY2(took <= kReconnectBoundMs,
                     qPrintable(QStringLiteral("drop %1: reconnected after %2 ms").arg(drop).arg(took)));
            slowest_ms = std::max(slowest_ms, took);
            QVERIFY(server->wait_for_sockets(1, 10000));
            const int threads = count_entries("/proc/self/task");
            const int fds = count_entries("/proc/self/fd");
            if (drop == 1) {
                threads_after_first = threads;
                fds_after_first = fds;
            }
            threads_most = std::max(threads_most, threads);
            fds_most = std::max(fds_most, fds);
        }
        ws.stop();

        // A socket being closed on either side may still hold its descriptor for a moment.
        QVERIFY2(threads_most <= threads_after_first + 1,
                 qPrintable(QStringLiteral("threads %1 -> %2").arg(threads_after_first).arg(threads_most)));
        QVERIFY2(fds_most <= fds_after_first + 4,
                 qPrintable(QStringLiteral("descriptors %1 -> %2").arg(fds_after_first).arg(fds_most)));
        const QStringList lines = reports->lines_copy();
        QCOMPARE(lines.filter("[WS] Reconnecting in 1s... (failure 1)").size(), kDrops);
        QCOMPARE(lines.filter("[WS] listener error: ").size(), kDrops);
        qInfo("%d drops, %d reconnects, slowest %lld ms (delay %d ms); threads %d..%d, descriptors %d..%d",
              kDrops, reports->ups() - 1, slowest_ms, kReconnectMs, threads_after_first, threads_most,
              fds_after_first, fds_most);
    }

    // Drops of connections that were up only a moment: each wait is drawn from a cap that doubles up to
    // the maximum. A connection that stays up for the reset time starts again at the base delay.
    void drops_in_a_row_back_off() {
        Timing t = timing();
        t.ws_reconnect_ms = 20;
        t.ws_reconnect_max_ms = 80;
        t.ws_reconnect_reset_ms = 1000;
        set_timing_for_testing(t);
        auto reports = std::make_shared<Reports>();
        auto since_up = std::make_shared<QElapsedTimer>();  // written by the status callback, under the lock
        PelchWS ws(
            endpoints().ws_url, dev::kDemoToken, {},
            [reports, since_up](bool up) {
                std::lock_guard lock(reports->mutex);
                reports->statuses.append(up);
                if (up) since_up->start();
            },
            [reports](const QString& line) {
                std::lock_guard lock(reports->mutex);
                reports->lines.append(line);
            });
        auto caps = std::make_shared<QList<int>>();  // under reports->mutex
        ws.set_reconnect_jitter([reports, caps](int cap) {
            std::lock_guard lock(reports->mutex);
            caps->append(cap);
            return cap;
        });
        const auto caps_copy = [reports, caps] {
            std::lock_guard lock(reports->mutex);
            QList<int> copy = *caps;
            copy.detach();
            return copy;
        };
        const auto up_ms = [reports, since_up] {
            std::lock_guard lock(reports->mutex);
            return since_up->elapsed();
        };
        ws.start();
        QTRY_COMPARE_WITH_TIMEOUT(reports->ups(), 1, 10000);
        const auto drop = [&](int ups_after) {
            server->close_sockets_abruptly();
            QTRY_COMPARE_WITH_TIMEOUT(reports->ups(), ups_after, 10000);
        };
        drop(2);  // the base delay
        drop(3);
        drop(4);
        drop(5);
        drop(6);
        QVERIFY2(up_ms() < t.ws_reconnect_reset_ms, "a connection lasted longer than the test assumes");
        QCOMPARE(caps_copy(), (QList<int>{40, 80, 80, 80}));

        QTRY_VERIFY_WITH_TIMEOUT(up_ms() > t.ws_reconnect_reset_ms, 10000);
        drop(7);  // the base delay again
        drop(8);
        QCOMPARE(caps_copy(), (QList<int>{40, 80, 80, 80, 40}));
        ws.stop();
        QCOMPARE(reports->lines_copy().filter("[WS] Reconnecting in 1s... (failure 1)").size(), 7);
    }

    // The reader takes 1024 levels of nesting (Qt's limit); a deeper frame is a parse error like any
    // other, not a stack overflow, however deep it goes.
    void nesting_depth_data() {
        QTest::addColumn<int>("depth");  // of the whole frame
        QTest::addColumn<QString>("line");
        QTest::newRow("1024 levels") << 1024 << "[WS] Event: Deep";
        QTest::newRow("1025 levels") << 1025 << "[WS] Parse error: too deeply nested document";
        QTest::newRow("a million levels") << 1000000 << "[WS] Parse error: too deeply nested document";
    }
    void nesting_depth() {
        QFETCH(int, depth);
        QFETCH(QString, line);
        test::LogCapture log;
        PelchWS ws(endpoints().ws_url, dev::kDemoToken, {}, [](bool) {});
        ws.start();
        QVERIFY(server->wait_for_sockets(1, 10000));
        const int inner = depth - 1;  // the event object is the first level
        server->push_frame(R"({"type": "Deep", "v": )" + QByteArray(inner, '[') + QByteArray(inner, ']') +
                           "}");
        server->push_frame(R"({"type": "After"})");
        QVERIFY(log.wait_for("[WS] Event: After", 1, 20000));
        ws.stop();
        QStringList lines = log.lines();
        lines.removeAll("[WS] Event: Ready");  // the service's own answer to the opening, at any moment
        QCOMPARE(lines.filter(QRegularExpression("^\\[WS\\] (Event|Parse error)")),
                 (QStringList{line, "[WS] Event: After"}));
        QCOMPARE(log.count_starting_with("[WS] Reconnecting"), 0);
    }

    // Ten thousand frames of every malformed kind into the client's handlers: each one handled or
    // logged, none ending the connection.
    void ten_thousand_malformed_frames() {
        PelchClient client;
        client.session_token = dev::kDemoToken;
        auto reports = std::make_shared<Reports>();
        PelchWS::Handlers handlers;
        for (auto& [type, handler] : client.event_handlers()) {
            handlers.emplace_back(type, [reports, handler = handler](const json::Node& event) {
                ++reports->handled;
                try {
                    handler(event);
                } catch (...) {
                    ++reports->threw;
                    throw;
                }
            });
        }
        PelchWS ws(
            endpoints().ws_url, dev::kDemoToken, std::move(handlers),
            [reports](bool up) {
                std::lock_guard lock(reports->mutex);
                reports->statuses.append(up);
            },
            [reports](const QString& line) {
                std::lock_guard lock(reports->mutex);
                reports->lines.append(line);
            });
        ws.start();
        QTRY_COMPARE_WITH_TIMEOUT(reports->ups(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(reports->handled >= 1, 10000);  // the service's Ready
        const int handled_before = reports->handled;

        QRandomGenerator rng(20261215);
        int silent = 0;  // frames that came out as a valid "Pong": dropped without a trace
        for (int i = 0; i < kFrames; ++i) {
            const int kind = i % 5;
            const QByteArray frame = malformed_frame(rng, kind);
            const QJsonDocument doc = QJsonDocument::fromJson(frame);
            if (doc.isObject() && doc.object().value("type") == QLatin1String("Pong")) ++silent;
            if (kind == 0)
                server->push_binary_frame(frame);
            else
                server->push_frame(frame);
            // Let the UI thread run what the handlers handed to it, as the application's loop does.
            if (i % 200 == 0) QCoreApplication::processEvents();
        }
        server->push_frame(R"({"type": "EndOfFaults"})");
        QDeadlineTimer deadline(120000);
        while (!reports->lines_copy().contains("[WS] Event: EndOfFaults") && !deadline.hasExpired())
            QTest::qWait(20);
        ws.stop();
        QCoreApplication::sendPostedEvents();

        const QStringList lines = reports->lines_copy();
        QVERIFY(lines.contains("[WS] Event: EndOfFaults"));
        const int logged =
            static_cast<int>(lines.filter(QRegularExpression("^\\[WS\\] (Event|Parse error): ")).size()) - 1;
        const int handled = reports->handled - handled_before;
        QCOMPARE(handled + logged - reports->threw + silent, kFrames);
        QCOMPARE(reports->ups(), 1);
        QCOMPARE(lines.filter("Reconnecting").size(), 0);
        QVERIFY(logged > 0 && handled > 0);
        qInfo("%d frames: %d handled (%d of them failed and were logged), %d logged, %d silent", kFrames,
              handled, int(reports->threw), logged, silent);
    }
};

PELCH_TEST_MAIN(TestEventFaults)
#include "test_event_faults.moc"
