#pragma once
// The one HTTP exchange of the program (libcurl, blocking). Certificates are always verified against
// the system's authorities plus the build's extra CA file.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pelch::net {

// Header name and value, in the order they are sent.
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

struct HttpResponse;

// A request body read as it goes out (an upload streamed from disk) instead of held in memory.
struct BodySource {
    qint64 size = 0;  // announced as the Content-Length; exactly this many bytes must come
    // Back to the first byte; called before every sending (a redirect that repeats the request).
    std::function<bool()> rewind;
    // Fills at most `max` bytes and gives how many; an exception aborts the exchange and passes through.
    std::function<qint64(char* to, qint64 max)> read;
};

// Where a redirect may lead. Whichever is chosen, a redirect is followed only to https://, and a request
// body is sent again only to the origin the request was first sent to.
enum class Redirects {
    same_origin,  // the service's own answers (REST, login): another host's answer is never taken
    any_origin,   // files (emoji, attachments, updates), which a file server may hand to another host
};

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    Headers headers;
    QByteArray body;  // sent when non-empty, or always for POST/PUT/PATCH
    // When set, the body comes from here instead of `body`.
    std::optional<BodySource> body_source;
    int timeout_s = 10;  // bounds the connection attempt and each wait for data, not the whole exchange
    // Whether the whole exchange is also bounded (by Timing::http_whole_cap_s, far beyond timeout_s).
    // Off for a transfer that may take as long as the link needs while data keeps coming.
    bool whole_cap = true;
    // When set, the final answer's body (whatever its status) is streamed to it instead of being
    // collected (a collected body larger than the answer limit of the size settings is a failure); returning
    // false aborts the exchange (HttpError), an exception from it passes through.
    std::function<bool(const char* data, size_t size)> sink;
    // When set, called once with the final answer's status and headers (no body), before any of its
    // body reaches `sink`; returning false aborts the exchange as `sink` does.
    std::function<bool(const HttpResponse& head)> on_head;
    Redirects redirects = Redirects::same_origin;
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
// the request. A redirect that `HttpRequest::redirects` or the https rule refuses is an HttpError. Only GET,
// POST, PUT, PATCH and DELETE are known; no header is added beyond the request's own and the library's host,
// accept and length.
HttpResponse http_exchange(const HttpRequest& request);

// The calling thread never waits on an exchange from now on (the event connection's thread): debug
// builds stop in http_exchange when it tries.
void forbid_exchanges_on_this_thread();

}  // namespace pelch::net
