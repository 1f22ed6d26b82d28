// The request runner: a lane keeps its order and runs one piece at a time, other work runs beside it,
// and idle waits for the result's hand-off to the UI thread.
#include "core/ui_thread.h"
#include "net/request_runner.h"
#include "support/test_main.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace pelch;
using net::RequestRunner;

namespace {

// Opens once; waiting on it until then.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait(int ms = 10000) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

}  // namespace

class TestRequestRunner : public QObject {
    Q_OBJECT

private slots:
    // Pieces of one lane run in submission order and never overlap, even when the first is held up
    // while the others are queued.
    void lane_keeps_order() {
        RequestRunner::Lane lane;
        auto gate = std::make_shared<Gate>();
        auto order = std::make_shared<std::vector<int>>();
        auto mutex = std::make_shared<std::mutex>();
        auto running = std::make_shared<std::atomic<int>>(0);
        auto overlapped = std::make_shared<std::atomic<bool>>(false);
        constexpr int kPieces = 30;
        for (int i = 0; i < kPieces; ++i) {
            RequestRunner::submit(lane, [=](RequestRunner::Hold) {
                if (++*running > 1) *overlapped = true;
                if (i == 0) gate->wait();
                {
                    std::lock_guard lock(*mutex);
                    order->push_back(i);
                }
                --*running;
            });
        }
        QVERIFY(!RequestRunner::idle());
        gate->open();
        QVERIFY(RequestRunner::wait_idle());
        std::vector<int> expected;
        for (int i = 0; i < kPieces; ++i) expected.push_back(i);
        QCOMPARE(*order, expected);
        QVERIFY(!*overlapped);
    }

    // Work outside a lane runs beside a held-up lane and beside other such work: each of these waits
    // for the one submitted after it.
    void other_work_runs_beside() {
        RequestRunner::Lane lane;
        auto lane_gate = std::make_shared<Gate>();
        RequestRunner::submit(lane, [=](RequestRunner::Hold) { lane_gate->wait(); });
        constexpr int kPieces = 4;
        std::vector<std::shared_ptr<Gate>> gates;
        for (int i = 0; i <= kPieces; ++i) gates.push_back(std::make_shared<Gate>());
        auto passed = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < kPieces; ++i) {
            RequestRunner::submit([=](RequestRunner::Hold) {
                gates[i]->open();
                if (gates[i + 1]->wait()) ++*passed;
            });
        }
        gates[kPieces]->open();
        QTRY_COMPARE(passed->load(), kPieces);
        QVERIFY(!RequestRunner::idle());  // the lane still waits
        lane_gate->open();
        QVERIFY(RequestRunner::wait_idle());
    }

    // A result on its way to the UI thread still counts: idle holds only once it has been handled.
    void idle_includes_the_hand_off() {
        auto handled = std::make_shared<std::atomic<bool>>(false);
        auto posted = std::make_shared<Gate>();
        RequestRunner::submit([=](RequestRunner::Hold hold) {
            post_to_ui([handled, hold] { *handled = true; });
            posted->open();
        });
        QVERIFY(posted->wait());
        QVERIFY(!*handled);
        QVERIFY(!RequestRunner::idle());  // the UI thread has not run it yet
        QVERIFY(RequestRunner::wait_idle());
        QVERIFY(*handled);
    }
};

PELCH_TEST_GUILESS_MAIN(TestRequestRunner)
#include "test_request_runner.moc"
