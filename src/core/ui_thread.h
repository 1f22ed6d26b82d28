#pragma once

#include <functional>

namespace pelch {

// Runs `fn` on the UI thread as soon as its event loop gets to it; callbacks run in the order posted.
// Safe from any thread. Dropped when no application object exists (the program is ending).
void post_to_ui(std::function<void()> fn);

// Runs `fn` on the UI thread after `ms` milliseconds. Call from any thread.
void post_to_ui_later(int ms, std::function<void()> fn);

}  // namespace pelch
