// The composer's submission as parse_submission decides it: navigation commands, the search command,
// an image path to upload, and the message itself, as an edit (on the UI thread) or a new message (on a
// worker thread).

#include "client/pelch_client.h"

#include "core/json.h"
#include "core/log.h"
#include "core/log_text.h"
#include "core/media_cache.h"
#include "core/ui_thread.h"
#include "net/file_transfer.h"
#include "net/pelch_ws.h"
#include "net/rest_api.h"
#include "ui/pelch_ui.h"

#include <QFileInfo>

namespace pelch {

namespace {

bool names_image_file(const QString& path) {
    return QFileInfo(path).isFile() && is_image_path(path);
}

// Worker: a path to an image file goes up as an attachment first; the message then says "[Image]".
// Empty without one or when the upload failed.
QString upload_submitted_image(const Submission& submission, const QString& token) {
    if (submission.upload_path.isEmpty()) return QString();
    try {
        return net::upload_image(submission.upload_path, token);
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] ") + net_text(QString::fromUtf8(e.what())));
    }
    return QString();
}

// What the log says was sent.
QString shown_payload(const json::Object& payload) {
    QString display;
    for (const auto& [key, value] : payload.members()) {
        if (key == QLatin1String("content")) {
            if (const auto* s = std::get_if<QString>(&value.variant())) display = *s;
        } else if (key == QLatin1String("attachments") && display.isEmpty()) {
            if (const auto* a = std::get_if<json::Array>(&value.variant()); a && !a->items().empty())
                display = QStringLiteral("[image]");
        }
    }
    return display;
}

struct EditOutcome {
    MessageRequest request;
    bool ok = false;
    bool message_gone = false;  // the service no longer has the message
};

}  // namespace

void PelchClient::send_text(const QString& input) {
    assert_ui_thread();
    const Submission submission = parse_submission(input, composer, names_image_file);
    switch (submission.kind) {
        case Submission::Kind::nothing:
            return;
        case Submission::Kind::select_server:
        case Submission::Kind::select_channel: {
            const bool server = submission.kind == Submission::Kind::select_server;
            if (server)
                select_server(submission.row);
            else
                select_channel(submission.row);
            if (ui && server)
                ui->mark_server_row(submission.row);
            else if (ui)
                ui->mark_channel_row(submission.row);
            return;
        }
        case Submission::Kind::search:
            open_search(submission.query);
            return;
        case Submission::Kind::edit:
        case Submission::Kind::send:
            break;
    }

    // What goes back into the composer if the service does not take this submission.
    const UnsentSubmission unsent{current_channel(),       input,
                                  composer.reply_to_id,    composer.reply_line,
                                  composer.attachment_ids, composer.attachment_paths};

    const QString& channel_id = unsent.channel_id;
    if (submission.kind == Submission::Kind::edit) {
        _request(
            [submission, channel_id, token = session_token, headers = _get_headers()] {
                EditOutcome out;
                out.request = message_request(submission, upload_submitted_image(submission, token));
                try {
                    const rest::RestResult r =
                        rest::edit_message(channel_id, submission.edit_id, headers, out.request.body);
                    out.ok = r.ok;
                    if (!r.ok) {
                        log_line(QStringLiteral("[ERROR] edit failed: ") + r.describe());
                        out.message_gone = r.response.status == 404;
                    }
                } catch (const std::exception& e) {
                    log_line(QStringLiteral("[ERROR] edit: ") + net_text(QString::fromUtf8(e.what())));
                }
                return out;
            },
            [this, edit_id = submission.edit_id, unsent](const EditOutcome& out) {
                // As typed: tokens stay raw until the service echoes it.
                if (out.ok) timeline.edit(edit_id, out.request.content);
                // Any other failure stays the edit target, so that the next Return tries it again; a
                // message that is gone cannot be edited, and its text goes back as a new message.
                if ((out.ok || out.message_gone) && composer.editing_msg_id == edit_id) {
                    composer.end_edit();
                    _show_reply_line();
                }
                if (out.ok)
                    refresh_messages();
                else
                    _put_back_unsent(unsent);
            },
            Lane::mutations);
    } else {
        send_message(submission, unsent);
    }

    if (ws) {
        json::Object end_typing;
        end_typing.add("type", "EndTyping").add("channel", json::text_or_null(channel_id));
        ws->send(end_typing);
    }

    composer.clear_reply();
    composer.clear_attachments();
    if (ui) _show_reply_line();
    post_ui([this] { update_attachment_preview(); });
}

