#include "net/file_transfer.h"

#include "core/files.h"
#include "core/media_cache.h"
#include "core/media_listing.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "net/http.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

namespace pelch::net {

namespace {

// How much of a refusing candidate's answer goes into the error text.
constexpr qsizetype kErrorBodyChars = 200;

// 128 random bits: a file that happens to hold the boundary is not worth reading the file twice for.
QByteArray random_boundary() {
    QByteArray b = "pelch-";
    for (int i = 0; i < 4; ++i)
        b += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    return b;
}

// The multipart body around a file that is read from disk as the request goes out, so that an upload
// never holds the file in memory.
class StreamedFileBody {
public:
    StreamedFileBody(const QString& path, const QString& file_name) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open " + path.toStdString() + ": " +
                                     file_.errorString().toStdString());
        head_ = multipart_head(boundary_, file_name);
        tail_ = multipart_tail(boundary_);
        file_size_ = file_.size();
    }

    QByteArray content_type() const { return "multipart/form-data; boundary=" + boundary_; }

    BodySource source() {
        BodySource s;
        s.size = head_.size() + file_size_ + tail_.size();
        s.rewind = [this] {
            pos_ = 0;
            return file_.seek(0);
        };
        s.read = [this](char* to, qint64 max) { return read(to, max); };
        return s;
    }

private:
    qint64 read(char* to, qint64 max) {
        qint64 done = 0;
        const qint64 file_end = head_.size() + file_size_;
        while (done < max && pos_ < file_end + tail_.size()) {
            qint64 n = 0;
            if (pos_ < head_.size()) {
                n = std::min(max - done, head_.size() - pos_);
                std::memcpy(to + done, head_.constData() + pos_, static_cast<size_t>(n));
            } else if (pos_ < file_end) {
                n = file_.read(to + done, std::min(max - done, file_end - pos_));
                // The size was announced: a file that shrank or cannot be read ends the exchange.
                if (n <= 0)
                    throw std::runtime_error(
                        "cannot read " + file_.fileName().toStdString() + ": " +
                        (n < 0 ? file_.errorString().toStdString() : std::string("the file became shorter")));
            } else {
                const qint64 at = pos_ - file_end;
                n = std::min(max - done, tail_.size() - at);
                std::memcpy(to + done, tail_.constData() + at, static_cast<size_t>(n));
            }
            done += n;
            pos_ += n;
        }
        return done;
    }

    QFile file_;
    const QByteArray boundary_ = random_boundary();
    QByteArray head_;
    QByteArray tail_;
    qint64 file_size_ = 0;
    qint64 pos_ = 0;
};

// The attachment identifier of a 200 answer; throws when there is none to use.
QString upload_id(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("answer is not JSON: " + error.errorString().toStdString());
    if (!doc.isObject()) throw std::runtime_error("answer is not a JSON object");
    const QJsonValue id = doc.object().value("id");
    if (!id.isString() || id.toString().isEmpty()) throw std::runtime_error("answer has no id");
    return id.toString();
}

