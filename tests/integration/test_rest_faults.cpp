// REST answers that go wrong on the wire: cut short, a Content-Length that lies either way, a body far
// larger than any answer, nesting deeper than the reader takes, a server that stops answering. Each
// operation that reads an answer ends in its error path (a failed exchange or an answer that does not
// decode), within its time-out.

#include "core/json_read.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/file_transfer.h"
#include "net/http.h"
#include "net/rest_api.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace pelch;
using dev::CannedResponse;

namespace {

const QByteArray kToken = "faults-token";

// What an operation came to: "ok", "not ok" (its success test failed), "exchange failed: ...",
// "answer not decoded: ...".
QString outcome(const std::function<rest::RestResult()>& op) {
    try {
        const rest::RestResult r = op();
        if (!r.ok) return "not ok";
        r.json();
        return "ok";
    } catch (const net::HttpError& e) {
        return "exchange failed: " + QString::fromUtf8(e.what());
    } catch (const json::JsonError& e) {
        return "answer not decoded: " + QString::fromUtf8(e.what());
    }
}

std::function<rest::RestResult()> operation(const QString& name) {
    const net::Headers h{{"Content-Type", "application/json"}, {"X-Session-Token", kToken}};
    if (name == "Fetch message") return [h] { return rest::fetch_message("C1", "M1", h); };
    if (name == "Older messages") return [h] { return rest::older_messages("C1", "M1", h); };
    if (name == "Search messages") return [h] { return rest::search_messages("C1", "q", h); };
    if (name == "User profile") return [h] { return rest::user_profile("U1", h); };
    return [] { return rest::login("a@b.example", "pw"); };
}

// A well-formed answer of some size: every operation would accept it whole.
QByteArray good_body(qsizetype filler) {
    return R"({"token": "t", "messages": [], "content": ")" + QByteArray(filler, 'x') + R"("})";
}

}  // namespace

class TestRestFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        server->add_token(kToken);
    }
    void init() {
        set_endpoints_for_testing(server->endpoints());
        server->clear_overrides();
    }
    void cleanup() { set_size_limits_for_testing(build_size_limits()); }
    void cleanupTestCase() { server.reset(); }

    void broken_answers_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("ends_as");
        for (const char* op :
             {"Login", "Fetch message", "Older messages", "Search messages", "User profile"}) {
            // Login reads its answer itself, and an answer it cannot read fails its success test.
            const QString undecoded = QString(op) == "Login" ? "not ok" : "answer not decoded";
            QTest::addRow("%s, intact (control)", op) << op << "none"
                                                      << "ok";
            QTest::addRow("%s, body cut", op) << op << "cut"
                                              << "exchange failed";
            QTest::addRow("%s, length too short", op) << op << "short length" << undecoded;
            QTest::addRow("%s, length too long", op) << op << "long length"
                                                     << "exchange failed";
            QTest::addRow("%s, huge body", op) << op << "huge"
                                               << "exchange failed";
            QTest::addRow("%s, nested too deep", op) << op << "deep" << undecoded;
        }
    }
    void broken_answers() {
        QFETCH(QString, op);
        QFETCH(QString, fault);
        QFETCH(QString, ends_as);
        const QByteArray body = good_body(20000);
        CannedResponse r = test::answer(200, body);
        if (fault == "cut") {
            r.partial_body = body.size() / 2;
            r.close_at_once = true;
        } else if (fault == "short length") {
            r.content_length = body.size() / 2;
        } else if (fault == "long length") {
            r.content_length = body.size() + 100;
            r.partial_body = static_cast<int>(body.size());
            r.close_at_once = true;
        } else if (fault == "huge") {
            SizeLimits limits = build_size_limits();
            limits.answer_bytes = 256 * 1024;
            set_size_limits_for_testing(limits);
            r.body = good_body(limits.answer_bytes * 3);
        } else if (fault == "deep") {
            r.body = R"({"token": "t", "content": "x", "messages": )" + QByteArray(100000, '[') +
                     QByteArray(100000, ']') + "}";
        }
        server->set_override("", ".*", r);

        const QString result = outcome(operation(op));
        QVERIFY2(result.startsWith(ends_as), qPrintable(result));
    }

    // A server that stops answering half-way: the operation fails once its time-out has passed without
    // data, not at the transfer's hard cap.
    void stalled_answers_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("timeout_s");
        QTest::newRow("User profile, no answer") << "profile" << 10;
        QTest::newRow("emoji download, body stops") << "emoji" << int(net::kEmojiTimeoutS);
    }
    void stalled_answers() {
        QFETCH(QString, what);
        QFETCH(int, timeout_s);
        CannedResponse r = test::answer(200, good_body(50000), "image/png");
        if (what == "profile")
            r.stall = true;
        else
            r.partial_body = 1000;
        server->set_override("", ".*", r);
        QTemporaryDir dir;
        QElapsedTimer clock;
        clock.start();
        if (what == "profile") {
            const QString result = outcome(operation("User profile"));
            QVERIFY2(result.startsWith("exchange failed"), qPrintable(result));
        } else {
            QVERIFY(!net::fetch_emoji("E1", dir.path(), QString::fromLatin1(kToken)));
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
        }
        const qint64 took = clock.elapsed();
        QVERIFY2(took >= timeout_s * 1000 - 500 && took < (timeout_s + 10) * 1000,
                 qPrintable(QString::number(took)));
    }
};

PELCH_TEST_MAIN(TestRestFaults)
#include "test_rest_faults.moc"
