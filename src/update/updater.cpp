#include "update/updater.h"

namespace pelch {

// The self-update is not built yet: every start proceeds as if the server had nothing newer.
UpdateOutcome run_update_check() { return {}; }

void show_update_notes(const QString&) {}

}  // namespace pelch
