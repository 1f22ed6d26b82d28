/*
 * Holds one settings object of each kind for the whole run, three filled from the build's
 * constants and the timings from their struct's defaults. Each is created on first use, and the
 * getters hand out references to it. The setters for tests assign into the same object, so
 * references taken earlier see the new values; no lock guards this, so a replacement must come
 * before other threads read.
 */
#include "core/settings.h"

#include "pelch_settings.h"

#include "core/log.h"

#include <QUrl>

#include <utility>

namespace pelch {

namespace {
// A static inside a function is initialised once, even with several threads calling, and is ready
// for callers that run during static initialisation.
Endpoints& current_endpoints() {
    static Endpoints e = build_endpoints();
    return e;
}
UpdateSettings& current_update_settings() {
    static UpdateSettings s = build_update_settings();
    return s;
}
SizeLimits& current_size_limits() {
    static SizeLimits s = build_size_limits();
    return s;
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

// api_base is covered through web_origin when build_endpoints made it; a hand-filled one is not
// looked at.
QStringList insecure_endpoints(const Endpoints& e) {
    const std::pair<const char*, const QString*> https[] = {{"WEB_ORIGIN", &e.web_origin},
                                                            {"POST_API_BASE", &e.post_api_base},
                                                            {"AUTH_API_BASE", &e.auth_api_base},
                                                            {"CDN_BASE", &e.cdn_base},
                                                            {"BASE_URL", &e.update_base_url}};
    QStringList out;
    const auto check = [&out](const char* name, const QString& value, const char* scheme) {
        const QUrl url(value);
        if (url.scheme().compare(QLatin1String(scheme), Qt::CaseInsensitive) == 0 && !url.host().isEmpty())
            return;
        // One arg() call fills all three places in a single pass, so a "%20" inside the value is
        // not taken for a placeholder.
        out.append(QStringLiteral("%1 must be a %2:// URL, not \"%3\"")
                       .arg(QLatin1String(name), QLatin1String(scheme), value));
    };
    for (const auto& [name, value] : https) check(name, *value, "https");
    check("WS_URL", e.ws_url, "wss");
    return out;
}

bool build_requires_tls() {
    return build::REQUIRE_TLS;
}

bool endpoints_allowed_at_start(const Endpoints& e, bool required) {
    if (!required) return true;
    const QStringList problems = insecure_endpoints(e);
    // Every problem is logged before the answer, so one start shows them all.
    for (const QString& p : problems) log_line(QStringLiteral("[ERROR] Refusing to start: ") + p);
    return problems.isEmpty();
}

const Endpoints& endpoints() {
    return current_endpoints();
}
void set_endpoints_for_testing(const Endpoints& e) {
    current_endpoints() = e;
}

// executable_path stays empty here, which stands for the running executable.
UpdateSettings build_update_settings() {
    UpdateSettings s;
    s.public_key_hex = QString::fromUtf8(build::UPDATE_PUBLIC_KEY);
    s.packaged = build::PACKAGED;
    return s;
}

const UpdateSettings& update_settings() {
    return current_update_settings();
}
void set_update_settings_for_testing(const UpdateSettings& s) {
    current_update_settings() = s;
}

// answer_bytes keeps the default from its struct; the build sets only the other two.
SizeLimits build_size_limits() {
    SizeLimits s;
    s.emoji_bytes = build::MAX_EMOJI_BYTES;
    s.attachment_bytes = build::MAX_ATTACHMENT_BYTES;
    return s;
}

const SizeLimits& size_limits() {
    return current_size_limits();
}
void set_size_limits_for_testing(const SizeLimits& s) {
    current_size_limits() = s;
}

const Timing& timing() {
    return current_timing();
}
// Replaces every field: to change one delay, copy timing(), alter the copy and pass it.
void set_timing_for_testing(const Timing& t) {
    current_timing() = t;
}

}  // namespace pelch
