#include "app/startup.h"

#include "app/login_window.h"
#include "client/pelch_client.h"
#include "core/files.h"
#include "core/log.h"
#include "update/updater.h"

namespace pelch {

void run_main() {
    // The media cache folder comes first, before the update check; without it the program still runs
    // (cache writes fail and are logged where they happen).
    if (!make_dirs(avatar_dir(), true)) log_line("[ERROR] cannot create " + avatar_dir());

    const updater::UpdateOutcome update = updater::check_update();
    if (update.updated) {
        updater::show_update_info(update.notes);
        return;
    }

    // Never deleted: the program ends right after this returns, and destroying the client would wait
    // for the connection thread to stop.
    auto* client = new PelchClient;
    client->load_config();
    if (!client->session_token.isEmpty()) {
        client->start();
    } else {
        show_login();
    }
}

}  // namespace pelch
