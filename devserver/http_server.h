#pragma once
// A raw HTTP/1.1 server over TLS. Each complete request goes to one handler, whose answer may also
// misbehave on purpose (delay, stall, close without answer, half a body).

#include "dev_server.h"

#include <QObject>
#include <QSslConfiguration>
#include <QSslServer>

#include <functional>

namespace pelch::dev {

using RequestHandler = std::function<CannedResponse(const RecordedRequest&)>;

class HttpServer : public QObject {
public:
    HttpServer(const QSslConfiguration& tls, RequestHandler handler, QObject* parent = nullptr);
    ~HttpServer() override;

    bool listen(quint16 port);  // on 127.0.0.1; 0 = any free port
    quint16 port() const { return server_.serverPort(); }
    QString error_string() const { return server_.errorString(); }

private:
    void accept_pending();

    QSslServer server_;
    RequestHandler handler_;
};

}  // namespace pelch::dev
