#pragma once
// Tests set up and inspect the client's directory as a whole, under its lock.

#include "client/directory.h"

#include <mutex>

namespace pelch::test {

struct DirectoryAccess {
    // A copy of everything the directory holds.
    static Directory::State state(const Directory& d) {
        std::lock_guard lock(d.mutex_);
        return d.s_;
    }
    // Changes the state in place, as no operation of the directory would.
    template <typename F>
    static void edit(Directory& d, F&& change) {
        std::lock_guard lock(d.mutex_);
        change(d.s_);
    }
};

inline Directory::State state_of(const Directory& d) {
    return DirectoryAccess::state(d);
}
template <typename F>
void edit(Directory& d, F&& change) {
    DirectoryAccess::edit(d, std::forward<F>(change));
}

}  // namespace pelch::test
