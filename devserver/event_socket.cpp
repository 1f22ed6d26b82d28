/*
 * Accepts TLS connections on localhost, looks at each opening HTTP request before the WebSocket
 * code does, and either refuses it or passes it on. A connection moves from accept_pending() to
 * inspect_opening(), and from there through ws_server_ to adopt_upgraded(), which puts it in
 * sockets_; forget() takes it out again. The send and close methods work on that list, and the
 * hooks carry frames, counts and log lines to the owner.
 */
#include "event_socket.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace pelch::dev {

namespace {

constexpr qsizetype kMaxOpeningBytes = 16 * 1024;

void refuse(QSslSocket* socket, const QByteArray& status) {
    const QByteArray body = status + "\n";
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    // Closes only once the answer above has been written out; abort() would drop it.
    socket->disconnectFromHost();
}

}  // namespace

EventSocketServer::EventSocketServer(const QSslConfiguration& tls, EventSocketHooks hooks, QObject* parent)
    : QObject(parent),
      tcp_(new QSslServer(this)),
      // TLS is done by tcp_; the WebSocket server only sees the decrypted opening request.
      ws_server_(
          new QWebSocketServer(QStringLiteral("pelch-devserver"), QWebSocketServer::NonSecureMode, this)),
      hooks_(std::move(hooks)) {
    tcp_->setSslConfiguration(tls);
    connect(tcp_, &QSslServer::pendingConnectionAvailable, this, &EventSocketServer::accept_pending);
    connect(tcp_, &QSslServer::errorOccurred, this, [](QSslSocket* s, QAbstractSocket::SocketError) {
        // A connection that fails before it is encrypted does not reach accept_pending(), whose
        // handlers would delete it.
        if (s && !s->isEncrypted()) s->deleteLater();
    });
    connect(ws_server_, &QWebSocketServer::newConnection, this, &EventSocketServer::adopt_upgraded);
}

EventSocketServer::~EventSocketServer() {
    // The WebSockets refer to TCP sockets that the listening server owns: they go first.
    const QList<QWebSocket*> sockets = std::exchange(sockets_, {});
    for (QWebSocket* ws : sockets) {
        // Comes before abort(), whose disconnected signal would otherwise call forget() and the
        // hooks during destruction.
        disconnect(ws, nullptr, this, nullptr);
        ws->abort();
        delete ws;
    }
    delete ws_server_;
    delete tcp_;
}

bool EventSocketServer::listen(quint16 port) {
    return tcp_->listen(QHostAddress::LocalHost, port);
}

void EventSocketServer::log(const QString& line) const {
    if (hooks_.log) hooks_.log(line);
}

void EventSocketServer::accept_pending() {
    while (tcp_->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(tcp_->nextPendingConnection());
        if (!socket) continue;
        // The watch carries this stage's connections; deleting it ends the stage.
        auto* watch = new QObject(socket);
        connect(socket, &QSslSocket::readyRead, watch,
                [this, socket, watch] { inspect_opening(socket, watch); });
        connect(socket, &QSslSocket::disconnected, watch, [socket] { socket->deleteLater(); });
        // The opening may have arrived before readyRead was connected, and then no further signal
        // need come for it.
        if (socket->bytesAvailable() > 0) inspect_opening(socket, watch);
    }
}

void EventSocketServer::inspect_opening(QSslSocket* socket, QObject* watch) {
    // peek() leaves the bytes in place, so a request that arrives in pieces is seen from its start
    // each time.
    const QByteArray head = socket->peek(socket->bytesAvailable());
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        // The headers have not ended yet: wait for more, but give up beyond 16384 bytes.
        if (head.size() > kMaxOpeningBytes) socket->abort();
        return;
    }
    // Ends both handlers of this stage, so later bytes are not inspected again. The deleteLater()
    // handler goes with it, which is why each refusal below connects its own.
    delete watch;
    const QByteArray request_line = head.left(head.indexOf("\r\n"));
    const QList<QByteArray> parts = request_line.split(' ');
    // "GET /events?version=1&format=json HTTP/1.1" gives the path "/events"; a line without a
    // second word gives an empty path and so a 404.
    const QByteArray target = parts.value(1);
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));

    // Asked once per opening and before the path check, because a true answer uses up one refusal.
    if (hooks_.refuse_handshake && hooks_.refuse_handshake()) {
        log("wss " + QString::fromUtf8(target) + " -> refused (503)");
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        return refuse(socket, "503 Service Unavailable");
    }
    if (path != kPath) {
        log("wss " + QString::fromUtf8(target) + " -> 404");
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        return refuse(socket, "404 Not Found");
    }
    // The WebSocket server reads the opening request itself (it is still in the socket's buffer).
    ws_server_->handleConnection(socket);
}

void EventSocketServer::adopt_upgraded() {
    while (ws_server_->hasPendingConnections()) {
        QWebSocket* ws = ws_server_->nextPendingConnection();
        if (!ws) continue;
        ws->setParent(this);
        sockets_.append(ws);
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) {
            if (!hooks_.on_frame) return;
            if (const std::optional<QByteArray> answer = hooks_.on_frame(text.toUtf8()))
                ws->sendTextMessage(QString::fromUtf8(*answer));
        });
        connect(ws, &QWebSocket::disconnected, this, [this, ws] { forget(ws); });
        log(QString("wss open (%1 open)").arg(sockets_.size()));
        if (hooks_.on_open_count) hooks_.on_open_count(static_cast<int>(sockets_.size()));
    }
}

void EventSocketServer::forget(QWebSocket* ws) {
    // A socket that is no longer listed is ignored, so its closing is reported once. It is deleted
    // later because this runs inside the socket's own signal.
    if (!sockets_.removeOne(ws)) return;
    ws->deleteLater();
    log(QString("wss closed (%1 open)").arg(sockets_.size()));
    if (hooks_.on_open_count) hooks_.on_open_count(static_cast<int>(sockets_.size()));
}

void EventSocketServer::send_to_all(const QByteArray& text) {
    const QString message = QString::fromUtf8(text);
    for (QWebSocket* ws : std::as_const(sockets_)) ws->sendTextMessage(message);
}

void EventSocketServer::send_binary_to_all(const QByteArray& data) {
    for (QWebSocket* ws : std::as_const(sockets_)) ws->sendBinaryMessage(data);
}

void EventSocketServer::abort_all() {
    // A copy, because abort() can emit disconnected at once, and forget() would then change
    // sockets_ during the loop.
    const QList<QWebSocket*> sockets = sockets_;
    for (QWebSocket* ws : sockets) ws->abort();
}

void EventSocketServer::close_all() {
    // Copied for the same reason; each socket leaves sockets_ through forget() once it has
    // disconnected.
    const QList<QWebSocket*> sockets = sockets_;
    for (QWebSocket* ws : sockets) ws->close(QWebSocketProtocol::CloseCodeNormal);
}

}  // namespace pelch::dev
