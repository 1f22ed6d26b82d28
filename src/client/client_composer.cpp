// The composer's submission: navigation commands, the search command, an image path to upload, and
// the message itself, as an edit (on the UI thread) or a new message (on a worker thread).

#include "client/pelch_client.h"

#include "core/json.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/ui_thread.h"
#include "net/file_transfer.h"
#include "net/pelch_ws.h"
#include "net/rest_api.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <thread>

namespace pelch {

namespace {

// The row a navigation command names: a whole decimal number with blanks around it and an optional
// sign, counted from 1. A number beyond any list is kept beyond it.
std::optional<int> command_row(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("\\A\\s*([+-]?[0-9]+)\\s*\\z"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    qint64 n = m.captured(1).toLongLong(&ok);
    if (!ok) n = m.captured(1).startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
    return static_cast<int>(std::clamp<qint64>(n - 1, INT_MIN, INT_MAX));
}

// Selects `row` in the list as the program does: no selection event, the old selection cleared.
void mark_row(ListBox* list, int row) {
    if (!list) return;
    list->clearSelection();
    if (row < 0 || row >= list->count()) return;
    list->item(row)->setSelected(true);
}

}  // namespace

void PelchClient::send_text(const QString& input) {
    assert_ui_thread();
    QString text = input;
    const bool attachments_pending = ui && !ui->attachment_ids.isEmpty();
    if (text.isEmpty() && !attachments_pending) return;

    // Navigation commands count rows from 1.
    for (const bool server : {true, false}) {
        const QString prefix = server ? QStringLiteral("?/s=") : QStringLiteral("?/c=");
        if (!text.startsWith(prefix)) continue;
        const std::optional<int> row_or_none = command_row(text.mid(prefix.size()));
        if (!row_or_none) return;
        const int row = *row_or_none;
        if (server)
            select_server(row);
        else
            select_channel(row);
        if (ui) mark_row(server ? ui->server_listbox.data() : ui->channel_listbox.data(), row);
        return;
    }
    if (text.startsWith(QLatin1String("?/"))) return;
    if (text.startsWith(QLatin1String("/search "))) {
        const QString query = text.mid(8).trimmed();
        if (!query.isEmpty()) open_search(query);
        return;
    }

    // What goes back into the composer if the service does not take this submission.
    const UnsentSubmission unsent{current_channel(), input, reply_to_id,
                                  ui ? ui->attachment_ids : QStringList(),
                                  ui ? ui->attachment_paths : QHash<QString, QString>()};

    // A path to an image file goes up as an attachment; the message then says "[Image]".
    const QFileInfo file(text);
    if (!text.isEmpty() && file.isFile() && is_image_path(text)) {
        try {
            const QString att_id = net::upload_image(text, session_token);
            if (!att_id.isEmpty() && ui) {
                ui->attachment_ids.append(att_id);
                ui->attachment_paths.insert(att_id, text);
                text = QStringLiteral("[Image]");
            }
        } catch (const std::exception& e) {
            log_line(QStringLiteral("[ERROR] ") + QString::fromUtf8(e.what()));
        }
    }

    const QStringList attachment_ids = ui ? ui->attachment_ids : QStringList();
    const json::Object body = rest::message_body(text, attachment_ids, reply_to_id);

    const QString& channel_id = unsent.channel_id;
    bool edit_failed = false;
    if (!editing_msg_id.isEmpty()) {
        try {
            const rest::RestResult r = rest::edit_message(channel_id, editing_msg_id, _get_headers(), body);
            if (r.ok) {
                timeline.edit(editing_msg_id, text);  // as typed: tokens stay raw until the service echoes it
                post_ui([this] { refresh_messages(); });
            } else {
                log_line(QStringLiteral("[ERROR] edit failed: ") + r.describe());
                edit_failed = true;
            }
        } catch (const std::exception& e) {
            log_line(QStringLiteral("[ERROR] edit: ") + QString::fromUtf8(e.what()));
            edit_failed = true;
        }
        // A failed edit stays the edit target: the next Return tries it again rather than posting the
        // text as a new message.
        if (!edit_failed) editing_msg_id = QString();
    } else {
        send_message(body, unsent);
    }

    if (ws) {
        json::Object end_typing;
        end_typing.add("type", "EndTyping").add("channel", json::text_or_null(channel_id));
        ws->send(end_typing);
    }

    reply_to_id = QString();
    if (ui) {
        ui->set_reply_indicator(QString(""));
        ui->attachment_ids.clear();
        ui->attachment_paths.clear();
    }
    post_ui([this] { update_attachment_preview(); });
    if (edit_failed) _put_back_unsent(unsent);
}

void PelchClient::send_message(const json::Object& payload, const UnsentSubmission& unsent) {
    QString url;
    {
        std::lock_guard lock(state_mutex);
        url = api_url;
    }
    if (url.isEmpty()) return;

    // The worker owns copies of everything it needs: the client may be gone by the time it answers.
    const net::Headers headers = _get_headers();
    QString display;
    for (const auto& [key, value] : payload.members()) {
        if (key == QLatin1String("content")) {
            if (const auto* s = std::get_if<QString>(&value.variant())) display = *s;
        } else if (key == QLatin1String("attachments") && display.isEmpty()) {
            if (const auto* a = std::get_if<json::Array>(&value.variant()); a && !a->items().empty())
                display = QStringLiteral("[image]");
        }
    }
    // The composer was emptied before this worker ran: a message the service did not take goes back.
    // `this` is touched only by what the poster runs, which it drops once the client is gone.
    const auto put_back = [post = ui_poster(), this, unsent] {
        post([this, unsent] { _put_back_unsent(unsent); });
    };
    std::thread([url, headers, payload, display, put_back] {
        try {
            const rest::RestResult r = rest::send_message(url, headers, payload);
            if (r.ok) {
                log_line(QStringLiteral("[Sent] ") + display);
                return;
            }
            log_line(QStringLiteral("[ERROR] ") + QString::number(r.response.status) + QStringLiteral(": ") +
                     QString::fromUtf8(r.response.body));
        } catch (const std::exception& e) {
            log_line(QStringLiteral("[ERROR] ") + QString::fromUtf8(e.what()));
        }
        put_back();
    }).detach();
}

void PelchClient::_put_back_unsent(const UnsentSubmission& unsent) {
    assert_ui_thread();
    if (!ui || !ui->input_entry) return;
    if (unsent.text.isEmpty() && unsent.reply_to_id.isEmpty() && unsent.attachment_ids.isEmpty()) return;
    // Whatever the user has typed or opened since wins over the old submission.
    if (!ui->input_entry->text().isEmpty() || current_ref().channel_id != unsent.channel_id) return;
    ui->input_entry->setText(unsent.text);
    if (!unsent.reply_to_id.isEmpty() && reply_to_id.isEmpty()) _start_reply(unsent.reply_to_id);
    if (!unsent.attachment_ids.isEmpty()) {
        // The old attachments go in front of any added since, as they were added first.
        QStringList ids = unsent.attachment_ids;
        for (const QString& id : std::as_const(ui->attachment_ids))
            if (!ids.contains(id)) ids.append(id);
        for (auto it = unsent.attachment_paths.begin(); it != unsent.attachment_paths.end(); ++it)
            ui->attachment_paths.insert(it.key(), it.value());
        ui->attachment_ids = ids;
        update_attachment_preview();
    }
}

}  // namespace pelch
