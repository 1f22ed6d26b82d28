#pragma once
// The one way to the network once a window is open: every REST exchange and file transfer is handed to
// a worker of this runner, and what it brings back goes to the UI thread. Neither the UI thread nor the
// connection thread waits on an exchange.
//
// Threads: submit from any thread; the work runs on one of the runner's workers (a small pool that grows
// to a few threads while work waits and shrinks again when idle). A Lane runs its work one piece at a
// time in the order submitted, which keeps the mutations of one client (send, edit, delete, react) in
// the order the user made them.

#include <functional>
#include <memory>

namespace pelch::net {

class RequestRunner {
public:
    // Work submitted to one lane runs in submission order, never two pieces at once. Any thread.
    class Lane {
    public:
        Lane();
        ~Lane();
        Lane(const Lane&) = delete;
        Lane& operator=(const Lane&) = delete;

    private:
        friend class RequestRunner;
        struct State;
        std::shared_ptr<State> state_;
    };

    // Counts as unfinished work while it lives: a worker's result carries one to the UI thread, so that
    // idle() holds only once the result has been handled (or dropped).
    using Hold = std::shared_ptr<void>;

    // Runs `work` on a worker, in no particular order with other work. Any thread.
    static void submit(std::function<void(Hold)> work);
    // Runs `work` on a worker after what was submitted to `lane` before it.
    static void submit(Lane& lane, std::function<void(Hold)> work);

    // No work is waiting, running, or has a result on its way to the UI thread. Any thread.
    static bool idle();
    // Tests: runs the calling thread's event loop until idle() or `timeout_ms` have passed; idle().
    static bool wait_idle(int timeout_ms = 15000);

    // The calling thread is one of the runner's workers.
    static bool on_worker();
};

}  // namespace pelch::net
