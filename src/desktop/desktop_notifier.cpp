#include "desktop/desktop_notifier.h"

#include "desktop/app_identity.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <utility>

namespace pelch::desktop {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The action a notification server invokes when the notification itself is clicked.
const QString kDefaultAction = QStringLiteral("default");
// A service that keeps a call waiting must not keep anything else waiting; the calls are
// asynchronous, this only bounds how long the reply is looked for.
constexpr int kCallTimeoutMs = 5000;

DesktopNotifier* g_session_notifier = nullptr;

}  // namespace

DesktopNotifier::DesktopNotifier(std::optional<QDBusConnection> bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QString DesktopNotifier::shortened(const QString& text, int limit) {
    const QList<uint> points = text.toUcs4();
    if (points.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), limit);
}

void DesktopNotifier::notify(const QString& summary, const QString& body, std::function<void()> activated) {
    if (!bus_) bus_ = QDBusConnection::sessionBus();
    if (!bus_->isConnected()) return;
    if (!signals_connected_) {
        // Any sender: naming the service here would look up its owner with a blocking call.
        bus_->connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(on_action_invoked(uint, QString)));
        bus_->connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(on_closed(uint, uint)));
        signals_connected_ = true;
    }
    // Asked every time: the service may have been replaced since (another desktop session, a restart),
    // and notifications are few.
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "GetCapabilities");
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, n = Pending{summary, body, std::move(activated)}](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                if (reply.isError()) return;  // no service: the notification is dropped
                send(n, reply.value());
            });
}

void DesktopNotifier::send(const Pending& n, const QStringList& capabilities) {
    // A server that understands markup in the body would read a message's "<" as a tag.
    const bool markup = capabilities.contains(QStringLiteral("body-markup"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), app_id());
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    call << QCoreApplication::applicationName() << uint(0) << app_id() << n.summary
         << (markup ? n.body.toHtmlEscaped() : n.body) << QStringList{kDefaultAction, QStringLiteral("Open")}
         << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, activated = n.activated](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) return;
                if (activated) activations_.insert(reply.value(), activated);
            });
}

void DesktopNotifier::on_action_invoked(uint id, const QString& action_key) {
    if (action_key != kDefaultAction) return;
    const auto it = activations_.constFind(id);
    if (it == activations_.constEnd()) return;  // another program's notification
    const std::function<void()> activated = *it;
    activated();
}

void DesktopNotifier::on_closed(uint id, uint) {
    activations_.remove(id);
}

DesktopNotifier* session_notifier() {
    return g_session_notifier;
}

void use_session_notifier() {
    if (!g_session_notifier)
        g_session_notifier = new DesktopNotifier(std::nullopt, QCoreApplication::instance());
}

void set_session_notifier(DesktopNotifier* notifier) {
    g_session_notifier = notifier;
}

}  // namespace pelch::desktop