void PelchClient::send_message(const Submission& submission, const UnsentSubmission& unsent) {
    const QString url = api_url();
    if (url.isEmpty()) return;
    // The worker owns copies of everything it needs: the client may be gone by the time it answers.
    _request(
        [url, submission, token = session_token, headers = _get_headers()] {
            const json::Object payload =
                message_request(submission, upload_submitted_image(submission, token)).body;
            try {
                const rest::RestResult r = rest::send_message(url, headers, payload);
                if (r.ok) {
                    log_line(QStringLiteral("[Sent] ") + shown_payload(payload));
                    return true;
                }
                log_line(QStringLiteral("[ERROR] ") + QString::number(r.response.status) +
                         QStringLiteral(": ") + net_text(QString::fromUtf8(r.response.body)));
            } catch (const std::exception& e) {
                log_line(QStringLiteral("[ERROR] ") + net_text(QString::fromUtf8(e.what())));
            }
            return false;
        },
        // The composer was emptied meanwhile: a message the service did not take goes back.
        [this, unsent](bool sent) {
            if (!sent) _put_back_unsent(unsent);
        },
        Lane::mutations);
}

void PelchClient::_put_back_unsent(const UnsentSubmission& unsent) {
    assert_ui_thread();
    if (!ui || !ui->has_composer()) return;
    if (unsent.text.isEmpty() && unsent.reply_to_id.isEmpty() && unsent.attachment_ids.isEmpty()) return;
    // The old attachments go in front of any added since, as they were added first.
    const auto merge_attachments = [&unsent](ComposerState& into) {
        ComposerState restored;
        for (const QString& id : unsent.attachment_ids)
            restored.add_attachment(id, unsent.attachment_paths.value(id));
        for (const PendingAttachment& a : into.pending_attachments()) restored.add_attachment(a.id, a.path);
        into.attachment_ids = restored.attachment_ids;
        into.attachment_paths = restored.attachment_paths;
    };
    if (current_ref().channel_id != unsent.channel_id) {
        // Its channel is no longer shown: the submission waits in that channel's composer, unless
        // something has been typed there since.
        ComposerState& draft = composer_drafts[unsent.channel_id];
        if (!draft.text.isEmpty() || draft.editing()) {
            if (draft.is_empty()) composer_drafts.remove(unsent.channel_id);
            return;
        }
        draft.text = unsent.text;
        if (draft.reply_to_id.isEmpty()) draft.set_reply(unsent.reply_to_id, unsent.reply_line);
        merge_attachments(draft);
        return;
    }
    // Whatever the user has typed since wins over the old submission.
    if (!ui->composer_text().isEmpty()) return;
    ui->set_composer_text(unsent.text);
    if (!unsent.reply_to_id.isEmpty() && composer.reply_to_id.isEmpty()) _start_reply(unsent.reply_to_id);
    if (!unsent.attachment_ids.isEmpty()) {
        merge_attachments(composer);
        update_attachment_preview();
    }
}

void PelchClient::_show_reply_line() {
    assert_ui_thread();
    if (!ui) return;
    if (!composer.reply_to_id.isEmpty() && !composer.reply_line.isEmpty())
        ui->set_reply_indicator(composer.reply_line);
    else if (composer.editing())
        ui->set_edit_indicator();
    else
        ui->set_reply_indicator(QString(""));
}

void PelchClient::_switch_composer(const QString& from, const QString& to) {
    assert_ui_thread();
    if (from == to) return;
    ComposerState leaving = std::move(composer);
    leaving.text = ui ? ui->composer_text() : QString();
    if (!from.isEmpty() && !leaving.is_empty()) composer_drafts.insert(from, std::move(leaving));
    composer = composer_drafts.take(to);
    if (ui) ui->set_composer_text(composer.text);
    composer.text.clear();  // the field holds it while the channel is shown
    if (!ui) return;
    ui->hide_mention_dropdown();
    _show_reply_line();
    update_attachment_preview();
}

}  // namespace pelch
