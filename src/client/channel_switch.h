#pragma once
// The one sequence that makes a channel current, for the server and channel lists, a Ready that picks
// the first channel and the logout: the timeline starts over for the channel (work for the channel
// that was current is refused from then on), the directory takes it as current, the channel's stored
// messages are shown and its newest page is asked for. What the view draws afterwards is the caller's.
//
// Threads: the caller's. The lists and the logout call it on the UI thread, a Ready on the connection
// thread. It keeps no state of its own: the timeline and the directory lock themselves, and the
// timeline's generation orders two switches that cross (the directory refuses the older one).

#include "client/channel_timeline.h"

#include <QString>

#include <functional>
#include <optional>

namespace pelch {

class Directory;

class ChannelSwitch {
public:
    // The client's work for a channel that has just become current, run on the switching thread.
    struct Steps {
        // Puts the store's messages of the channel in the list; true when some went in.
        std::function<bool(const ChannelRef&)> show_stored;
        // Asks for the channel's newest page (on a worker of its own).
        std::function<void(const ChannelRef&)> prefill;
    };

    ChannelSwitch(ChannelTimeline& timeline, Directory& directory, Steps steps);

    // Makes `channel_id` current, with `server_id` when given; gives the channel with the timeline
    // generation its content belongs to from now on. `stored_shown` runs when stored messages went in,
    // before the newest page is asked for, so that a redraw it hands on comes before the page's.
    ChannelRef to(const QString& channel_id, const std::optional<QString>& server_id = std::nullopt,
                  const std::function<void()>& stored_shown = {});
    // No channel is current any more and the directory forgets the session's servers, channels and
    // users (a logout); nothing is asked for.
    void to_none();

private:
    ChannelTimeline& timeline_;
    Directory& directory_;
    Steps steps_;
};

}  // namespace pelch
