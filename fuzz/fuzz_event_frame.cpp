// One inbound frame of the event connection through the listener's path into a client that has no
// window: decoding, dispatch by type, every handler and the message conversion. The endpoints point at
// a closed local port, so that the REST calls a handler makes (reply previews, the pre-fill) fail at
// once instead of leaving the machine.
#include "client/pelch_client.h"
#include "core/settings.h"
#include "net/pelch_ws.h"
#include "net/request_runner.h"

#include <QCoreApplication>
#include <QThread>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace pelch;

namespace {

std::unique_ptr<PelchClient> client;
int frames = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    Endpoints ep;
    const QString closed = QStringLiteral("https://127.0.0.1:9");
    ep.web_origin = closed;
    ep.api_base = closed + "/api";
    ep.post_api_base = closed + "/post";
    ep.auth_api_base = closed + "/auth-api";
    ep.cdn_base = closed + "/cdn";
    ep.ws_url = QStringLiteral("wss://127.0.0.1:9/events");
    set_endpoints_for_testing(ep);
    client = std::make_unique<PelchClient>();
    client->session_token = QStringLiteral("fuzz-token");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray frame(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    handle_event_frame(frame, client->event_handlers(), [](const QString&) {});
    // What the handlers handed to the UI thread runs here, as the application's loop would run it.
    QCoreApplication::sendPostedEvents();
    // A fresh client now and then, so that the state a long run piles up does not slow it down.
    if (++frames % 2000 == 0) {
        while (!net::RequestRunner::idle()) {
            QThread::msleep(1);
            QCoreApplication::sendPostedEvents();
        }
        client = std::make_unique<PelchClient>();
        client->session_token = QStringLiteral("fuzz-token");
    }
    return 0;
}
