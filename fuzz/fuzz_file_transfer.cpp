// What the file transfers make of what they are given: a download's extension from any Content-Type,
// the cache file names from any identifier, and the multipart body around any file name and content.
#include "core/media_cache.h"
#include "net/file_transfer.h"

#include <QByteArray>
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
    const QByteArray in(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Input: content type, NUL, identifier or file name, NUL, file content.
    const QList<QByteArray> parts = in.split('\0');
    const QByteArray content_type = parts.value(0);
    const QString name = QString::fromUtf8(parts.value(1));
    const QByteArray content =
        parts.size() > 2 ? in.mid(parts[0].size() + parts[1].size() + 2) : QByteArray();

    const QString emoji_ext = emoji_extension_for(content_type);
    const QString att_ext = attachment_extension_for(content_type);
    check(EMOJI_EXTENSIONS.contains(emoji_ext));
    check(att_ext == QLatin1String(".bin") || att_ext == QLatin1String(".svg") ||
          ATTACHMENT_EXTENSIONS.contains(att_ext));

    if (is_usable_identifier(name)) {
        // A usable identifier never leads out of the media directory.
        for (const QString& file : {emoji_file_name(name, emoji_ext), attachment_file_name(name, att_ext)})
            check(!file.contains(u'/') && !file.contains(u'\0') && file != QLatin1String("..") &&
                  file != QLatin1String("."));
    }
    is_image_path(name);

    // The part's head is one header line whatever the name; the content goes through untouched.
    const QByteArray boundary = "pelch-0123456789abcdef";
    const QByteArray head = net::multipart_head(boundary, name);
    const QByteArray body = net::multipart_file_body(boundary, name, content);
    check(body.startsWith(head) && body.mid(head.size(), content.size()) == content);
    check(body.endsWith(net::multipart_tail(boundary)));
    check(head.count("\r\n") == 3 && head.endsWith("\"\r\n\r\n"));
    check(head.mid(head.indexOf("filename=\"") + 10).chopped(5).count('"') == 0);
    return 0;
}
