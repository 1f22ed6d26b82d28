// Windows beside the main window: the attachment viewer (or the desktop's default application), the
// profile window and the channel search. UI thread only; their requests block it while they last.

#include "client/pelch_client.h"

#include "core/ui_thread.h"

#include "core/json_read.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/text_format.h"
#include "desktop/opener.h"
#include "net/rest_api.h"
#include "ui/attachment_viewer.h"
#include "ui/pelch_ui.h"
#include "ui/profile_window.h"
#include "ui/search_window.h"

#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>

namespace pelch {

namespace {

// The file's extension as the viewer test sees it: ".png" for "x.PNG", "" for none.
QString lower_extension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot).toLower() : QString();
}

QWidget* main_window(const std::unique_ptr<PelchUI>& ui) {
    return ui ? ui->root.data() : nullptr;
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
            const QImage shown = subsample(image, viewer_subsample_factor(image.width()));
            auto* viewer = new AttachmentViewer(att_id, shown, main_window(ui));
            viewer->show();
            return;
        }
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
        auto* window = new ProfileWindow(user_id, content, main_window(ui));
        window->show();
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] profile: ") + QString::fromUtf8(e.what()));
    }
}

void PelchClient::open_search(const QString& query) {
    assert_ui_thread();
    // One search window at a time; one the user closed is already gone.
    if (search_window) delete search_window.data();
    auto* window = new SearchWindow(
        query, [this] { _run_search(); }, main_window(ui));
    search_window = window;
    if (!query.isEmpty()) _run_search();
    window->show();
}

void PelchClient::_run_search() {
    assert_ui_thread();
    auto* window = qobject_cast<SearchWindow*>(search_window.data());
    if (!window) return;
    const QString query = window->entry()->text().trimmed();
    const QString channel_id = current_channel();
    if (query.isEmpty() || channel_id.isEmpty()) return;

    try {
        const rest::RestResult r = rest::search_messages(channel_id, query, _get_headers());
        if (!r.ok) return;  // the earlier results stay
        const QJsonArray found = json::list(r.json(), QStringLiteral("messages"));
        window->clear_results();
        for (const QJsonValue& v : found) {
            const QJsonObject msg = json::as_object(v, "search result");
            // Names come from the directory only; the answer's own users are not read.
            const UserView author = get_user(json::text(msg, QStringLiteral("author")));
            window->append_result({format_time(msg.value(QLatin1String("_id"))), author.label(),
                                   json::text(msg, QStringLiteral("content"))});
        }
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] search: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace pelch
