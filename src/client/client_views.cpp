#include "client/pelch_client.h"

namespace pelch {

// The message view is drawn once the rendering exists.
void PelchClient::refresh_messages() {}

}  // namespace pelch
