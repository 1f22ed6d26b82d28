// Names as shown, over any text (UTF-16 with lone surrogates included): bounded, free of what draws
// nothing, and shown again unchanged.
#include "core/shown_name.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace pelch;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is read (UTF-8 as it comes off the wire, or raw UTF-16) and
    // how many times it is repeated, to reach past the cut with short inputs.
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = static_cast<qsizetype>(size - 1);
    QString name =
        (data[0] & 1) ? QString::fromUtf8(rest, n) : QString(reinterpret_cast<const QChar*>(rest), n / 2);
    name = name.repeated(1 + (data[0] >> 1) % 64);

    const QString shown = shown_name(name);
    check(shown.size() <= kShownNameUnits);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = shown.at(i).unicode();
        check(!is_hidden_in_names(c) && c >= 0x20 && !(c >= 0x7f && c <= 0x9f) && c != 0x2028 && c != 0x2029);
    }
    check(shown_name(shown) == shown);

    const QString label = shown_user_label(name, name.left(name.size() / 2), name.right(3));
    check(label.size() <= kShownNameUnits);
    check(shown_name(label) == label);
    return 0;
}
