/*
 * Asks the update server for its version, compares it with the one on disk and, if the server's
 * sorts higher, carries a new executable through download, signature check and hand-over. Failures
 * in the small text fetches become an absent or empty value, so a server that cannot be reached
 * leaves the outcome at its default of not updated. finish_update_check holds the sequence, and
 * both check_update and the two-step form end in it. The version file is the state kept between
 * runs: it is written after the signature passes and before the swap is started.
 */
#include "update/updater.h"

#include "core/files.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/settings.h"
#include "net/http.h"
#include "update/progress_display.h"
#include "update/update_signature.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <exception>

namespace pelch::updater {

namespace {

constexpr int kTextTimeoutS = 10;
constexpr const char* kFallbackVersion = "0.0.0";

// Some bytes as text, or absent when they are not UTF-8.
std::optional<QString> utf8_text(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error instead of keeping it
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // The decoding runs while the QString above is built, so the error can only be asked for
    // afterwards.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// The stripped text of one of the server's text files; absent on any failure.
std::optional<QString> fetch_text(const QString& path) {
    net::HttpRequest request;
    request.url = endpoints().update_base_url + path;
    request.headers = {{"User-Agent", kUserAgent}};
    request.timeout_s = kTextTimeoutS;
    request.redirects = net::Redirects::any_origin;
    try {
        const net::HttpResponse response = net::http_exchange(request);
        if (response.status < 200 || response.status > 299) return std::nullopt;
        const std::optional<QString> text = utf8_text(response.body);
        if (!text) return std::nullopt;
        // A trailing newline would count in the comparison: "1.2.0\n" sorts above "1.2.0" and
        // would look like an update. An empty file gives an empty string, not an absent one.
        return text->trimmed();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A refused signature: nothing unverified may stay beside the executable.
bool signature_failed(const QString& url, const QString& new_path) {
    log("Update signature check failed: " + url);
    QFile::remove(new_path);
    return false;
}

}  // namespace

void log(const QString& msg) {
    log_line("[pelch-updater] " + msg);
}

QString local_state_dir() {
    return QDir::homePath() + "/.local/share/pelch_client";
}
QString version_file() {
    return local_state_dir() + "/version.txt";
}

QString binary_url() {
#ifdef _WIN32
    return endpoints().update_base_url + "/PelchClient.exe";
#else
    return endpoints().update_base_url + "/pelch_client";
#endif
}

bool version_is_newer(const QString& remote, const QString& local) {
    // UTF-16 code units would order characters above U+FFFF below some of the BMP.
    const QList<uint> r = remote.toUcs4();
    const QList<uint> l = local.toUcs4();
    // Local comes first, so this asks whether local < remote; equal texts give false. "1.10.0"
    // against a local "1.9.0" is also false, since '1' sorts below '9' at the third character.
    return std::lexicographical_compare(l.begin(), l.end(), r.begin(), r.end());
}

std::optional<QString> get_remote_version() {
    return fetch_text("/version.txt");
}

QString get_update_info() {
    return fetch_text("/update.txt").value_or(QString());
}

QString get_local_version() {
    QFile file(version_file());
    if (!file.exists() || !file.open(QIODevice::ReadOnly)) return kFallbackVersion;
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when reading fails, so only error() tells a partial text
    // from a whole one.
    if (file.error() != QFileDevice::NoError) return kFallbackVersion;
    const std::optional<QString> text = utf8_text(bytes);
    return text ? text->trimmed() : QString(kFallbackVersion);
}

void save_version(const QString& version) {
    if (!make_dirs(local_state_dir(), false))
        throw std::runtime_error("cannot create " + local_state_dir().toStdString());
    write_file_atomically(
        version_file(), version.toUtf8(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

UpdateOutcome check_update() {
    log("Checking for updates...");
    return finish_update_check(get_remote_version());
}

std::future<std::optional<QString>> start_update_check() {
    log("Checking for updates...");
    // With the default policy the request could be deferred until get(). The future's destructor
    // waits for the thread, so dropping the result blocks until the request ends.
    return std::async(std::launch::async, get_remote_version);
}

UpdateOutcome finish_update_check(const std::optional<QString>& remote) {
    if (!remote || remote->isEmpty()) {
        log("Could not check for updates (offline?)");
        return {};
    }
    const QString local = get_local_version();
    log(QString("Local: %1, Remote: %2").arg(local, net_text(*remote)));
    if (!version_is_newer(*remote, local)) return {};

    const std::optional<QString> binary = get_binary_path();
    if (!binary) {
        log("Not running as frozen binary, skipping binary update.");
        return {};
    }
    const QString new_path = *binary + ".new";
    log(QString("Downloading new binary to %1...").arg(new_path));
    const QString url = binary_url();

    // The task refers to this function's locals, so it must not be run after this function
    // returns.
    const UpdateTask task = [&](const ProgressCallback& report) {
        // Without a key nothing can be trusted, so nothing is downloaded.
        if (!parse_public_key(update_settings().public_key_hex)) return signature_failed(url, new_path);
        if (!download_file(url, new_path, report)) return false;
        if (!download_is_signed(url, new_path, *remote)) return signature_failed(url, new_path);
        try {
            save_version(*remote);
        } catch (const std::exception& e) {
            // A new program started without the version recorded would find the same update at its own
            // start and replace itself over and over: this run counts as failed and the client starts.
            log(QString("Failed to save version: %1").arg(QString::fromLocal8Bit(e.what())));
            return false;
        }
        replace_binary_with_helper(*binary, new_path);
        return true;
    };
    if (!run_with_progress(task)) return {};
    // The notes are fetched only now, and failing to get them leaves them empty with updated still
    // true.
    return {true, get_update_info()};
}

}  // namespace pelch::updater
