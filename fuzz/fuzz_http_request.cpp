// The devserver's request parser over any bytes, fed in pieces whose sizes the input chooses: it must
// end each request in Done, NeedMore or Error, and whatever it hands out must lie within what it got.
#include "http_request_parser.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using pelch::dev::HttpRequestParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte: the size of the pieces (1 to 256 bytes).
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    HttpRequestParser parser;
    size_t fed = 0;
    qsizetype taken = 0;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = std::min(piece, size - at);
        parser.feed(QByteArray(reinterpret_cast<const char*>(data + at), static_cast<qsizetype>(n)));
        fed += n;
        for (;;) {
            const HttpRequestParser::Result r = parser.parse();
            if (r == HttpRequestParser::Result::Error) {
                if (parser.error_status() < 400 || parser.error_status() > 599) std::abort();
                return 0;
            }
            if (r == HttpRequestParser::Result::NeedMore) break;
            const pelch::dev::RecordedRequest req = parser.take();
            taken += req.method.size() + req.target.size() + req.body.size();
            if (taken > static_cast<qsizetype>(fed)) std::abort();
        }
    }
    return 0;
}
