/*
 * Answers HTTP requests over TLS on the loopback address and can misbehave on demand: delay,
 * stall, trickle, cut short or drop an answer. HttpServer turns encrypted sockets into
 * HttpConnection children, which own their socket and share the server's handler. In a connection,
 * readyRead feeds the parser, process() takes one request and calls the handler, and
 * write_answer() sends the result and ends in finish(), close() or a stall. busy_ holds back the
 * next request until finish() clears it; closing_ stops work for good.
 */
#include "http_server.h"

#include "http_request_parser.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTimer>

#include <utility>

namespace pelch::dev {

namespace {

QByteArray reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Status";
    }
}

bool may_have_body(int status) {
    // For 1xx, 204 and 304 write_answer() leaves out the type, length and body, since HTTP ends
    // such an answer at the blank line.
    return status >= 200 && status != 204 && status != 304;
}

// One client connection: requests are answered one at a time, in order; the next request is not
// looked at before the answer to the previous one went out (or never, after a stall).
class HttpConnection : public QObject {
public:
    HttpConnection(QSslSocket* socket, const RequestHandler& handler, QObject* parent)
        : QObject(parent), socket_(socket), handler_(handler) {
        // Taken over from the listening server, so that the socket goes when this connection does.
        socket_->setParent(this);
        connect(socket_, &QSslSocket::readyRead, this, &HttpConnection::on_ready_read);
        connect(socket_, &QSslSocket::disconnected, this, &QObject::deleteLater);
        // A socket that closed before the connects above will not signal disconnected again, so
        // the object must arrange its own end.
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            deleteLater();
            return;
        }
        // Likewise, bytes that came before the connect may have had their readyRead already.
        if (socket_->bytesAvailable() > 0) on_ready_read();
    }

private:
    void on_ready_read() {
        parser_.feed(socket_->readAll());
        process();
    }

    void process() {
        while (!busy_ && !closing_) {
            const HttpRequestParser::Result result = parser_.parse();
            if (result == HttpRequestParser::Result::NeedMore) {
                // A client that sent Expect may hold its body back until it sees this. The flag
                // limits it to once a request, though process() comes by on each readyRead.
                if (parser_.head_complete() && parser_.wants_continue() && !continue_sent_) {
                    socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
                    continue_sent_ = true;
                }
                return;
            }
            if (result == HttpRequestParser::Result::Error) {
                CannedResponse bad;
                bad.status = parser_.error_status();
                bad.content_type = "text/plain";
                bad.body = reason_phrase(bad.status) + "\n";
                // Sent without keep-alive, as the parser has lost its place in the stream.
                write_answer(bad, false, false);
                return;
            }
            const bool keep_alive = parser_.keep_alive();
            continue_sent_ = false;
            const RecordedRequest request = parser_.take();
            const bool head = request.method == "HEAD";
            // Set before the handler runs, so that a readyRead meanwhile just feeds the parser.
            busy_ = true;
            const CannedResponse answer = handler_(request);
            if (answer.delay_ms > 0) {
                QTimer::singleShot(answer.delay_ms, this, [this, answer, keep_alive, head] {
                    write_answer(answer, keep_alive, head);
                });
                return;
            }
            // If finish() has cleared busy_ by now, the loop goes on to the next buffered request.
            write_answer(answer, keep_alive, head);
        }
    }

    void write_answer(const CannedResponse& answer, bool keep_alive, bool head) {
        // partial_body outranks the two faults below: with it, close_at_once means closing after
        // the partial body, and without close_at_once the answer hangs.
        const bool partial = answer.partial_body >= 0;
        if (!partial && answer.close_at_once) return close();
        if (!partial && answer.stall) return;  // busy_ stays set: nothing more is read or answered

        const bool body_allowed = may_have_body(answer.status);
        const bool chunked = body_allowed && answer.chunked && !partial;
        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason_phrase(answer.status) + "\r\n";
        // The announced length can be set apart from the body, and a partial answer still
        // announces the whole: 1000 bytes with partial_body 100 and no content_length set says
        // 1000 and sends 100.
        if (body_allowed) {
            if (!answer.content_type.isEmpty()) out += "Content-Type: " + answer.content_type + "\r\n";
            if (chunked)
                out += "Transfer-Encoding: chunked\r\n";
            else
                out += "Content-Length: " +
                       QByteArray::number(answer.content_length >= 0 ? answer.content_length
                                                                     : answer.body.size()) +
                       "\r\n";
        }
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        if (!keep_alive) out += "Connection: close\r\n";
        out += "\r\n";
        if (chunked && !head) {
            // The body goes as one chunk with a hex size, so 26 bytes start with `1a`. An empty
            // body must skip this, as a chunk of size 0 is the end mark.
            if (!answer.body.isEmpty())
                out += QByteArray::number(answer.body.size(), 16) + "\r\n" + answer.body + "\r\n";
            out += "0\r\n\r\n";
        } else if (body_allowed && !head && !partial && answer.trickle_ms > 0) {
            socket_->write(out);
            return trickle(answer.body, 0, answer.trickle_ms, keep_alive);
        } else if (body_allowed && !head) {
            out += partial ? answer.body.left(answer.partial_body) : answer.body;
        }
        socket_->write(out);

        if (partial) {
            if (answer.close_at_once) close();
            return;  // otherwise stalls half-way
        }
        finish(keep_alive);
    }

    // The rest of the body from byte `sent` on, one byte every `every_ms`.
    void trickle(const QByteArray& body, qsizetype sent, int every_ms, bool keep_alive) {
        if (sent >= body.size()) return finish(keep_alive);
        QTimer::singleShot(every_ms, this, [this, body, sent, every_ms, keep_alive] {
            socket_->write(body.mid(sent, 1));
            trickle(body, sent + 1, every_ms, keep_alive);
        });
    }

    void finish(bool keep_alive) {
        if (!keep_alive) return close();
        busy_ = false;
        // Requests that arrived meanwhile are already buffered; no new readyRead will announce them.
        QTimer::singleShot(0, this, [this] { process(); });
    }

    void close() {
        closing_ = true;
        // Qt sends what is still queued for writing before it closes, so a cut or final answer
        // gets out; the disconnected signal then deletes this object.
        socket_->disconnectFromHost();
    }

    QSslSocket* socket_;
    // Refers to HttpServer's own handler_, so the connection must not outlive the server.
    const RequestHandler& handler_;
    HttpRequestParser parser_;
    bool busy_ = false;
    bool closing_ = false;
    bool continue_sent_ = false;
};

}  // namespace

HttpServer::HttpServer(const QSslConfiguration& tls, RequestHandler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    server_.setSslConfiguration(tls);
    connect(&server_, &QSslServer::pendingConnectionAvailable, this, &HttpServer::accept_pending);
    // A client that gives up during the handshake (an untrusted certificate) leaves its socket behind.
    connect(&server_, &QSslServer::errorOccurred, this, [](QSslSocket* s, QAbstractSocket::SocketError) {
        if (s && !s->isEncrypted()) s->deleteLater();
    });
}

HttpServer::~HttpServer() {
    // Connections go before the listening server so that no socket outlives what it refers to.
    const QObjectList connections = children();
    qDeleteAll(connections);
}

bool HttpServer::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

void HttpServer::accept_pending() {
    // One signal may stand for several sockets. A new connection has this server as parent and
    // deletes itself on disconnect.
    while (server_.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_.nextPendingConnection());
        if (socket) new HttpConnection(socket, handler_, this);
    }
}

}  // namespace pelch::dev
