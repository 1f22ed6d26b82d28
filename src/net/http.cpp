#include "net/http.h"

#include "core/log_text.h"
#include "core/settings.h"

#include <QList>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace pelch::net {

namespace {

// A redirect loop ends as a failure instead of running until the whole-exchange cap.
constexpr long kMaxRedirects = 30;

using Clock = std::chrono::steady_clock;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (rc != CURLE_OK)
            throw HttpError(std::string("HTTP client initialisation failed: ") + curl_easy_strerror(rc));
    });
}

struct CurlHandle {
    CURL* h = curl_easy_init();
    ~CurlHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

// The multi interface only so that the progress callback runs several times a second while nothing
// arrives (the easy interface calls it about once a second); the handle's connections live here.
struct CurlMulti {
    CURLM* m = curl_multi_init();
    ~CurlMulti() {
        if (m) curl_multi_cleanup(m);
    }
};

constexpr int kPollMs = 100;

// Runs one transfer to its end, like curl_easy_perform.
CURLcode run(CURLM* m, CURL* h) {
    if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(m, &running);
        if (mc == CURLM_OK && running) mc = curl_multi_poll(m, nullptr, 0, kPollMs, nullptr);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(m, h);
            throw HttpError(curl_multi_strerror(mc));
        }
        if (!running) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
            break;
        }
    }
    curl_multi_remove_handle(m, h);
    return result;
}

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool append(const QByteArray& line) {
        curl_slist* next = curl_slist_append(list, line.constData());
        if (!next) return false;
        list = next;
        return true;
    }
};

// Everything the callbacks share for one request of an exchange.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse response;
    long current_status = 0;        // of the answer whose headers are being read
    std::exception_ptr sink_error;  // from `sink`, `on_head` or the body source
    bool head_delivered = false;
    qint64 max_collected = 0;  // of a body that is kept in memory
    bool too_large = false;

    std::string ca_bundle;
    std::string ca_error;  // set when the extra CA file could not be loaded

    // Idle detection: the last time any byte moved, and the counters seen then.
    bool connected = false;
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_dl = -1;
    curl_off_t last_ul = -1;
    bool idle_timed_out = false;
};

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * nmemb;
    // The body of a redirect that will be followed is nobody's business.
    if (is_redirect_status(t->current_status) && !t->response.header("Location").isEmpty()) return n;
    if (!t->request->sink) {
        if (t->response.body.size() + static_cast<qint64>(n) > t->max_collected) {
            t->too_large = true;
            return 0;
        }
        t->response.body.append(data, static_cast<qsizetype>(n));
        return n;
    }
    try {
        return t->request->sink(data, n) ? n : 0;
    } catch (...) {
        // Never let an exception cross the C library; it is rethrown once the transfer has ended.
        t->sink_error = std::current_exception();
        return 0;
    }
}

size_t on_read_body(char* to, size_t size, size_t nitems, void* user) {
    auto* t = static_cast<Transfer*>(user);
    try {
        const qint64 n = t->request->body_source->read(to, static_cast<qint64>(size * nitems));
        if (n >= 0) return static_cast<size_t>(n);
        throw HttpError("the request body could not be read");
    } catch (...) {
        t->sink_error = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// The library rewinds a body when it has to send it again on a new connection.
int on_seek_body(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    try {
        const auto& rewind = t->request->body_source->rewind;
        return rewind && rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    } catch (...) {
        return CURL_SEEKFUNC_FAIL;
    }
}

// The blank line after an answer's headers: the final answer's head goes to `on_head`. False aborts.
bool end_of_head(Transfer* t) {
    const long status = t->current_status;
    const bool interim = status < 200;
    const bool followed = is_redirect_status(status) && !t->response.header("Location").isEmpty();
    if (interim || followed || t->head_delivered || !t->request->on_head) return true;
    t->head_delivered = true;
    HttpResponse head;
    head.status = status;
    head.headers = t->response.headers;
    try {
        return t->request->on_head(head);
    } catch (...) {
        t->sink_error = std::current_exception();
        return false;
    }
}

size_t on_header(char* data, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * nmemb;
    QByteArray line(data, static_cast<qsizetype>(n));
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) return end_of_head(t) ? n : 0;
    if (line.startsWith("HTTP/")) {
        // A new answer begins (after an interim 1xx): only the final one's headers count.
        t->response.headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        t->current_status = parts.size() > 1 ? parts[1].toLong() : 0;
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) t->response.headers.emplace_back(line.left(colon), line.mid(colon + 1).trimmed());
    return n;
}

// Called once a connection is ready, before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const Clock::time_point now = Clock::now();
    if (dlnow != t->last_dl || ulnow != t->last_ul) {
        t->last_dl = dlnow;
        t->last_ul = ulnow;
        t->last_activity = now;
        return 0;
    }
    // Before the connection is ready the connect time-out is in charge.
    if (!t->connected) return 0;
    if (now - t->last_activity >= std::chrono::seconds(t->request->timeout_s)) {
        t->idle_timed_out = true;
        return 1;
    }
    return 0;
}

