#pragma once
// The REST API of the service: login, messages, reactions, history, search, profiles.

#include "router.h"
#include "world.h"

#include <QJsonObject>

#include <functional>

namespace pelch::dev {

struct RouteContext {
    World& world;
    std::function<void(const QJsonObject& event)> broadcast;  // to every open event socket
};

void add_rest_routes(Router& router, const RouteContext& ctx);

}  // namespace pelch::dev
