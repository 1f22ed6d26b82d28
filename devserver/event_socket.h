#pragma once
// The WSS event socket: TLS connections whose opening request is checked here (path, refusals) and
// then handed to a QWebSocketServer for the upgrade. Never sends WebSocket pings of its own.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>

#include <functional>
#include <optional>

class QSslSocket;
class QWebSocket;
class QWebSocketServer;

namespace pelch::dev {

struct EventSocketHooks {
    // An inbound text frame; what it gives back is sent to the same socket as a text frame.
    std::function<std::optional<QByteArray>(const QByteArray& frame)> on_frame;
    std::function<void(int open)> on_open_count;
    std::function<bool()> refuse_handshake;  // asked once per opening
    std::function<void(const QString&)> log;
};

class EventSocketServer : public QObject {
public:
    static constexpr const char* kPath = "/events";

    EventSocketServer(const QSslConfiguration& tls, EventSocketHooks hooks, QObject* parent = nullptr);
    ~EventSocketServer() override;

    bool listen(quint16 port);  // on 127.0.0.1; 0 = any free port
    quint16 port() const { return tcp_->serverPort(); }
    QString error_string() const { return tcp_->errorString(); }

    void send_to_all(const QByteArray& text);
    void send_binary_to_all(const QByteArray& data);
    void abort_all();  // TCP dropped, no close frame
    void close_all();  // close frame 1000

private:
    void accept_pending();
    void inspect_opening(QSslSocket* socket, QObject* watch);
    void adopt_upgraded();
    void forget(QWebSocket* ws);
    void log(const QString& line) const;

    QSslServer* tcp_;
    QWebSocketServer* ws_server_;
    EventSocketHooks hooks_;
    QList<QWebSocket*> sockets_;
};

}  // namespace pelch::dev
