#include "client/pelch_client.h"

namespace pelch {

// The lists and the message view are drawn once the main window has them.
void PelchClient::refresh_ui() {}
void PelchClient::refresh_messages() {}

}  // namespace pelch
