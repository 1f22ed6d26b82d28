#include "app/startup.h"

#include "app/session_flow.h"
#include "core/files.h"
#include "core/log.h"
#include "core/settings.h"
#include "update/updater.h"

#include <QApplication>
#include <QByteArray>
#include <QFileInfo>
#include <QFontMetrics>
#include <QSettings>

#ifndef Q_OS_WIN
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace pelch {

namespace {

// What the first window would otherwise set up on its own, done while the update server's answer is on
// its way: the font database (the font configuration is read and the fonts listed) with the default
// font loaded, and the style.
void prepare_widgets() {
    QApplication::style();
    QFontMetrics(QApplication::font()).height();
}

// The toolkit's file dialog writes the folders it visited, among other things, to the user's settings
// (~/.config/QtProject.conf, readable by others). The program keeps no settings of its own there, so
// they point where no file can be made: the dialog still remembers its last folder while it runs.
void keep_no_toolkit_settings() {
#if !defined(Q_OS_WIN)
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
#endif
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)

// An X server on this machine listens on a socket named after its display number; one on another
// host is taken to be there.
bool x_display_reachable(const QByteArray& display) {
    if (display.isEmpty()) return false;
    const qsizetype colon = display.lastIndexOf(':');
    if (colon < 0) return false;
    const QByteArray host = display.left(colon);
    if (!host.isEmpty() && host != "unix") return true;
    QByteArray number = display.mid(colon + 1);
    if (const qsizetype dot = number.indexOf('.'); dot >= 0) number.truncate(dot);
    bool ok = false;
    number.toUInt(&ok);
    if (!ok) return false;
    const QByteArray path = "/tmp/.X11-unix/X" + number;
    // Linux servers listen on the abstract name as well as on the file.
    for (const bool abstract : {true, false}) {
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        if (offset + static_cast<size_t>(path.size()) >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path + offset, path.constData(), static_cast<size_t>(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
        ::close(fd);
        if (connected) return true;
    }
    return false;
}

bool wayland_display_reachable() {
    // The toolkit's variables, read to foresee what it will find; the program has none of its own.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/wayland-0"));
}

bool platform_has_display(const QByteArray& name) {
    const qsizetype colon = name.indexOf(':');  // options follow a colon
    const QByteArray platform = (colon < 0 ? name : name.left(colon)).trimmed().toLower();
    if (platform.isEmpty()) return x_display_reachable(qgetenv("DISPLAY")) || wayland_display_reachable();
    if (platform == "xcb") return x_display_reachable(qgetenv("DISPLAY"));
    if (platform.startsWith("wayland")) return wayland_display_reachable();
    return true;  // offscreen, minimal, framebuffers: nothing to connect to
}

#endif

}  // namespace

bool display_available(int argc, char** argv) {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return true;
#else
    QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "-platform" || arg == "--platform") platforms = argv[i + 1];
    }
    // The toolkit tries a list separated by semicolons in order.
    for (const QByteArray& name : platforms.split(';'))
        if (platform_has_display(name)) return true;
    return false;
#endif
}

std::optional<EarlyStart> begin_start() {
    // A release build never sends the session over a connection that is not encrypted.
    if (!endpoints_allowed_at_start(endpoints(), build_requires_tls())) return std::nullopt;

    // The media cache folder comes first, before the update check; without it the program still runs
    // (cache writes fail and are logged where they happen).
    if (!make_dirs(avatar_dir(), true)) log_line("[ERROR] cannot create " + avatar_dir());

    return EarlyStart{updater::start_update_check()};
}

int run_main(EarlyStart early) {
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (widgets) prepare_widgets();
    keep_no_toolkit_settings();
    const updater::UpdateOutcome update = updater::finish_update_check(early.remote_version.get());
    if (update.updated) {
        updater::show_update_info(update.notes);
        return 0;
    }
    if (!widgets) {
        log_line("[ERROR] no graphical display: the client's windows cannot open");
        return 1;
    }

    // Never deleted: the program ends right after the loop, and destroying a client would wait for its
    // connection thread, which may be blocked in a network call.
    auto* flow = new SessionFlow;
    QObject::connect(flow, &SessionFlow::finished, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
    flow->begin();
    QCoreApplication::exec();
    flow->end();
    return 0;
}

}  // namespace pelch
