#pragma once
// Desktop notifications through the freedesktop notification service on the session bus. Every call
// to the service is asynchronous: without a bus or a service, nothing waits and nothing else changes.
// UI thread only.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusPendingCallWatcher;

namespace pelch::desktop {

class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    // Talks to the service on `bus` (a private one in tests); without one, on the session bus, which it
    // connects to when the first notification is due.
    explicit DesktopNotifier(std::optional<QDBusConnection> bus = std::nullopt, QObject* parent = nullptr);

    // Shows `summary` and `body` (plain text) with the program's icon. `activated` runs on the UI thread
    // when the user activates the notification; never when it is dismissed.
    void notify(const QString& summary, const QString& body, std::function<void()> activated);

    // The first `limit` characters of `text` (whole code points).
    static QString shortened(const QString& text, int limit);

private slots:
    void on_action_invoked(uint id, const QString& action_key);
    void on_closed(uint id, uint reason);

private:
    struct Pending {
        QString summary, body;
        std::function<void()> activated;
    };
    void send(const Pending& n, const QStringList& capabilities);

    std::optional<QDBusConnection> bus_;
    bool signals_connected_ = false;
    bool asking_capabilities_ = false;
    QList<Pending> waiting_;                          // until the capabilities are known
    QHash<uint, std::function<void()>> activations_;  // notification id -> what activating it does
};

// The program's notifier, on the session bus: made by the program at start; absent elsewhere (tests
// that do not set one), and then no notification is sent.
DesktopNotifier* session_notifier();
void use_session_notifier();
void set_session_notifier(DesktopNotifier* notifier);

}  // namespace pelch::desktop
