#include "app/startup.h"

#include "app/session_flow.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "update/updater.h"

#include <QApplication>
#include <QFontMetrics>

namespace pelch {

namespace {

// What the first window would otherwise set up on its own, done while the update server's answer is on
// its way: the font database (the font configuration is read and the fonts listed) with the default
// font loaded, and the style.
void prepare_widgets() {
    QApplication::style();
    QFontMetrics(QApplication::font()).height();
}

}  // namespace

std::optional<EarlyStart> begin_start() {
    // A release build never sends the session over a connection that is not encrypted.
    if (!endpoints_allowed_at_start(endpoints(), build_requires_tls())) return std::nullopt;

    // The media cache folder comes first, before the update check; without it the program still runs
    // (cache writes fail and are logged where they happen).
    if (!make_dirs(avatar_dir(), true)) log_line("[ERROR] cannot create " + avatar_dir());

    return EarlyStart{updater::start_update_check()};
}

int run_main(EarlyStart early) {
    prepare_widgets();
    const updater::UpdateOutcome update = updater::finish_update_check(early.remote_version.get());
    if (update.updated) {
        updater::show_update_info(update.notes);
        return 0;
    }

    // Never deleted: the program ends right after the loop, and destroying a client would wait for its
    // connection thread, which may be blocked in a network call.
    auto* flow = new SessionFlow;
    QObject::connect(flow, &SessionFlow::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    flow->begin();
    QCoreApplication::exec();
    return 0;
}

}  // namespace pelch