// GETs `url` into the media directory; the file's name comes from the answer's Content-Type. The
// body goes to a temporary name beside the final one, so that nobody ever sees half a file and a
// failed transfer leaves nothing behind.
std::optional<QString> download_into(const QString& url, const Headers& headers, int timeout_s,
                                     qint64 max_bytes, const QString& dir,
                                     const std::function<QString(const QByteArray&)>& file_name_for) {
    // A folder that cannot take the file is not worth a request. Past `max_bytes` the download fails
    // like any other, rather than filling the disk.
    const QFileInfo folder(dir);
    if (!folder.isDir() || !folder.isWritable()) return std::nullopt;
    try {
        std::optional<AtomicFile> file;
        QString path;
        qint64 received = 0;
        HttpRequest request;
        request.url = url;
        request.headers = headers;
        request.timeout_s = timeout_s;
        request.redirects = Redirects::any_origin;  // the file server may keep its files elsewhere
        request.on_head = [&](const HttpResponse& head) {
            if (head.status < 200 || head.status > 299) return false;  // nothing to keep
            bool announced = false;
            const qint64 length = head.header("Content-Length").toLongLong(&announced);
            if (announced && length > max_bytes) return false;
            path = dir + '/' + file_name_for(head.header("Content-Type"));
            file.emplace(path);
            return file->is_open();
        };
        request.sink = [&](const char* data, size_t size) {
            received += static_cast<qint64>(size);
            return file && received <= max_bytes && file->write(data, static_cast<qint64>(size));
        };
        http_exchange(request);
        if (!file || !file->commit()) return std::nullopt;
        note_media_written();
        return path;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QString path_segment(const QString& id) {
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

}  // namespace

QStringList UPLOAD_CANDIDATES() {
    const Endpoints& ep = endpoints();
    return {ep.web_origin + "/api/attachments", ep.web_origin + "/api/media/attachments",
            ep.web_origin + "/attachments", ep.cdn_base + "/attachments", ep.cdn_base + "/scalar"};
}

QByteArray multipart_head(const QByteArray& boundary, const QString& file_name) {
    // The file name is quoted; quote and line breaks are escaped as form submissions do.
    QByteArray name = file_name.toUtf8();
    name.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\n\r\n";
}

QByteArray multipart_tail(const QByteArray& boundary) {
    return "\r\n--" + boundary + "--\r\n";
}

QByteArray multipart_file_body(const QByteArray& boundary, const QString& file_name,
                               const QByteArray& content) {
    return multipart_head(boundary, file_name) + content + multipart_tail(boundary);
}

QString upload_image(const QString& path, const QString& token) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), path.toStdString());
    const qint64 size = st.st_size;
    if (size < kMinUploadBytes)
        throw UploadError("Upload failed: file is too small (" + std::to_string(size) +
                          " bytes). Minimum is 5 KB.");

    const QString base_name = QFileInfo(path).fileName();
    QString last_error;
    for (const QString& url : UPLOAD_CANDIDATES()) {
        const QString prefix = url + " (" + QString::number(size) + "b) -> ";
        try {
            StreamedFileBody body(path, base_name);  // the file afresh for every candidate
            HttpRequest request;
            request.method = "POST";
            request.url = url;
            request.headers = {{"X-Session-Token", token.toUtf8()},
                               {"Origin", endpoints().web_origin.toUtf8()},
                               {"Accept", "application/json"},
                               {"Content-Type", body.content_type()}};
            request.body_source = body.source();
            request.timeout_s = kUploadTimeoutS;
            const HttpResponse response = http_exchange(request);
            if (response.status == 200) return upload_id(response.body);
            last_error = prefix + QString::number(response.status) + ": " +
                         first_code_points(QString::fromUtf8(response.body), kErrorBodyChars);
        } catch (const std::exception& e) {
            last_error = prefix + QString::fromUtf8(e.what());
        }
    }
    throw UploadError(("Upload failed: " + last_error).toStdString());
}

std::optional<QString> fetch_emoji(const QString& emoji_id, const QString& avatar_dir, const QString& token) {
    if (!is_usable_identifier(emoji_id)) return std::nullopt;
    if (std::optional<QString> cached = find_cached_emoji(avatar_dir, emoji_id)) return cached;
    Headers headers{{"Origin", endpoints().web_origin.toUtf8()}};
    if (!token.isEmpty()) headers.emplace_back("X-Session-Token", token.toUtf8());
    return download_into(endpoints().cdn_base + "/emojis/" + path_segment(emoji_id), headers, kEmojiTimeoutS,
                         size_limits().emoji_bytes, avatar_dir, [&emoji_id](const QByteArray& type) {
                             return emoji_file_name(emoji_id, emoji_extension_for(type));
                         });
}

std::optional<QString> download_attachment(const QString& att_id, const QString& avatar_dir,
                                           const QString& token) {
    if (!is_usable_identifier(att_id)) return std::nullopt;
    const Headers headers{{"Origin", endpoints().web_origin.toUtf8()}, {"X-Session-Token", token.toUtf8()}};
    return download_into(endpoints().cdn_base + "/attachments/" + path_segment(att_id), headers,
                         kAttachmentTimeoutS, size_limits().attachment_bytes, avatar_dir,
                         [&att_id](const QByteArray& type) {
                             return attachment_file_name(att_id, attachment_extension_for(type));
                         });
}

}  // namespace pelch::net
