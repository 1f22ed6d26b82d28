#pragma once
// The realtime event connection: one WebSocket on its own thread with its own event loop.
// Authenticates on every new connection, sends "Ping" every heartbeat interval, hands each inbound
// event to the handler for its type, and reconnects after any loss until stopped. The frames of one
// read are handled together, and what their handlers post to the UI thread goes over as one call.
//
// Threads: `start`, `stop` and `send` may be called from any thread other than the connection thread
// (in the program: the UI thread). The handlers, the status callback and the log callback run on the
// connection thread, one at a time, in the order the frames arrived.

#include "core/json_doc.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QSslConfiguration;

namespace pelch {

namespace json {
class Object;
}

class PelchWS {
public:
    // Gets the decoded event object, valid for the call only.
    using Handler = std::function<void(const json::Node&)>;
    // Event type -> handler; the first entry for a type wins.
    using Handlers = std::vector<std::pair<QString, Handler>>;

    // `log` writes one line; when empty, lines go to standard output. Nothing is opened yet. The timing
    // and the extra CA file are read here, once.
    PelchWS(QString url, QString token, Handlers handlers, std::function<void(bool)> on_status_change,
            std::function<void(const QString&)> log = {});
    // Stops (bounded like `stop`). A connection thread that is still busy in a handler keeps what it
    // needs alive by itself and ends on its own; the callbacks may still be called until it sees the stop.
    ~PelchWS();
    PelchWS(const PelchWS&) = delete;
    PelchWS& operator=(const PelchWS&) = delete;

    // Starts the connection thread. A second call does nothing: a connection is started once.
    void start();
    // Asks the connection to end and waits at most twice the stop wait. Once the connection thread has
    // seen the request no handler runs, no status is reported and no new connection is tried.
    void stop();
    // Asks the connection to end like `stop`, without waiting: `on_ended` runs once the connection
    // thread has ended (on that thread, or at once when none runs). Destroying this object first
    // cancels the call.
    void stop_async(std::function<void()> on_ended);
    // Queues one outbound message from any thread and returns at once; dropped silently while no socket
    // is open. Messages queued one after another go out in that order.
    void send(const json::Object& payload);
    // Replaces the random draw of the waits between reconnects in a row (gets the cap, returns a wait
    // in [0, cap]); tests make the sequence exact with it. Only before `start`.
    void set_reconnect_jitter(std::function<int(int cap_ms)> jitter);

private:
    class Impl;
    std::shared_ptr<Impl> d;
};

// The listener's work for one inbound frame, on the calling thread: decoded, a "Pong" dropped, handed
// to the handler of its type, or logged ("[WS] Event: {type}", "[WS] Parse error: {error}"). A frame
// that is not JSON, not an object, or whose handler throws gives one log line; nothing escapes.
void handle_event_frame(const QByteArray& payload, const PelchWS::Handlers& handlers,
                        const std::function<void(const QString&)>& log);

// The listener's work for the frames of one socket read, in order: each as handle_event_frame, and
// what their handlers post to the UI thread handed over as one call once the last is done. `go_on`,
// when given, is asked before each frame: false drops that frame and the rest, and the result is false.
bool handle_event_frames(const std::vector<QByteArray>& payloads, const PelchWS::Handlers& handlers,
                         const std::function<void(const QString&)>& log,
                         const std::function<bool()>& go_on = {});

// The event socket's TLS settings: the system's trusted authorities plus, when `ca_file` is not
// empty, the certificates in that file.
QSslConfiguration make_ssl_configuration(const QString& ca_file);

}  // namespace pelch
