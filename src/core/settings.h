#pragma once
// Endpoint settings. Their values are fixed at build time; tests that run an in-process devserver on a
// free port replace them before any client code runs (the program itself never does).

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace pelch {

struct Endpoints {
    QString web_origin;       // WEB_ORIGIN
    QString api_base;         // API_BASE = WEB_ORIGIN + "/api"
    QString post_api_base;    // POST_API_BASE
    QString auth_api_base;    // AUTH_API_BASE
    QString cdn_base;         // CDN_BASE
    QString ws_url;           // WS_URL
    QString update_base_url;  // BASE_URL of the updater
    QString ca_bundle;        // extra trusted CA file, empty for none
};

// The build's settings.
Endpoints build_endpoints();

// One line for each endpoint setting that is not TLS ("https://", "wss://" for WS_URL): with it the
// session token would travel in the clear. Empty when all are.
QStringList insecure_endpoints(const Endpoints& e);
// Release builds refuse to start with such settings.
bool build_requires_tls();
// The start-up's check: with `required`, each insecure setting is logged as an "[ERROR] " line and the
// answer is false (the program must not start); without, always true.
bool endpoints_allowed_at_start(const Endpoints& e, bool required);
const Endpoints& endpoints();
void set_endpoints_for_testing(const Endpoints& e);

// The self-update's settings besides its base URL (Endpoints::update_base_url).
struct UpdateSettings {
    QString public_key_hex;  // Ed25519 key (64 hex digits) update binaries are signed with; empty: none
    bool packaged = false;   // the distributed single executable, the only kind of run that replaces itself
    // The executable a packaged run replaces; empty means the running one. Tests name a stand-in in a
    // temporary folder, so that no test ever replaces its own program.
    QString executable_path;
};

UpdateSettings build_update_settings();
const UpdateSettings& update_settings();
void set_update_settings_for_testing(const UpdateSettings& s);

// The largest bodies the program takes in. Tests may lower them; the program uses the build's values.
struct SizeLimits {
    qint64 emoji_bytes = 0;       // a custom-emoji download (build setting MAX_EMOJI_BYTES)
    qint64 attachment_bytes = 0;  // an attachment download (build setting MAX_ATTACHMENT_BYTES)
    // An answer kept in memory (REST, update check): far above any real one, so that a server that
    // never stops talking cannot exhaust memory.
    qint64 answer_bytes = 64LL * 1024 * 1024;
};

SizeLimits build_size_limits();
const SizeLimits& size_limits();
void set_size_limits_for_testing(const SizeLimits& s);

// Fixed delays of the program. Tests may shorten them; the program always uses these defaults.
struct Timing {
    int ws_heartbeat_ms = 25000;
    int ws_reconnect_ms = 1000;         // the first reconnect after a loss
    int ws_reconnect_max_ms = 30000;    // the longest wait of reconnects in a row
    int ws_reconnect_reset_ms = 60000;  // a connection up this long starts the waits again
    int ws_stop_wait_ms = 2000;         // each of the two bounded waits of stopping
    int connect_delay_ms = 100;         // main window built -> event connection opened
    int redraw_merge_ms = 30;
    int logout_close_ms = 1000;
    int ping_title_ms = 5000;
    int ping_status_ms = 10000;
    int composer_notice_ms = 5000;          // a composer notice (a failed upload) in the typing line
    int desktop_notice_interval_ms = 5000;  // at most one desktop notification per channel this often
    int reply_retry_ms = 60000;  // a reply preview that could not be had is not asked for again before
    // Behind each request's per-wait time-out, so that a server trickling bytes forever still ends one
    // day; requests that may rightly take longer on a slow link opt out (HttpRequest::whole_cap).
    int http_whole_cap_s = 600;
};

const Timing& timing();
void set_timing_for_testing(const Timing& t);

}  // namespace pelch
