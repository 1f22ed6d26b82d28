#pragma once
// Tests set up and inspect the client's directory as a whole, under its lock.

#include "client/directory.h"

#include <mutex>
#include <optional>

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
        d.recount_labels_locked();
    }
};

inline Directory::State state_of(const Directory& d) {
    return DirectoryAccess::state(d);
}
template <typename F>
void edit(Directory& d, F&& change) {
    DirectoryAccess::edit(d, std::forward<F>(change));
}

// The signed-in user's id, as a Ready names it.
inline void set_my_user_id(Directory& d, const QString& id) {
    edit(d, [&](Directory::State& s) { s.my_user_id = id; });
}

// Makes a channel current (and a server, when given) with the generation the directory holds: no
// selection runs, so the timeline keeps its content.
inline void set_current(Directory& d, const QString& channel_id,
                        const std::optional<QString>& server_id = std::nullopt) {
    edit(d, [&](Directory::State& s) {
        s.current.channel_id = channel_id;
        if (server_id) s.current_server = *server_id;
    });
}

}  // namespace pelch::test
