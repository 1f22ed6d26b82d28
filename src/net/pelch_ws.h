#pragma once
// The realtime event connection: one WebSocket on its own thread with its own event loop.
// Authenticates on every new connection, sends "Ping" every heartbeat interval, hands each inbound
// event to the handler for its type, and reconnects after any loss until stopped.

#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace pelch {

namespace json { class Object; }

class PelchWS {
public:
    using Handler = std::function<void(const QJsonObject&)>;
    using Handlers = std::vector<std::pair<QString, Handler>>;

    // `log` writes one line; when empty, lines go to standard output.
    PelchWS(QString url, QString token, Handlers handlers, std::function<void(bool)> on_status_change,
            std::function<void(const QString&)> log = {});
    ~PelchWS();  // stops
    PelchWS(const PelchWS&) = delete;
    PelchWS& operator=(const PelchWS&) = delete;

    void start();
    void stop();  // bounded: returns within about twice the stop wait
    // Queues one outbound message from any thread; dropped silently while no socket is open.
    void send(const json::Object& payload);

private:
    class Impl;
    std::shared_ptr<Impl> d;
};

}  // namespace pelch
