#include "net/request_runner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace pelch::net {

namespace {

// Enough for a burst of previews held back by a slow service beside the user's own requests; beyond
// it, work waits for a free worker.
constexpr int kMaxWorkers = 16;
// A worker with nothing to do for this long ends.
constexpr auto kWorkerIdle = std::chrono::seconds(30);

// What a worker is called among the process's threads (at most 15 characters).
constexpr char kWorkerName[] = "request runner";

thread_local bool is_worker = false;

std::atomic<int> unfinished{0};

RequestRunner::Hold make_hold() {
    ++unfinished;
    return RequestRunner::Hold(new char, [](void* p) {
        delete static_cast<char*>(p);
        --unfinished;
    });
}

// The pool. Never destroyed: a worker may still wait on an exchange while the program ends.
struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int workers = 0;
    int waiting = 0;  // workers waiting for work

    void run_worker() {
        is_worker = true;
#if defined(__linux__)
        // Named, so that a look at the process tells the pool's idle workers from threads left behind.
        pthread_setname_np(pthread_self(), kWorkerName);
#endif
        std::unique_lock lock(mutex);
        for (;;) {
            if (queue.empty()) {
                ++waiting;
                const bool woken = wake.wait_for(lock, kWorkerIdle, [this] { return !queue.empty(); });
                --waiting;
                if (!woken) break;
            }
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // what it holds goes before the next piece
            lock.lock();
        }
        --workers;
    }

    void push(std::function<void()> work) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
        if (waiting >= static_cast<int>(queue.size()) || workers >= kMaxWorkers) {
            wake.notify_one();
            return;
        }
        ++workers;
        std::thread([this] { run_worker(); }).detach();
    }
};

Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

struct RequestRunner::Lane::State {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool draining = false;  // a worker is running this lane's work

    static void drain(const std::shared_ptr<State>& s) {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(s->mutex);
                if (s->queue.empty()) {
                    s->draining = false;
                    return;
                }
                work = std::move(s->queue.front());
                s->queue.pop_front();
            }
            work();
        }
    }
};

RequestRunner::Lane::Lane() : state_(std::make_shared<State>()) {}

// Work already submitted keeps the lane's state alive and still runs.
RequestRunner::Lane::~Lane() = default;

void RequestRunner::submit(std::function<void(Hold)> work) {
    pool().push([work = std::move(work), hold = make_hold()]() mutable { work(std::move(hold)); });
}

void RequestRunner::submit(Lane& lane, std::function<void(Hold)> work) {
    const std::shared_ptr<Lane::State> s = lane.state_;
    bool start = false;
    {
        std::lock_guard lock(s->mutex);
        s->queue.push_back([work = std::move(work), hold = make_hold()]() mutable { work(std::move(hold)); });
        start = !s->draining;
        s->draining = true;
    }
    if (start) pool().push([s] { Lane::State::drain(s); });
}

bool RequestRunner::idle() {
    return unfinished == 0;
}

bool RequestRunner::wait_idle(int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    while (!idle() && !deadline.hasExpired()) {
        if (QCoreApplication::instance() &&
            QThread::currentThread() == QCoreApplication::instance()->thread())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return idle();
}

bool RequestRunner::on_worker() {
    return is_worker;
}

}  // namespace pelch::net
