#pragma once

#include <functional>

class QObject;

namespace pelch {

// Debug builds stop here when the caller is not on the UI thread (the application's main thread):
// widgets, the view's drawing state and the composer's fields belong to it alone.
void assert_ui_thread();

// Runs `fn` on the UI thread as soon as its event loop gets to it; callbacks run in the order posted.
// Safe from any thread. Dropped when no application object exists (the program is ending).
void post_to_ui(std::function<void()> fn);

// Runs `fn` on the UI thread after `ms` milliseconds. Call from any thread.
void post_to_ui_later(int ms, std::function<void()> fn);

// Runs `fn` on `target`'s thread as a queued call (in the order posted to that object). In
// ThreadSanitizer builds the hand-off is also ordered by a lock that it can see, since the toolkit's own
// event-queue lock is not instrumented. `target` must stay alive until the call is queued.
void post_to(QObject* target, std::function<void()> fn);

}  // namespace pelch
