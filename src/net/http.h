#pragma once
// The one HTTP exchange of the program (libcurl, blocking). Certificates are always verified against
// the system's authorities plus the build's extra CA file.

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pelch::net {

// Header name and value, in the order they are sent.
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpResponse;

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    Headers headers;
    QByteArray body;     // sent when non-empty, or always for POST/PUT/PATCH
    int timeout_s = 10;  // bounds the connection attempt and each wait for data, not the whole exchange
    // When set, the final answer's body (whatever its status) is streamed to it instead of being
    // collected; returning false aborts the exchange (HttpError), an exception from it passes through.
    std::function<bool(const char* data, size_t size)> sink;
    // When set, called once with the final answer's status and headers (no body), before any of its
    // body reaches `sink`; returning false aborts the exchange as `sink` does.
    std::function<bool(const HttpResponse& head)> on_head;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // of the final answer after redirects; names as the server sent them
    QByteArray body;

    QByteArray header(const QByteArray& name) const;  // case-insensitive, first match, empty if none
};

// A failed exchange (no connection, time-out, TLS failure); what() carries the platform's description.
class HttpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Redirects are followed: 303, and 301/302 after a POST, continue as a bodiless GET; the others repeat
// the request. Only GET, POST, PUT, PATCH and DELETE are known; no header is added beyond the request's
// own and the library's host, accept and length.
HttpResponse http_exchange(const HttpRequest& request);

}  // namespace pelch::net
