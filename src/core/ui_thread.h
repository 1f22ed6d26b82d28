#pragma once

#include <functional>
#include <vector>

class QObject;

namespace pelch {

// Debug builds stop here when the caller is not on the UI thread (the application's main thread):
// widgets, the view's drawing state and the composer's fields belong to it alone.
void assert_ui_thread();

// Runs `fn` on the UI thread as soon as its event loop gets to it; callbacks run in the order posted.
// Safe from any thread. Dropped when no application object exists (the program is ending). Inside a
// UiHandoffBatch on the calling thread, `fn` waits for the batch's end and goes with the others.
void post_to_ui(std::function<void()> fn);

// While one lives on a thread, what that thread posts to the UI thread (post_to_ui, post_to_ui_later)
// is collected and handed over as one queued call when it ends, in the order posted. Waking the UI
// thread costs far more than most of what is posted, so a burst of work (the frames of one socket
// read) hands over once. A batch opened inside another on the same thread joins the outer one.
class UiHandoffBatch {
public:
    UiHandoffBatch();
    ~UiHandoffBatch();
    UiHandoffBatch(const UiHandoffBatch&) = delete;
    UiHandoffBatch& operator=(const UiHandoffBatch&) = delete;

private:
    bool outermost_ = false;
    std::vector<std::function<void()>> calls_;
};

// Runs `fn` on the UI thread after `ms` milliseconds. Call from any thread.
void post_to_ui_later(int ms, std::function<void()> fn);

// Runs `fn` on `target`'s thread as a queued call (in the order posted to that object). In
// ThreadSanitizer builds the hand-off is also ordered by a lock that it can see, since the toolkit's own
// event-queue lock is not instrumented. `target` must stay alive until the call is queued.
void post_to(QObject* target, std::function<void()> fn);

}  // namespace pelch
