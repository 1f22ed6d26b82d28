#pragma once
// Maps a request to the handler of its route: a method and an anchored regular expression over the
// path (without query); the expression's captures are the handler's arguments. Groups of routes
// (REST, files, updates) add themselves through functions of their own.

#include "dev_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <vector>

namespace pelch::dev {

struct RouteRequest {
    const RecordedRequest& raw;
    QStringList args;  // the path expression's captures, as they stand in the path
    QUrlQuery query;
};

using RouteHandler = std::function<CannedResponse(const RouteRequest&)>;

class Router {
public:
    void add(const QByteArray& method, const QString& path_regex, RouteHandler handler);
    // The first route whose method and path match answers; none: 404.
    CannedResponse dispatch(const RecordedRequest& request) const;

private:
    struct Route {
        QByteArray method;
        QRegularExpression path;
        RouteHandler handler;
    };
    std::vector<Route> routes_;
};

// Answer helpers.
CannedResponse json_reply(int status, const QJsonObject& body);
CannedResponse json_reply(int status, const QJsonArray& body);
CannedResponse empty_reply(int status);
// The service's error form: {"type": type, "error": text}.
CannedResponse error_reply(int status, const QString& type, const QString& text);

}  // namespace pelch::dev
