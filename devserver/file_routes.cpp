/*
 * Builds a few pictures pixel by pixel, encodes them as PNG or GIF, and serves them beside
 * uploaded files from one in-memory store. add_file_routes fills the store and registers the
 * routes; their handlers share it through a shared_ptr, so it lives as long as they do, while the
 * World is held by reference and must outlive them. An upload passes the session check and the
 * multipart parser, gets an id and a MIME type, then lands in the store and the World. The
 * download routes look an id up and answer 404 when it is absent.
 */
#include "file_routes.h"

#include <QBuffer>
#include <QHash>
#include <QJsonObject>
#include <QMimeDatabase>
#include <QUrl>

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

namespace pelch::dev {

namespace {

struct StoredFile {
    QByteArray content_type;
    QByteArray data;
};

// What the file server holds; routes run on the server's thread, the store is shared by them.
class FileStore {
public:
    void put_emoji(const QString& id, StoredFile f) {
        std::lock_guard lock(mutex_);
        emojis_.insert(id, std::move(f));
    }
    void put_attachment(const QString& id, StoredFile f) {
        std::lock_guard lock(mutex_);
        attachments_.insert(id, std::move(f));
    }
    // Hands out a copy made under the lock, so the caller can build its answer after the mutex is
    // free. The QByteArrays share their bytes with the store, which keeps the copy cheap.
    std::optional<StoredFile> emoji(const QString& id) const {
        std::lock_guard lock(mutex_);
        const auto it = emojis_.constFind(id);
        return it == emojis_.cend() ? std::nullopt : std::optional<StoredFile>(*it);
    }
    std::optional<StoredFile> attachment(const QString& id) const {
        std::lock_guard lock(mutex_);
        const auto it = attachments_.constFind(id);
        return it == attachments_.cend() ? std::nullopt : std::optional<StoredFile>(*it);
    }
    // Counts and formats under one lock, so two uploads can't get the same id. The first is
    // ATTUP1, which can't clash with the built-in ATTSUNSET and ATTHILLS.
    QString next_upload_id() {
        std::lock_guard lock(mutex_);
        return QString("ATTUP%1").arg(++uploads_);
    }

private:
    mutable std::mutex mutex_;
    QHash<QString, StoredFile> emojis_;
    QHash<QString, StoredFile> attachments_;
    int uploads_ = 0;
};

// --- Generated images (pixels set one by one: no painter, which would want a GUI application) ---

QImage party_emoji() {
    const int n = 32;
    QImage img(n, n, QImage::Format_ARGB32);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = x - 15.5, dy = y - 15.5, r = std::sqrt(dx * dx + dy * dy);
            // atan2 gives an angle from -pi to pi, which this scales to 0 to 6, one unit per
            // 60-degree sector; the modulo folds 6 itself back to 0. Pixel (16,16) has dx = dy =
            // 0.5, an angle of pi/4, so 0.75 + 3 = 3.75 and band 3.
            const int band = static_cast<int>(std::atan2(dy, dx) * 3 / std::numbers::pi + 3) % 6;
            static const QRgb colours[6] = {0xffff4444, 0xffffaa00, 0xffffee00,
                                            0xff44dd44, 0xff4488ff, 0xffaa44ff};
            img.setPixel(x, y, r <= 15 ? colours[band] : 0u);
        }
    return img;
}

QImage wave_emoji() {
    const int n = 32;
    QImage img(n, n, QImage::Format_RGB32);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool hand = std::abs(y - 16 - 6 * std::sin(x / 5.0)) < 4;
            img.setPixel(x, y, hand ? qRgb(255, 200, 80) : qRgb(30, 30, 30));
        }
    return img;
}

QImage sunset_picture() {
    QImage img(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const double dx = x - 160, dy = y - 140;
            QRgb c = y < 140 ? qRgb(255 - y / 2, 90 + y / 2, 120 - y / 2) : qRgb(20, 40, 90 + (y - 140));
            if (dx * dx + dy * dy < 40 * 40 && y < 140) c = qRgb(255, 220, 60);
            img.setPixel(x, y, c);
        }
    return img;
}

// Wider than the view shows inline, so that it is drawn reduced.
QImage hills_picture() {
    QImage img(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            // The two sines add at most 60 either way, so the ridge stays between rows 160 and 280
            // and both sky and ground show in each column of the 360 rows.
            const double ridge = 220 + 40 * std::sin(x / 70.0) + 20 * std::sin(x / 23.0);
            img.setPixel(x, y,
                         y < ridge ? qRgb(110 + y / 4, 170 + y / 6, 235) : qRgb(40, 120 + (y % 40), 50));
        }
    return img;
}

