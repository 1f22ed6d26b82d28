#include "client/channel_switch.h"

#include "client/directory.h"

#include <utility>

namespace pelch {

ChannelSwitch::ChannelSwitch(ChannelTimeline& timeline, Directory& directory, Steps steps)
    : timeline_(timeline), directory_(directory), steps_(std::move(steps)) {}

ChannelRef ChannelSwitch::to(const QString& channel_id, const std::optional<QString>& server_id,
                             const std::function<void()>& stored_shown) {
    // The timeline first: work for the channel that was current is refused from here on.
    const ChannelRef ref{channel_id, timeline_.restart(channel_id)};
    directory_.select(ref, server_id);
    if (steps_.show_stored && steps_.show_stored(ref) && stored_shown) stored_shown();
    if (steps_.prefill) steps_.prefill(ref);
    return ref;
}

void ChannelSwitch::to_none() {
    directory_.clear(timeline_.restart());
}

}  // namespace pelch
