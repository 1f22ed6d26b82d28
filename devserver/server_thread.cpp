#include "server_thread.h"

#include <QEventLoop>

namespace pelch::dev {

void ServerThreadWaker::drain() {
    owner_.drain();
}

ServerThread::~ServerThread() {
    if (thread_.joinable()) stop([] {});
}

bool ServerThread::start(const std::function<bool()>& setup) {
    if (thread_.joinable()) return false;
    {
        std::lock_guard lock(mutex_);
        setup_ = Setup::Pending;
    }
    thread_ = std::thread([this, setup] { main(setup); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return setup_ != Setup::Pending; });
    if (setup_ == Setup::Done) return true;
    lock.unlock();
    thread_.join();
    return false;
}

void ServerThread::main(const std::function<bool()>& setup) {
    id_ = std::this_thread::get_id();
    {
        QEventLoop loop;  // made first: it gives the thread its event dispatcher
        ServerThreadWaker waker(*this);
        loop_ = &loop;
        const bool ok = setup();
        {
            std::lock_guard lock(mutex_);
            setup_ = ok ? Setup::Done : Setup::Failed;
            if (ok) waker_ = &waker;
        }
        cv_.notify_all();
        if (ok) loop.exec();
        loop_ = nullptr;
    }
    id_ = std::thread::id();
}

bool ServerThread::run(const std::function<void()>& fn) {
    if (on_thread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<Call>();
    call->fn = fn;
    std::unique_lock lock(mutex_);
    if (!waker_) return false;
    calls_.push_back(call);
    QMetaObject::invokeMethod(waker_, "drain", Qt::QueuedConnection);
    cv_.wait(lock, [&] { return call->done; });
    return true;
}

void ServerThread::drain() {
    for (;;) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) return;
            call = calls_.front();
            calls_.pop_front();
        }
        call->fn();
        {
            std::lock_guard lock(mutex_);
            call->done = true;
        }
        cv_.notify_all();
    }
}

void ServerThread::stop(const std::function<void()>& teardown) {
    if (!thread_.joinable()) return;
    run([this, &teardown] {
        teardown();
        {
            std::lock_guard lock(mutex_);
            waker_ = nullptr;  // later calls are refused
        }
        loop_->quit();  // the loop ends once this call and those queued behind it have run
    });
    thread_.join();
    // Calls queued behind the last one are run by the same drain, so nobody is left waiting.
}

}  // namespace pelch::dev
