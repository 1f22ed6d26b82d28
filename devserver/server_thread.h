#pragma once
// The devserver's own thread with its own Qt event loop, and blocking calls into it from any thread.
//
// Calls travel through a queue guarded by a standard mutex, and the thread is a std::thread that
// stop() joins, so that ThreadSanitizer sees every hand-over (the distribution's Qt is not built with
// it, and a hand-over through Qt's own event queue alone is invisible to it).

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QEventLoop;

namespace pelch::dev {

class ServerThread;

// Lives on the thread; woken through Qt's event queue to run the queued calls.
class ServerThreadWaker : public QObject {
    Q_OBJECT
public:
    explicit ServerThreadWaker(ServerThread& owner) : owner_(owner) {}
    Q_INVOKABLE void drain();

private:
    ServerThread& owner_;
};

class ServerThread {
public:
    ServerThread() = default;
    ~ServerThread();
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    // Starts the thread and runs `setup` on it before its loop. When `setup` gives false the thread
    // ends at once and start gives false.
    bool start(const std::function<bool()>& setup);
    // Runs `fn` on the thread and waits until it has run; false (and `fn` not run) when the thread is
    // not running. Called on the thread itself, runs `fn` at once.
    bool run(const std::function<void()>& fn);
    // Runs `teardown` on the thread, ends its loop and joins it. Not to be called on the thread.
    void stop(const std::function<void()>& teardown);
    bool on_thread() const { return std::this_thread::get_id() == id_.load(); }

private:
    friend class ServerThreadWaker;
    struct Call {
        std::function<void()> fn;
        bool done = false;
    };

    void main(const std::function<bool()>& setup);
    void drain();

    std::thread thread_;
    std::atomic<std::thread::id> id_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<Call>> calls_;
    ServerThreadWaker* waker_ = nullptr;  // set while the loop runs and takes calls
    QEventLoop* loop_ = nullptr;          // used on the thread only
    enum class Setup { Pending, Failed, Done } setup_ = Setup::Pending;
};

}  // namespace pelch::dev
