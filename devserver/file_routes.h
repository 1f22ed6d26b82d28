#pragma once
// The file server: uploads on every URL the client tries, custom-emoji images and attachments. The
// world's own files are small real images drawn in code; uploaded files are kept as they came.

#include "router.h"
#include "world.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace pelch::dev {

// The paths the upload routes answer on, relative to the server's origin (the client's candidates).
// Every one accepts by default; tests make one fail with DevServer::set_override (a status, a 200
// without `id`, a closed connection).
inline constexpr const char* kUploadPaths[] = {"/api/attachments", "/api/media/attachments", "/attachments",
                                               "/cdn/attachments", "/cdn/scalar"};

// Encoders for the generated images. Qt writes no GIF, so that one is built here (uncompressed LZW).
QByteArray png_bytes(const QImage& image);
QByteArray gif_bytes(const QImage& image);

// The one part of a multipart form body named `field`: its file name and content.
struct FormFile {
    QString file_name;
    QByteArray content;
    QByteArray content_type;  // the part's own, empty when it has none
};
std::optional<FormFile> parse_form_file(const QByteArray& content_type_header, const QByteArray& body,
                                        const QByteArray& field);

void add_file_routes(Router& router, World& world);

}  // namespace pelch::dev
