/*
 * Keeps a list of routes and hands each request to the first one that fits, so the order of the
 * add calls decides between overlapping patterns. The reply helpers below build the answers that
 * handlers return, and dispatch uses the error form itself when nothing fits.
 */
#include "router.h"

#include <QJsonDocument>

#include <utility>

namespace pelch::dev {

void Router::add(const QByteArray& method, const QString& path_regex, RouteHandler handler) {
    // Anchoring makes the expression cover the whole path; otherwise a short pattern would also
    // match inside a longer path.
    routes_.push_back(
        {method, QRegularExpression(QRegularExpression::anchoredPattern(path_regex)), std::move(handler)});
}

CannedResponse Router::dispatch(const RecordedRequest& request) const {
    const QString path = QString::fromUtf8(request.path());
    for (const Route& route : routes_) {
        // A known path with another method is skipped like any other mismatch and ends in 404.
        if (route.method != request.method) continue;
        const QRegularExpressionMatch m = route.path.match(path);
        if (!m.hasMatch()) continue;
        QStringList args = m.capturedTexts();
        // The first captured text is the whole match. Dropping it makes args[0] the first group of
        // the pattern.
        args.removeFirst();
        const qsizetype q = request.target.indexOf('?');
        const QUrlQuery query(q < 0 ? QString() : QString::fromUtf8(request.target.mid(q + 1)));
        // The route request only refers to the recorded request, so a handler must not keep it
        // beyond the call.
        return route.handler(RouteRequest{request, args, query});
    }
    return error_reply(404, "NotFound", "No route for " + QString::fromUtf8(request.method) + " " + path);
}

CannedResponse json_reply(int status, const QJsonObject& body) {
    CannedResponse r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

CannedResponse json_reply(int status, const QJsonArray& body) {
    CannedResponse r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return r;
}

CannedResponse empty_reply(int status) {
    CannedResponse r;
    r.status = status;
    // There is no body, so no content type is named.
    r.content_type.clear();
    return r;
}

CannedResponse error_reply(int status, const QString& type, const QString& text) {
    return json_reply(status, QJsonObject{{"type", type}, {"error", text}});
}

}  // namespace pelch::dev