// Adds the extra CA file to the store that already holds the system's authorities.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    auto* t = static_cast<Transfer*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (!store || X509_STORE_load_file(store, t->ca_bundle.c_str()) != 1) {
        const unsigned long err = ERR_get_error();
        char buf[256] = {};
        if (err) ERR_error_string_n(err, buf, sizeof buf);
        ERR_clear_error();
        t->ca_error =
            "cannot load the CA file " + t->ca_bundle + (err ? std::string(": ") + buf : std::string());
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

#ifndef _WIN32
// The library reads its default bundle of the system's authorities in full for every request (well
// over a hundred certificates parsed, tens of milliseconds), while its default folder of the same
// authorities, one file per certificate under its hash, is only looked into for the issuer a chain
// needs. The bundle is left out when that folder is there; it then trusts the same authorities.
bool system_ca_dir_only() {
    static const bool dir_only = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info || info->age < CURLVERSION_SEVENTH || !info->capath || !info->capath[0]) return false;
        struct stat st {};
        return ::stat(info->capath, &st) == 0 && S_ISDIR(st.st_mode);
    }();
    return dir_only;
}
#endif

bool method_is_known(const QByteArray& m) {
    return m == "GET" || m == "POST" || m == "PUT" || m == "PATCH" || m == "DELETE";
}

// A body goes out when there is one; POST, PUT and PATCH always announce theirs, even when empty.
bool sends_body(const HttpRequest& request, const QByteArray& method, const QByteArray& body) {
    return request.body_source || !body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH";
}

bool has_header(const Headers& headers, const QByteArray& name) {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

struct Hop {
    HttpResponse response;
    QByteArray redirect_url;  // empty: this answer is the final one
};

// One request and its answer, on a handle that may keep its connection from the previous hop.
Hop perform(CURLM* m, CURL* h, const HttpRequest& request, const QByteArray& method, const QByteArray& url,
            const QByteArray& body, bool with_body) {
    curl_easy_reset(h);
    Transfer t;
    t.request = &request;
    t.max_collected = size_limits().answer_bytes;
    t.ca_bundle = endpoints().ca_bundle.toStdString();
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed by the loop of http_exchange, which holds to this too; should the library
    // ever follow one itself, it may not leave TLS either.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // identifiers go into paths verbatim
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
    if (system_ca_dir_only()) curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
#endif
    if (!t.ca_bundle.empty()) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
    }

    const long timeout = request.timeout_s > 0 ? request.timeout_s : 1;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(h, CURLOPT_TIMEOUT,
                     request.whole_cap ? static_cast<long>(timing().http_whole_cap_s) : 0L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);

    if (method == "GET" && !with_body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.constData());
        if (with_body && request.body_source) {
            const BodySource& source = *request.body_source;
            if (source.rewind && !source.rewind()) throw HttpError("the request body could not be read");
            curl_easy_setopt(h, CURLOPT_POST, 1L);
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.size));
            curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read_body);
            curl_easy_setopt(h, CURLOPT_READDATA, &t);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek_body);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
        } else if (with_body) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        }
    }

    CurlList headers;
    // The handle outlives this hop; it must not keep pointers to what dies here.
    struct ResetOnExit {
        CURL* h;
        ~ResetOnExit() { curl_easy_reset(h); }
    } reset_on_exit{h};
    bool headers_ok = true;
    for (const auto& [name, value] : request.headers)
        headers_ok = headers_ok && headers.append(value.isEmpty() ? name + ";" : name + ": " + value);
    // No 100-continue round trip, and no form content type of the library's own for a bare body.
    headers_ok = headers_ok && headers.append("Expect:");
    if (with_body && !has_header(request.headers, "Content-Type"))
        headers_ok = headers_ok && headers.append("Content-Type:");
    if (!headers_ok) throw HttpError("out of memory while building the request headers");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);

    const CURLcode rc = run(m, h);
    if (t.sink_error) std::rethrow_exception(t.sink_error);
    if (rc != CURLE_OK) {
        if (t.too_large)
            throw HttpError("the answer is larger than " + std::to_string(t.max_collected) + " bytes");
        if (t.idle_timed_out)
            throw HttpError(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) + ": no data for " +
                            std::to_string(timeout) + " s");
        if (!t.ca_error.empty()) throw HttpError(t.ca_error);
        throw HttpError(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }

    Hop hop;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
    if (is_redirect_status(t.response.status)) {
        char* next = nullptr;  // the Location header resolved against this request's URL
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) hop.redirect_url = next;
    }
    hop.response = std::move(t.response);
    return hop;
}

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

