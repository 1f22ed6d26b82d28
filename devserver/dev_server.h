#pragma once
// A local stand-in for the chat service: HTTPS REST routes and a WSS event socket on 127.0.0.1,
// a small in-memory world, and a record of every request and inbound frame, byte for byte.
//
// It runs on its own thread with its own event loop, so that client code may make blocking requests
// from the test's thread. Every public method is thread-safe.

#include "core/settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pelch::dev {

struct RecordedRequest {
    QByteArray method;  // "POST"
    QByteArray target;  // path with query, exactly as sent: "/api/channels/c1/messages?limit=10"
    QList<std::pair<QByteArray, QByteArray>> headers;  // as received, in order
    QByteArray body;                                   // exactly as received (a chunked body de-chunked)
    QByteArray header(const QByteArray& name) const;   // case-insensitive; empty when absent
    bool has_header(const QByteArray& name) const;
    QByteArray path() const;  // target without its query
};

// A canned answer that replaces a route's own.
struct CannedResponse {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/json";
    int delay_ms = 0;                                  // wait before answering
    bool stall = false;                                // accept the request and never answer (time-out tests)
    bool close_at_once = false;                        // close the connection without any answer
    QList<std::pair<QByteArray, QByteArray>> headers;  // extra answer headers (Location, ...)
    // >= 0: announce the whole body but send only its first n bytes, then stall (or close, with
    // close_at_once). For idle time-outs and broken transfers of downloads.
    int partial_body = -1;
    // Send the body as one chunk of a chunked transfer: no Content-Length is announced.
    bool chunked = false;
    // >= 0: announce this Content-Length whatever the body's size (a wrong length).
    qint64 content_length = -1;
    // > 0: the body goes out one byte at a time, one every trickle_ms (a slow link that keeps going).
    int trickle_ms = 0;
};

// The certificates that the build made for the devserver (its folder; Options' default).
QString default_cert_dir();

struct Options {
    QString cert_dir;             // holds ca.pem, server.pem/.key, untrusted.pem/.key and the others below
    quint16 https_port = 0;       // 0 = any free port
    quint16 wss_port = 0;         // 0 = any free port
    bool untrusted_cert = false;  // serve the self-signed certificate that no client trusts
    // When set, the certificate served instead: the base name of a .pem/.key pair in cert_dir
    // ("other-ca", "expired", "other-host" for the refusal tests).
    QString cert_name;
    bool demo_bot = false;  // a bot that talks, reacts and types now and then (the demo)
    int history_delay_ms = 0;
    int older_history = 320;  // messages of the general channel's history before the hand-written ones  //
                              // every answer of a channel's history route comes this much later
    // One line per request and per socket event (the program sets it); nothing is logged when empty.
    // Called on the server's thread.
    std::function<void(const QString&)> log;
};

// The fixed demo account of the world.
inline constexpr const char* kDemoEmail = "demo@pelch.example";
inline constexpr const char* kDemoPassword = "demo";
// Every session token the devserver issues, and the passwords of the secrets tests, carry this marker:
// the test command searches the whole suite's output for it, so a secret that reaches a log line or an
// error text fails the run.
inline constexpr const char* kSecretMarker = "PLCH-SECRET";
inline constexpr const char* kDemoToken = "demo-session-PLCH-SECRET";
inline constexpr const char* kDemoUserId = "UDEMO";
inline constexpr const char* kDemoUsername = "demo";
inline constexpr const char* kBotUserId = "UBOT";
// The first text channel of the first server: the one a fresh client selects; it holds the history.
inline constexpr const char* kGeneralChannelId = "CGENERAL";

class DevServer {
public:
    explicit DevServer(Options options);
    ~DevServer();  // stops
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    bool start();  // returns once both listeners are up (false on failure)
    void stop();

    quint16 https_port() const;
    quint16 wss_port() const;
    QString origin() const;  // "https://127.0.0.1:{port}"
    // Client settings pointing here: WEB_ORIGIN = origin, API_BASE = origin + "/api",
    // POST_API_BASE = origin + "/post", AUTH_API_BASE = origin + "/auth-api", CDN_BASE = origin + "/cdn",
    // WS_URL = "wss://127.0.0.1:{wss_port}/events?version=1&format=json", CA bundle = cert_dir + "/ca.pem".
    Endpoints endpoints() const;

    // --- Requests -------------------------------------------------------------------------------
    QList<RecordedRequest> requests() const;
    void clear_requests();
    // Waits until at least `n` requests were recorded since the last clear.
    // All wait_* calls process the caller's events while they wait when called on the application's
    // main thread (as QTRY_VERIFY does), so that work queued to the UI thread still runs.
    bool wait_for_requests(int n, int timeout_ms = 5000) const;

    // The next `times` requests (-1 = all) whose method matches (empty = any method) and whose path
    // (without query) matches `path_regex` (anchored) get `response` instead of the route's own answer.
    // When several overrides match, the one set first is used until its uses run out, so that a
    // sequence of one-time overrides answers successive requests in order. Overridden requests are
    // recorded all the same and do not change the world.
    void set_override(const QByteArray& method, const QString& path_regex, CannedResponse response,
                      int times = -1);
    void clear_overrides();
    // The route's own answers to requests that match as above come `delay_ms` later (0: at once again),
    // so that the world's real content can be held back; overrides keep their own delay.
    void delay_answers(const QByteArray& method, const QString& path_regex, int delay_ms);

    // --- World ----------------------------------------------------------------------------------
    // The Ready event the server sends for a valid "Authenticate" (tests may replace it).
    QJsonObject ready_event() const;
    void set_ready_event(const QJsonObject& ready);
    // Adds a message to a channel's history (as the REST routes and "Message" events show it).
    void add_message(const QString& channel_id, const QJsonObject& message);
    // Accepted by "Authenticate" and X-Session-Token, as the demo user's.
    void add_token(const QString& token);
    // The messages a channel holds now, oldest first (what the routes have stored, edited, deleted).
    QList<QJsonObject> channel_messages(const QString& channel_id) const;

    // --- Update server ----------------------------------------------------------------------------
    // Serves `content` as "/updates/{name}" (version.txt, update.txt, pelch_client, pelch_client.sig,
    // ...). Nothing is served there until a file is set.
    void set_update_file(const QString& name, const QByteArray& content);
    void remove_update_file(const QString& name);

    // --- Event socket -----------------------------------------------------------------------------
    int open_socket_count() const;
    bool wait_for_sockets(int n, int timeout_ms = 5000) const;  // at least n open
    void push_frame(const QByteArray& text);  // to every open socket, as a text frame (UTF-8 text), as given
    // Text frames written together, so that a small burst reaches the client in one read.
    void push_frames(const QList<QByteArray>& texts);
    void push_binary_frame(const QByteArray& data);  // to every open socket, any bytes
    void refuse_next_handshakes(int n);              // answer the next n openings with HTTP 503
    void close_sockets_abruptly();                   // drop the TCP connections without a close frame
    void close_sockets_normally();                   // close frame with code 1000
    QList<QByteArray> inbound_frames() const;        // every text frame received, in order, byte for byte
    void clear_inbound_frames();
    // Waits until some inbound frame satisfies `pred`; gives the first that does.
    std::optional<QByteArray> wait_for_frame(const std::function<bool(const QByteArray&)>& pred,
                                             int timeout_ms = 5000) const;

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace pelch::dev