StoredFile png_file(const QImage& img) {
    return {"image/png", png_bytes(img)};
}

// --- Multipart form parsing --------------------------------------------------------------------

// The value of parameter `name` in a header such as `multipart/form-data; boundary=xyz` or
// `form-data; name="file"; filename="a;b.png"`. Quoted values run to the next quote.
std::optional<QByteArray> header_param(const QByteArray& header, const QByteArray& name) {
    qsizetype i = header.indexOf(';');
    while (i >= 0 && i < header.size()) {
        ++i;  // past ';'
        while (i < header.size() && header[i] == ' ') ++i;
        const qsizetype eq = header.indexOf('=', i);
        if (eq < 0) return std::nullopt;
        const QByteArray key = header.mid(i, eq - i).trimmed().toLower();
        QByteArray value;
        i = eq + 1;
        if (i < header.size() && header[i] == '"') {
            const qsizetype close = header.indexOf('"', i + 1);
            if (close < 0) return std::nullopt;
            value = header.mid(i + 1, close - i - 1);
            // Looking for the next ';' from the closing quote on keeps one inside the quotes from
            // ending the value: filename="a;b.png" gives a;b.png.
            i = header.indexOf(';', close);
        } else {
            const qsizetype semi = header.indexOf(';', i);
            value = header.mid(i, semi < 0 ? -1 : semi - i).trimmed();
            i = semi;
        }
        if (key == name) return value;
    }
    return std::nullopt;
}

CannedResponse file_reply(const StoredFile& f) {
    CannedResponse r;
    r.status = 200;
    r.body = f.data;
    r.content_type = f.content_type;
    return r;
}

}  // namespace

QByteArray png_bytes(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray gif_bytes(const QImage& image) {
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8);
    QList<QRgb> palette = indexed.colorTable();
    // The header byte below promises 256 colours, so the table must be padded to that size; a
    // shorter one would make a decoder read image data as colours.
    palette.resize(256, qRgb(0, 0, 0));
    const int w = indexed.width(), h = indexed.height();

    QByteArray out = "GIF89a";
    // GIF stores its 16-bit numbers low byte first: 320, or 0x140, goes out as 0x40, 0x01.
    auto u16 = [&out](int v) {
        out += char(v & 0xff);
        out += char((v >> 8) & 0xff);
    };
    u16(w);
    u16(h);
    out += char(0xF7);  // global colour table of 256 entries, 8 bits per primary
    out += char(0);     // background colour index
    out += char(0);     // no aspect ratio
    for (const QRgb c : palette) {
        out += char(qRed(c));
        out += char(qGreen(c));
        out += char(qBlue(c));
    }
    out += char(0x2C);  // image descriptor: whole screen, no local table, not interlaced
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    out += char(0);

    // Every pixel as its own 9-bit code, with a clear code often enough that the decoder's table never
    // grows to 10-bit codes.
    constexpr int kClear = 256, kEnd = 257, kCodesPerClear = 250;
    QByteArray data;
    quint32 bits = 0;
    int nbits = 0;
    // Packs codes from the low bit up. At most 7 bits are left over from the code before, so 16
    // bits are the most held at once. The opening clear code, 256, puts out 0x00 and leaves a 1
    // bit; a pixel of index 1 then makes 0x03 and leaves two zero bits.
    auto emit_code = [&](int code) {
        bits |= static_cast<quint32>(code) << nbits;
        nbits += 9;
        while (nbits >= 8) {
            data += char(bits & 0xff);
            bits >>= 8;
            nbits -= 8;
        }
    };
    // Starting at the limit makes the first pixel emit a clear code ahead of itself, so the stream
    // opens with one.
    int since_clear = kCodesPerClear;
    for (int y = 0; y < h; ++y) {
        const uchar* line = indexed.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            // A decoder adds one table entry for each code after the first since a clear, starting
            // at 258. With 250 codes that is 249 entries, up to 506, short of the 512 that would
            // widen the codes to 10 bits.
            if (since_clear == kCodesPerClear) {
                emit_code(kClear);
                since_clear = 0;
            }
            emit_code(line[x]);
            ++since_clear;
        }
    }
    emit_code(kEnd);
    if (nbits > 0) data += char(bits & 0xff);

    out += char(8);  // minimum code size
    // Image data is cut into sub-blocks whose length must fit one byte. A 32 by 32 image makes
    // 1024 pixel codes, 5 clears and an end: 9270 bits, 1159 bytes, so four blocks of 255 and one
    // of 139.
    for (qsizetype i = 0; i < data.size(); i += 255) {
        const QByteArray block = data.mid(i, 255);
        out += char(block.size());
        out += block;
    }
    out += char(0);     // end of the image data
    out += char(0x3B);  // trailer
    return out;
}

