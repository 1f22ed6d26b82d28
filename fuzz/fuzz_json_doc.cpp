// The event reader against Qt's JSON document on arbitrary bytes: both accept or both refuse, an
// accepted text gives the same value and a refused one the same description. Any difference aborts.
#include "core/json_doc.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace pelch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QJsonParseError qt_error{};
    const QJsonDocument qt = QJsonDocument::fromJson(text, &qt_error);
    const bool qt_ok = qt_error.error == QJsonParseError::NoError;
    try {
        const json::Document doc(text);
        if (!qt_ok) {
            std::fprintf(stderr, "accepted what Qt refuses: %s\n", qPrintable(qt_error.errorString()));
            std::abort();
        }
        const QJsonValue qt_root = qt.isObject() ? QJsonValue(qt.object()) : QJsonValue(qt.array());
        if (doc.root().to_qt() != qt_root || !doc.root().same_as(qt_root)) {
            std::fprintf(stderr, "a different value than Qt's\n");
            std::abort();
        }
    } catch (const json::ParseError& e) {
        if (qt_ok) {
            std::fprintf(stderr, "refused what Qt accepts: %s\n", e.what());
            std::abort();
        }
        // A refused frame is logged with Qt's words for the fault.
        if (QString::fromUtf8(e.what()) != qt_error.errorString()) {
            std::fprintf(stderr, "refused as \"%s\", Qt says \"%s\"\n", e.what(),
                         qPrintable(qt_error.errorString()));
            std::abort();
        }
    }
    return 0;
}
