/*
 * Answers the service's REST calls out of a World. Each route takes its input from the path
 * captures, the query or a JSON body, asks the world, and wraps the result as a JSON reply or an
 * error. Login hands out the token that later requests carry in their session header, which is how
 * posts and reactions find their user. Posts, deletions and new reactions change the world first
 * and are then sent as events through the broadcast function, before the HTTP answer is returned.
 */
#include "rest_routes.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <optional>

namespace pelch::dev {

namespace {

// Page size when the request names no usable limit; larger wishes are cut to the maximum below.
constexpr int kDefaultHistoryLimit = 50;
constexpr int kMaxHistoryLimit = 100;

// Captures exactly one path segment. As it cannot match a slash, the pattern for a channel's
// messages does not also take the longer path of a single message.
const QString kId = QStringLiteral("([^/]+)");

// Gives nothing for an empty body, broken JSON or a top-level array such as [1]. An empty object
// passes, and its missing fields then read as empty strings or arrays in the handlers.
std::optional<QJsonObject> json_body(const RecordedRequest& r) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(r.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

CannedResponse bad_body() {
    return error_reply(400, "InvalidBody", "The body is not a JSON object");
}

// The user a request acts for: the owner of its session token; empty when it has none or an unknown one.
QString session_user(const World& world, const RecordedRequest& r) {
    return world.user_for_token(QString::fromUtf8(r.header("X-Session-Token")));
}

QJsonArray to_array(const QList<QJsonObject>& list) {
    QJsonArray a;
    for (const QJsonObject& o : list) a.append(o);
    return a;
}

// Takes the event by value, so the type is set on a copy: the post route broadcasts the typed copy
// and still answers with the message as the world returned it.
QJsonObject with_type(const char* type, QJsonObject event) {
    event["type"] = type;
    return event;
}

}  // namespace

// The handlers keep a reference to the world but their own copy of the broadcast function. The
// world must therefore outlive the router, while the context itself may go once this returns.
void add_rest_routes(Router& router, const RouteContext& ctx) {
    World& world = ctx.world;
    const auto broadcast = ctx.broadcast;

    router.add("POST", "/auth-api/auth/session/login", [&world](const RouteRequest& r) {
        const std::optional<QJsonObject> body = json_body(r.raw);
        if (!body) return bad_body();
        const std::optional<LoginResult> login =
            world.login(body->value("email").toString(), body->value("password").toString());
        if (!login) return error_reply(401, "InvalidCredentials", "Invalid email or password");
        return json_reply(
            200,
            QJsonObject{{"token", login->token}, {"user_id", login->user_id}, {"username", login->username}});
    });

    router.add("POST", "/post/channels/" + kId + "/messages", [&world, broadcast](const RouteRequest& r) {
        // The session is checked before the body, so a request with neither a known token nor
        // valid JSON gets 401, not 400.
        const QString author = session_user(world, r.raw);
        if (author.isEmpty()) return error_reply(401, "InvalidSession", "Missing or unknown session token");
        const std::optional<QJsonObject> body = json_body(r.raw);
        if (!body) return bad_body();
        // A reply may be an object with an "id" or the bare identifier. Anything else reads as an
        // empty string and is dropped: [{"id": "a"}, "b", 7] gives a and b.
        QStringList replies;
        for (const QJsonValue& reply : body->value("replies").toArray()) {
            const QString id = reply.isObject() ? reply.toObject().value("id").toString() : reply.toString();
            if (!id.isEmpty()) replies.append(id);
        }
        const QJsonObject message = world.post_message(r.args[0], author, body->value("content").toString(),
                                                       body->value("attachments").toArray(), replies);
        broadcast(with_type("Message", message));
        return json_reply(200, message);
    });

    // Shared by the routes of a single message: args[0] is the channel and args[1] the message.
    // The reaction route appends a third capture, the emoji.
    const QString one_message = "/api/channels/" + kId + "/messages/" + kId;

    router.add("GET", one_message, [&world](const RouteRequest& r) {
        const std::optional<QJsonObject> message = world.message(r.args[0], r.args[1]);
        if (!message) return error_reply(404, "NotFound", "No such message");
        return json_reply(200, *message);
    });

    // Edits, deletions and reactions of messages the world does not hold still succeed: tests drive
    // them with made-up identifiers.
    router.add("PATCH", one_message, [&world](const RouteRequest& r) {
        const std::optional<QJsonObject> body = json_body(r.raw);
        if (!body) return bad_body();
        const QString content = body->value("content").toString();
        const std::optional<QJsonObject> edited = world.edit_message(r.args[0], r.args[1], content);
        // For a message the world does not hold, the answer is put together from the request: its
        // two identifiers and the new content.
        return json_reply(
            200,
            edited ? *edited : QJsonObject{{"_id", r.args[1]}, {"channel", r.args[0]}, {"content", content}});
    });

    // The event goes out whether or not the world held the message, as the result of the deletion
    // is not looked at.
    router.add("DELETE", one_message, [&world, broadcast](const RouteRequest& r) {
        world.delete_message(r.args[0], r.args[1]);
        broadcast(QJsonObject{{"type", "MessageDelete"}, {"id", r.args[1]}, {"channel", r.args[0]}});
        return empty_reply(204);
    });

    router.add("PUT", one_message + "/reactions/" + kId, [&world, broadcast](const RouteRequest& r) {
        // Captures arrive as they stand in the path, so the emoji is still percent-encoded:
        // %F0%9F%91%8D becomes the thumbs-up sign.
        const QString emoji = QUrl::fromPercentEncoding(r.args[2].toUtf8());
        QString user = session_user(world, r.raw);
        // Unlike posting, reacting needs no session: without a known token the demo user reacts.
        if (user.isEmpty()) user = kDemoUserId;
        // A repeated reaction changes nothing and is not announced again.
        if (world.add_reaction(r.args[0], r.args[1], emoji, user) == false) return empty_reply(204);
        broadcast(QJsonObject{{"type", "MessageReact"},
                              {"id", r.args[1]},
                              {"channel_id", r.args[0]},
                              {"user_id", user},
                              {"emoji_id", emoji}});
        return empty_reply(204);
    });

    router.add("GET", "/api/channels/" + kId + "/messages", [&world](const RouteRequest& r) {
        // A missing, non-numeric, zero or negative limit becomes 50, and 500 is cut to 100, while
        // 20 stays 20. A missing "before" reaches the world as an empty string.
        bool ok = false;
        int limit = r.query.queryItemValue("limit").toInt(&ok);
        if (!ok || limit <= 0) limit = kDefaultHistoryLimit;
        limit = std::min(limit, kMaxHistoryLimit);
        const QList<QJsonObject> page = world.history(r.args[0], limit, r.query.queryItemValue("before"));
        QJsonObject answer{{"messages", to_array(page)}};
        // Only the exact text "true" adds the authors; otherwise the answer has no "users" key at
        // all.
        if (r.query.queryItemValue("include_users") == "true") answer["users"] = world.authors_of(page);
        return json_reply(200, answer);
    });

    // Search always sends the authors along, and a body without "query" searches for the empty
    // string.
    router.add("POST", "/api/channels/" + kId + "/search", [&world](const RouteRequest& r) {
        const std::optional<QJsonObject> body = json_body(r.raw);
        if (!body) return bad_body();
        const QList<QJsonObject> found = world.search(r.args[0], body->value("query").toString());
        return json_reply(200,
                          QJsonObject{{"messages", to_array(found)}, {"users", world.authors_of(found)}});
    });

    router.add("GET", "/api/users/" + kId + "/profile", [&world](const RouteRequest& r) {
        const std::optional<QString> profile = world.profile(r.args[0]);
        if (!profile) return error_reply(404, "NotFound", "No such user");
        return json_reply(200, QJsonObject{{"content", *profile}});
    });
}

}  // namespace pelch::dev
