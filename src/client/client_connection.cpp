#include "client/pelch_client.h"

namespace pelch {

void PelchClient::_connect_ws() {}
void PelchClient::_on_ws_status(bool) {}

}  // namespace pelch
