#include "core/settings.h"

#include "pelch_settings.h"

namespace pelch {

namespace {
Endpoints& current_endpoints() {
    static Endpoints e = build_endpoints();
    return e;
}
Timing& current_timing() {
    static Timing t;
    return t;
}
}  // namespace

Endpoints build_endpoints() {
    Endpoints e;
    e.web_origin = QString::fromUtf8(build::WEB_ORIGIN);
    e.api_base = e.web_origin + "/api";
    e.post_api_base = QString::fromUtf8(build::POST_API_BASE);
    e.auth_api_base = QString::fromUtf8(build::AUTH_API_BASE);
    e.cdn_base = QString::fromUtf8(build::CDN_BASE);
    e.ws_url = QString::fromUtf8(build::WS_URL);
    e.update_base_url = QString::fromUtf8(build::UPDATE_BASE_URL);
    e.ca_bundle = QString::fromUtf8(build::CA_BUNDLE);
    return e;
}

const Endpoints& endpoints() {
    return current_endpoints();
}
void set_endpoints_for_testing(const Endpoints& e) {
    current_endpoints() = e;
}

const Timing& timing() {
    return current_timing();
}
void set_timing_for_testing(const Timing& t) {
    current_timing() = t;
}

}  // namespace pelch
