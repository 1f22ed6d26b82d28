/*
 * Turns each chat operation into a single HTTP request and judges the answer by its status code.
 * An operation builds its URL from `endpoints()`, writes its JSON body if it has one, and passes
 * both to `exchange`, which returns a result still marked as not ok. The operation then applies
 * its own success test, and the caller decodes the body through `json()` or `document()` or logs
 * it through `describe()`. Login also looks into the answer before it sets `ok`. Apart from login,
 * the callers supply the headers.
 */
#include "net/rest_api.h"

#include "core/json_read.h"
#include "core/log_text.h"
#include "core/settings.h"

#include <QUrl>

namespace pelch::rest {

QString channel_messages_url(const QString& channel_id) {
    // New messages use `post_api_base`, while `message_url` and the reads build on `api_base`, so
    // the two bases can differ.
    return endpoints().post_api_base + QStringLiteral("/channels/") + channel_id +
           QStringLiteral("/messages");
}

namespace {

constexpr int kRestTimeoutS = 10;
// The name under which a login's new session appears in the account's session list.
constexpr const char* kFriendlyName = "Pelchy";

// Leaves `ok` false: each operation must set it after the call, since the accepted statuses
// differ. An exception from `http_exchange` passes through, so the caller then gets no result at
// all.
RestResult exchange(const QByteArray& method, const QString& url, const Headers& headers,
                    const QByteArray& body = {}) {
    net::HttpRequest req;
    req.method = method;
    req.url = url;
    req.headers = headers;
    req.body = body;
    req.timeout_s = kRestTimeoutS;
    RestResult r;
    r.response = net::http_exchange(req);
    return r;
}

QString message_url(const QString& channel_id, const QString& message_id) {
    return endpoints().api_base + "/channels/" + channel_id + "/messages/" + message_id;
}

bool status_is(const RestResult& r, long status) {
    return r.response.status == status;
}

}  // namespace

QJsonObject RestResult::json() const {
    return json::parse_object(response.body);
}

std::shared_ptr<const json::Document> RestResult::document() const {
    std::shared_ptr<const json::Document> doc = json::parse_document(response.body);
    // Without this check a body such as [] could come back as a document, though callers rely on
    // an object at the root.
    if (!doc->root().is_object()) throw json::JsonError("JSON value is not an object");
    return doc;
}

QString RestResult::describe() const {
    return QString::number(response.status) + ' ' + net_text(QString::fromUtf8(response.body));
}

json::Object message_body(const QString& content, const QStringList& attachment_ids,
                          const QString& reply_to_id) {
    json::Array attachments;
    for (const QString& id : attachment_ids) attachments.add(id);
    json::Object body;
    body.add("content", content).add("attachments", std::move(attachments));
    // The `replies` key is left out when there is no reply, while `attachments` is written even
    // when empty. Content "hi" with no attachments and reply id "m7" gives
    // {"content":"hi","attachments":[],"replies":[{"id":"m7","mention":true}]}.
    if (!reply_to_id.isEmpty())
        body.add("replies", json::Array{json::Object().add("id", reply_to_id).add("mention", true)});
    return body;
}

// Works on the UTF-8 bytes, so one character can become several escapes: U+1F44D becomes
// %F0%9F%91%8D, and ":" becomes %3A.
QString encode_reaction_emoji(const QString& emoji) {
    // The unreserved characters stay as they are, and so does "/".
    return QString::fromLatin1(QUrl::toPercentEncoding(emoji, "/"));
}

RestResult login(const QString& email, const QString& password) {
    // A service that echoes the login in an answer or an error must not bring it into the log.
    remember_secret(password);
    // Login takes no headers from its caller and builds its own.
    const Headers headers{{"Content-Type", "application/json"}, {"Origin", endpoints().web_origin.toUtf8()}};
    const json::Object body =
        json::Object().add("email", email).add("password", password).add("friendly_name", kFriendlyName);
    RestResult r =
        exchange("POST", endpoints().auth_api_base + "/auth/session/login", headers, json::write(body));
    // The answer is read whatever the status: a failed login explains itself in `error`.
    try {
        // Throws when the body is not a JSON object; the handler below turns that into a failed
        // login, and the raw response stays in the result. A failed exchange happens before this
        // block and still reaches the caller as an exception.
        const QJsonObject answer = r.json();
        const QJsonValue token = answer.value("token");
        r.ok = status_is(r, 200) && token.isString() && !token.toString().isEmpty();
        // Registered only after the test above, so an empty or non-text token is not remembered.
        if (r.ok) remember_secret(token.toString());
    } catch (const json::JsonError&) {
        r.ok = false;
    }
    return r;
}

RestResult send_message(const QString& api_url, const Headers& headers, const json::Object& body) {
    RestResult r = exchange("POST", api_url, headers, json::write(body));
    r.ok = status_is(r, 200);
    return r;
}

RestResult edit_message(const QString& channel_id, const QString& message_id, const Headers& headers,
                        const json::Object& body) {
    RestResult r = exchange("PATCH", message_url(channel_id, message_id), headers, json::write(body));
    r.ok = status_is(r, 200);
    return r;
}

RestResult delete_message(const QString& channel_id, const QString& message_id, const Headers& headers) {
    RestResult r = exchange("DELETE", message_url(channel_id, message_id), headers);
    // 204 means success without a body, so a caller must not expect JSON from a successful delete.
    r.ok = status_is(r, 200) || status_is(r, 204);
    return r;
}

void add_reaction(const QString& channel_id, const QString& message_id, const QString& emoji,
                  const Headers& headers) {
    // The result is dropped, so a refused reaction goes unnoticed here.
    exchange("PUT", message_url(channel_id, message_id) + "/reactions/" + encode_reaction_emoji(emoji),
             headers);
}

RestResult fetch_message(const QString& channel_id, const QString& message_id, const Headers& headers) {
    RestResult r = exchange("GET", message_url(channel_id, message_id), headers);
    r.ok = status_is(r, 200);
    return r;
}

RestResult older_messages(const QString& channel_id, const QString& oldest_id, const Headers& headers) {
    const QString url = endpoints().api_base + "/channels/" + channel_id +
                        "/messages?limit=10&before=" + oldest_id + "&include_users=true";
    RestResult r = exchange("GET", url, headers);
    r.ok = status_is(r, 200);
    return r;
}

RestResult newest_messages(const QString& channel_id, const Headers& headers) {
    const QString url =
        endpoints().api_base + "/channels/" + channel_id + "/messages?limit=50&include_users=true";
    RestResult r = exchange("GET", url, headers);
    r.ok = status_is(r, 200);
    return r;
}

RestResult search_messages(const QString& channel_id, const QString& query, const Headers& headers) {
    // The query travels in the JSON body, so it needs no URL encoding.
    const json::Object body =
        json::Object().add("query", query).add("sort", "Latest").add("include_users", true);
    RestResult r = exchange("POST", endpoints().api_base + "/channels/" + channel_id + "/search", headers,
                            json::write(body));
    r.ok = status_is(r, 200);
    return r;
}

RestResult user_profile(const QString& user_id, const Headers& headers) {
    RestResult r = exchange("GET", endpoints().api_base + "/users/" + user_id + "/profile", headers);
    r.ok = status_is(r, 200);
    return r;
}

}  // namespace pelch::rest
