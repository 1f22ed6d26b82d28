#include "net/file_transfer.h"

#include "core/files.h"
#include "core/media_cache.h"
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

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

namespace pelch::net {

namespace {

// How much of a refusing candidate's answer goes into the error text.
constexpr qsizetype kErrorBodyChars = 200;

QByteArray read_whole_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
    return data;
}

QByteArray random_boundary(const QByteArray& content) {
    for (;;) {
        QByteArray b = "pelch-";
        for (int i = 0; i < 4; ++i)
            b += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
        if (!content.contains(b)) return b;
    }
}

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
                                     const QString& dir,
                                     const std::function<QString(const QByteArray&)>& file_name_for) {
    // A folder that cannot take the file is not worth a request.
    const QFileInfo folder(dir);
    if (!folder.isDir() || !folder.isWritable()) return std::nullopt;
    try {
        std::optional<AtomicFile> file;
        QString path;
        HttpRequest request;
        request.url = url;
        request.headers = headers;
        request.timeout_s = timeout_s;
        request.on_head = [&](const HttpResponse& head) {
            if (head.status < 200 || head.status > 299) return false;  // nothing to keep
            path = dir + '/' + file_name_for(head.header("Content-Type"));
            file.emplace(path);
            return file->is_open();
        };
        request.sink = [&file](const char* data, size_t size) {
            return file && file->write(data, static_cast<qint64>(size));
        };
        http_exchange(request);
        if (!file || !file->commit()) return std::nullopt;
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

QByteArray multipart_file_body(const QByteArray& boundary, const QString& file_name,
                               const QByteArray& content) {
    // The file name is quoted; quote and line breaks are escaped as form submissions do.
    QByteArray name = file_name.toUtf8();
    name.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
    QByteArray body;
    body.reserve(content.size() + boundary.size() * 2 + name.size() + 128);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + name + "\"\r\n";
    body += "\r\n";
    body += content;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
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
            const QByteArray content = read_whole_file(path);  // afresh for every candidate
            const QByteArray boundary = random_boundary(content);
            HttpRequest request;
            request.method = "POST";
            request.url = url;
            request.headers = {{"X-Session-Token", token.toUtf8()},
                               {"Origin", endpoints().web_origin.toUtf8()},
                               {"Accept", "application/json"},
                               {"Content-Type", "multipart/form-data; boundary=" + boundary}};
            request.body = multipart_file_body(boundary, base_name, content);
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
    return download_into(
        endpoints().cdn_base + "/emojis/" + path_segment(emoji_id), headers, kEmojiTimeoutS, avatar_dir,
        [&emoji_id](const QByteArray& type) { return emoji_file_name(emoji_id, emoji_extension_for(type)); });
}

std::optional<QString> download_attachment(const QString& att_id, const QString& avatar_dir,
                                           const QString& token) {
    if (!is_usable_identifier(att_id)) return std::nullopt;
    const Headers headers{{"Origin", endpoints().web_origin.toUtf8()}, {"X-Session-Token", token.toUtf8()}};
    return download_into(endpoints().cdn_base + "/attachments/" + path_segment(att_id), headers,
                         kAttachmentTimeoutS, avatar_dir, [&att_id](const QByteArray& type) {
                             return attachment_file_name(att_id, attachment_extension_for(type));
                         });
}

}  // namespace pelch::net