std::optional<FormFile> parse_form_file(const QByteArray& content_type_header, const QByteArray& body,
                                        const QByteArray& field) {
    if (!content_type_header.toLower().startsWith("multipart/form-data")) return std::nullopt;
    // Read from the header as sent: the boundary is case-sensitive, and lower-casing it could stop
    // it matching the body.
    const std::optional<QByteArray> boundary = header_param(content_type_header, "boundary");
    if (!boundary || boundary->isEmpty()) return std::nullopt;
    const QByteArray delimiter = "--" + *boundary;
    // The CRLF before a delimiter belongs to the delimiter, so searching for both together leaves
    // it out of the part's content.
    const QByteArray next_delimiter = "\r\n" + delimiter;

    qsizetype pos = body.startsWith(delimiter) ? 0 : body.indexOf(next_delimiter);
    if (pos < 0) return std::nullopt;
    if (pos > 0) pos += 2;
    for (;;) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") return std::nullopt;  // closing delimiter: no such part
        if (body.mid(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        const qsizetype end = body.indexOf(next_delimiter, pos);
        if (end < 0) return std::nullopt;
        const QByteArray part = body.mid(pos, end - pos);
        const qsizetype head_end = part.indexOf("\r\n\r\n");
        if (head_end < 0) return std::nullopt;
        const QByteArray head = part.left(head_end);
        FormFile file;
        std::optional<QByteArray> name;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon < 0) continue;
            const QByteArray key = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                name = header_param(value, "name");
                file.file_name = QString::fromUtf8(header_param(value, "filename").value_or(QByteArray()));
            } else if (key == "content-type") {
                file.content_type = value;
            }
        }
        // A part without a name holds nullopt, which equals no field, so it is passed over. The
        // first match wins.
        if (name == field) {
            file.content = part.mid(head_end + 4);
            return file;
        }
        // Steps over the CRLF, so pos is at the dashes of the delimiter, as the top of the loop
        // expects.
        pos = end + 2;
    }
}

void add_file_routes(Router& router, World& world) {
    auto store = std::make_shared<FileStore>();
    store->put_emoji("EPARTY", png_file(party_emoji()));
    store->put_emoji("EWAVE", {"image/gif", gif_bytes(wave_emoji())});
    store->put_attachment("ATTSUNSET", png_file(sunset_picture()));
    store->put_attachment("ATTHILLS", png_file(hills_picture()));

    const RouteHandler upload = [store, &world](const RouteRequest& r) {
        if (world.user_for_token(QString::fromUtf8(r.raw.header("X-Session-Token"))).isEmpty())
            return error_reply(401, "InvalidSession", "Missing or unknown session token");
        const std::optional<FormFile> file =
            parse_form_file(r.raw.header("Content-Type"), r.raw.body, "file");
        if (!file) return error_reply(400, "InvalidBody", "Expected a multipart form with a part named file");
        const QString id = store->next_upload_id();
        const QString type =
            QMimeDatabase().mimeTypeForFileNameAndData(file->file_name, file->content).name();
        // Stored before the World hears of it, so that its record does not point at an id the
        // download route can't find.
        store->put_attachment(id, {type.toUtf8(), file->content});
        world.add_attachment(QJsonObject{{"_id", id},
                                         {"tag", "attachments"},
                                         {"filename", file->file_name},
                                         {"content_type", type},
                                         {"size", file->content.size()}});
        return json_reply(200, QJsonObject{{"id", id}});
    };
    for (const char* path : kUploadPaths) router.add("POST", QString::fromLatin1(path), upload);

    router.add("GET", "/cdn/emojis/([^/]+)", [store](const RouteRequest& r) {
        const std::optional<StoredFile> f = store->emoji(QUrl::fromPercentEncoding(r.args[0].toUtf8()));
        return f ? file_reply(*f) : error_reply(404, "NotFound", "No such emoji");
    });
    router.add("GET", "/cdn/attachments/([^/]+)", [store](const RouteRequest& r) {
        // The pattern takes a single path segment, and the id is looked up in its decoded form, so
        // %41TTHILLS finds ATTHILLS.
        const std::optional<StoredFile> f = store->attachment(QUrl::fromPercentEncoding(r.args[0].toUtf8()));
        return f ? file_reply(*f) : error_reply(404, "NotFound", "No such attachment");
    });
}

}  // namespace pelch::dev