namespace {

// Scheme, host and port: what decides whether a redirect leaves the service it was sent to.
QString origin_of(const QByteArray& url) {
    const QUrl u(QString::fromUtf8(url));
    const QString scheme = u.scheme().toLower();
    return scheme + "://" + u.host().toLower() + ':' + QString::number(u.port(scheme == "http" ? 80 : 443));
}

// The session token (and any other credential) goes only to the origin it was meant for.
void drop_credentials(Headers& headers) {
    std::erase_if(headers, [](const auto& header) {
        const QByteArray& name = header.first;
        return name.compare("X-Session-Token", Qt::CaseInsensitive) == 0 ||
               name.compare("Authorization", Qt::CaseInsensitive) == 0 ||
               name.compare("Cookie", Qt::CaseInsensitive) == 0;
    });
}

}  // namespace

namespace {
thread_local bool exchanges_forbidden = false;
}  // namespace

void forbid_exchanges_on_this_thread() {
    exchanges_forbidden = true;
}

HttpResponse http_exchange(const HttpRequest& request) {
    // Exchanges go through the request runner; a thread that handles events must not wait on one.
    Q_ASSERT_X(!exchanges_forbidden, "http_exchange", "an exchange on a thread that must not wait for one");
    if (!method_is_known(request.method))
        throw HttpError("unsupported HTTP method: " + request.method.toStdString());
    global_init_once();
    for (const auto& [name, value] : request.headers)
        if (name.compare("X-Session-Token", Qt::CaseInsensitive) == 0)
            remember_secret(QString::fromUtf8(value));

    CurlHandle curl;
    CurlMulti multi;
    if (!curl.h || !multi.m) throw HttpError("cannot create an HTTP transfer");

    // Redirects are followed here rather than by the library, whose handling keeps a custom method
    // (PUT, PATCH, DELETE) but drops its body. The rule is the browsers': 303, and 301/302 after a POST,
    // continue as a bodiless GET; every other redirect repeats the request as it was.
    HttpRequest current = request;
    QByteArray method = request.method;
    QByteArray url = request.url.toUtf8();
    QByteArray body = request.body;
    bool with_body = sends_body(request, method, body);
    const QString first_origin = origin_of(url);
    for (int hops = 0;; ++hops) {
        Hop hop = perform(multi.m, curl.h, current, method, url, body, with_body);
        if (hop.redirect_url.isEmpty()) return std::move(hop.response);
        if (hops == kMaxRedirects) throw HttpError("Number of redirects hit maximum amount");
        const long status = hop.response.status;
        if ((status == 303 && method != "GET") || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            current.body_source.reset();
            with_body = false;
        }
        // Nothing of a request, nor the answer taken as its own, may travel in the clear; and what the
        // user wrote (a password, a message) goes only where it was addressed.
        if (QUrl(QString::fromUtf8(hop.redirect_url)).scheme().compare("https", Qt::CaseInsensitive) != 0)
            throw HttpError("redirect refused: it leaves https");
        url = hop.redirect_url;
        if (origin_of(url) != first_origin) {
            if (request.redirects == Redirects::same_origin)
                throw HttpError("redirect refused: it leads to another origin");
            if (with_body)
                throw HttpError("redirect refused: the request body is not sent to another origin");
            drop_credentials(current.headers);
        }
    }
}

}  // namespace pelch::net
