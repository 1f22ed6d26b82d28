// The readers of service objects over any text: decoding, then every kind of member read on every
// member. Wrong kinds must end in JsonError, nothing else.
#include "core/json_read.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

using namespace pelch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QJsonObject o;
    try {
        o = json::parse_object(text);
    } catch (const json::JsonError&) {
        return 0;
    }
    const auto tolerate = [](auto&& read) {
        try {
            read();
        } catch (const json::JsonError&) {
        }
    };
    for (const QString& key : o.keys()) {
        tolerate([&] { json::text(o, key); });
        tolerate([&] { json::text_or(o, key, QStringLiteral("x")); });
        json::loose_text(o, key);
        tolerate([&] { json::object(o, key); });
        for (const json::NullIs null_is : {json::NullIs::Empty, json::NullIs::Error}) {
            tolerate([&] {
                for (const QJsonValue& v : json::list(o, key, null_is))
                    tolerate([&] { json::as_object(v, "element"); });
            });
        }
    }
    return 0;
}
