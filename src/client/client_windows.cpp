// What the windows beside the main window show: the attachment viewer (or the desktop's default
// application), the profile window and the channel search; the window builds them. UI thread only; their
// requests block it while they last.

#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "core/json_read.h"
#include "core/launchable_content.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/media_cache.h"
#include "core/text_format.h"
#include "desktop/opener.h"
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

}  // namespace

void PelchClient::_open_attachment(const QString& att_id, const std::optional<QString>& att_path) {
    assert_ui_thread();
    if (att_id.isEmpty()) return;

    std::optional<QString> path;
    if (att_path && QFileInfo(*att_path).isFile()) path = *att_path;
    if (!path) path = find_cached_attachment(avatar_dir(), att_id, OPEN_EXTENSIONS);
    if (!path) path = _download_attachment_sync(att_id);
    if (!path) return;

    if (INLINE_IMAGE_EXTENSIONS.contains(lower_extension(*path))) {
        // Decoded and reduced before any window opens, so that a failure leaves none behind.
        QImageReader reader(*path);
        const QImage image = reader.read();
        if (!image.isNull()) {
            if (ui) ui->show_image(att_id, image);
            return;
        }
    }
    // The service chose these bytes: what the desktop would run or install is never handed to it.
    if (const std::optional<QString> type = launchable_file_type(*path)) {
        log_line(QStringLiteral("[ERROR] attachment not opened: its content is %1, which the desktop would "
                                "run or install")
                     .arg(*type));
        return;
    }
    desktop::open_file(*path);
}

void PelchClient::_show_user_profile(const QString& user_id) {
    assert_ui_thread();
    if (user_id.isEmpty() || session_token.isEmpty()) return;
    try {
        const rest::RestResult r = rest::user_profile(user_id, _get_headers());
        if (!r.ok) return;
        const QString content = json::text(r.json(), QStringLiteral("content"));
        if (ui) ui->show_profile(user_id, content);
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] profile: ") + net_text(QString::fromUtf8(e.what())));
    }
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

    try {
        const rest::RestResult r = rest::search_messages(channel_id, query.trimmed(), _get_headers());
        if (!r.ok) return;  // the earlier results stay
        QList<SearchResultLine> lines;
        for (const QJsonValue& v : json::list(r.json(), QStringLiteral("messages"))) {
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
}

}  // namespace pelch
