// What the windows beside the main window show: the attachment viewer (or the desktop's default
// application), the profile window and the channel search; the window builds them. UI thread only; their
// requests go to the request runner, and the windows fill in when the answers come.

#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "core/json_read.h"
#include "core/launchable_content.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/media_cache.h"
#include "core/text_format.h"
#include "desktop/opener.h"
#include "net/file_transfer.h"
#include "net/rest_api.h"
#include "ui/pelch_ui.h"

#include <QFileInfo>
#include <QImageReader>

namespace pelch {

namespace {

// The file's extension as the viewer test sees it: ".png" for "x.PNG", "" for none.
QString lower_extension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

// A file of the attachment on disk: the viewer for a picture, else the desktop's application.
void open_downloaded(PelchClient& client, const QString& att_id, const QString& path) {
    if (INLINE_IMAGE_EXTENSIONS.contains(lower_extension(path))) {
        // Decoded and reduced before any window opens, so that a failure leaves none behind.
        QImageReader reader(path);
        const QImage image = reader.read();
        if (!image.isNull()) {
            if (client.ui) client.ui->show_image(att_id, image);
            return;
        }
    }
    // The service chose these bytes: what the desktop would run or install is never handed to it.
    if (const std::optional<QString> type = launchable_file_type(path)) {
        log_line(QStringLiteral("[ERROR] attachment not opened: its content is %1, which the desktop would "
                                "run or install")
                     .arg(*type));
        return;
    }
    desktop::open_file(path);
}

}  // namespace

void PelchClient::_open_attachment(const QString& att_id, const std::optional<QString>& att_path) {
    assert_ui_thread();
    if (att_id.isEmpty()) return;

    std::optional<QString> path;
    if (att_path && QFileInfo(*att_path).isFile()) path = *att_path;
    if (!path) path = find_cached_attachment(avatar_dir(), att_id, OPEN_EXTENSIONS);
    if (path) {
        open_downloaded(*this, att_id, *path);
        return;
    }
    // Opens when its download ends; nothing on a failure.
    _request([att_id, dir = avatar_dir(),
              token = session_token] { return net::download_attachment(att_id, dir, token); },
             [this, att_id](const std::optional<QString>& downloaded) {
                 if (downloaded) open_downloaded(*this, att_id, *downloaded);
             });
}

void PelchClient::_show_user_profile(const QString& user_id) {
    assert_ui_thread();
    if (user_id.isEmpty() || session_token.isEmpty()) return;
    // The window opens at once and fills in when the answer comes; without one it closes again.
    std::function<void(const std::optional<QString>&)> fill;
    if (ui) fill = ui->open_profile(user_id);
    _request(
        [user_id, headers = _get_headers()] {
            std::optional<QString> content;
            try {
                const rest::RestResult r = rest::user_profile(user_id, headers);
                if (r.ok) content = json::text(r.json(), QStringLiteral("content"));
            } catch (const std::exception& e) {
                log_line(QStringLiteral("[ERROR] profile: ") + net_text(QString::fromUtf8(e.what())));
            }
            return content;
        },
        [fill](const std::optional<QString>& content) {
            if (fill) fill(content);
        });
}

void PelchClient::open_search(const QString& query) {
    assert_ui_thread();
    if (!ui) return;
    ui->open_search(query, [this](const QString& q) { _run_search(q); });
    if (!query.isEmpty()) _run_search(query);
}

void PelchClient::_run_search(const QString& query) {
    assert_ui_thread();
    const QString channel_id = current_channel();
    if (query.trimmed().isEmpty() || channel_id.isEmpty()) return;

    // One lane for the searches, so that the newest one's results are the last shown.
    _request(
        [channel_id, query = query.trimmed(), headers = _get_headers()] {
            std::optional<QJsonObject> found;
            try {
                const rest::RestResult r = rest::search_messages(channel_id, query, headers);
                if (r.ok) found = r.json();  // else the earlier results stay
            } catch (const std::exception& e) {
                log_line(QStringLiteral("[ERROR] search: ") + net_text(QString::fromUtf8(e.what())));
            }
            return found;
        },
        [this](const std::optional<QJsonObject>& found) {
            if (!found) return;
            try {
                QList<SearchResultLine> lines;
                for (const QJsonValue& v : json::list(*found, QStringLiteral("messages"))) {
                    const QJsonObject msg = json::as_object(v, "search result");
                    // Names come from the directory only; the answer's own users are not read.
                    const QString author = directory.shown_label(json::text(msg, QStringLiteral("author")));
                    lines.append({format_time(msg.value(QLatin1String("_id"))), author,
                                  json::text(msg, QStringLiteral("content"))});
                }
                if (ui) ui->show_search_results(lines);
            } catch (const std::exception& e) {
                log_line(QStringLiteral("[ERROR] search: ") + net_text(QString::fromUtf8(e.what())));
            }
        },
        Lane::searches);
}

}  // namespace pelch
