/*
 * Downloads a file over HTTP to a local path and checks it against a signature fetched from the
 * same URL with ".sig" appended. During a download the response head decides whether the file is
 * opened, then the body is gathered into chunks that are written and reported one at a time.
 * Failures are thrown as exceptions and end as a log line and a false result. The signature check
 * reads the finished file from disk, so it belongs after a successful download; its own failures
 * only give false.
 */
#include "core/log_text.h"
#include "core/settings.h"
#include "net/http.h"
#include "update/update_signature.h"
#include "update/updater.h"

#include <QFile>

#include <exception>
#include <stdexcept>

namespace pelch::updater {

namespace {

constexpr int kBinaryTimeoutS = 30;
constexpr qsizetype kChunkSize = 65536;

bool is_success(long status) {
    return status >= 200 && status <= 299;
}

std::runtime_error status_error(long status) {
    return std::runtime_error("HTTP status " + std::to_string(status));
}

// Shared by the file and its signature, so both use the same time-out, user agent and redirect
// rule.
net::HttpRequest binary_request(const QString& url) {
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"User-Agent", kUserAgent}};
    request.timeout_s = kBinaryTimeoutS;
    request.redirects = net::Redirects::any_origin;  // the update server may keep its files elsewhere
    return request;
}

}  // namespace

// Returns true only after the last chunk is written, the length agrees and the file has closed
// without error. On failure, whatever was already written stays at the destination.
bool download_file(const QString& url, const QString& dest, const ProgressCallback& progress_callback) {
    QFile file(dest);
    qint64 total = 0;
    qint64 downloaded = 0;
    QByteArray chunk;
    chunk.reserve(kChunkSize);

    const auto write_chunk = [&] {
        if (chunk.isEmpty()) return;
        if (file.write(chunk) != chunk.size()) throw std::runtime_error(file.errorString().toStdString());
        downloaded += chunk.size();
        chunk.clear();
        // Bytes count as downloaded only once written. Without an announced length the total stays
        // 0, and no report is made, since a report's total must be above 0.
        if (total > 0 && progress_callback && !progress_callback({downloaded, total, kProgressText}))
            throw std::runtime_error("the progress display was closed");
    };

    net::HttpRequest request = binary_request(url);
    // A slow link takes as long as it needs: only a wait for data longer than the time-out ends it.
    request.whole_cap = false;
    // The file is opened only after the status and length have passed, so an error response does
    // not truncate a file already at the destination.
    request.on_head = [&](const net::HttpResponse& head) {
        if (!is_success(head.status)) throw status_error(head.status);
        const QByteArray length = head.header("Content-Length");
        if (!length.isEmpty()) {
            bool ok = false;
            total = length.toLongLong(&ok);
            if (!ok)
                throw std::runtime_error("Content-Length is not a number: " + length.left(40).toStdString());
        }
        // Unbuffered, so that a write error shows at the chunk that met it.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw std::runtime_error(file.errorString().toStdString());
        return true;
    };
    request.sink = [&](const char* data, size_t size) {
        while (size > 0) {
            // A full chunk is written and emptied at once, so there is room here on each pass and
            // the loop moves on. With an empty chunk, 100000 incoming bytes give one write of
            // 65536 and leave 34464 waiting.
            const size_t take = std::min(size, static_cast<size_t>(kChunkSize - chunk.size()));
            chunk.append(data, static_cast<qsizetype>(take));
            data += take;
            size -= take;
            if (chunk.size() == kChunkSize) write_chunk();
        }
        return true;
    };

    try {
        const net::HttpResponse response = net::http_exchange(request);
        if (!file.isOpen()) throw status_error(response.status);  // a redirect that led nowhere
        // The rest, shorter than a full chunk, is still in memory; it must be written before the
        // byte count is compared.
        write_chunk();
        // The connection may end early without the transfer noticing (a proxy, a server that lies).
        if (total > 0 && downloaded != total)
            throw std::runtime_error("received " + std::to_string(downloaded) + " of " +
                                     std::to_string(total) + " bytes");
        // Closing comes before the error test so that a failure to close also fails the download.
        file.close();
        if (file.error() != QFileDevice::NoError) throw std::runtime_error(file.errorString().toStdString());
        return true;
    } catch (const std::exception& e) {
        log(QString("Download failed: %1 -> %2").arg(url, net_text(QString::fromLocal8Bit(e.what()))));
        return false;
    }
}

bool download_is_signed(const QString& url, const QString& path, const QString& version) {
    // A key that does not parse ends the check before any request is made.
    const std::optional<QByteArray> key = parse_public_key(update_settings().public_key_hex);
    if (!key) return false;
    net::HttpRequest request = binary_request(url + ".sig");
    QByteArray signature;
    request.on_head = [](const net::HttpResponse& head) { return is_success(head.status); };
    // Anything longer than a signature is not one; it is not read to its end.
    request.sink = [&](const char* data, size_t size) {
        // The size is tested before appending, so the buffer never exceeds 64 bytes: with 40 held,
        // 30 more are refused.
        if (signature.size() + static_cast<qsizetype>(size) > kSignatureSize) return false;
        signature.append(data, static_cast<qsizetype>(size));
        return true;
    };
    try {
        const net::HttpResponse response = net::http_exchange(request);
        // Tested again because the head callback may not have run, as with a redirect that led
        // nowhere.
        if (!is_success(response.status)) return false;
    } catch (const std::exception&) {
        return false;
    }
    return update_signature_is_valid(*key, version, path, signature);
}

}  // namespace pelch::updater
