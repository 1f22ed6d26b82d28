#pragma once
// What the composer holds besides its text (the reply target, the edit target and the pending
// attachments), and what a Return turns its text into. Plain data and pure functions: the client owns
// one ComposerState and carries out what parse_submission decides.

#include "core/json.h"
#include "ui/ui_data.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace pelch {

struct ComposerState {
    QString reply_to_id;                       // empty = the next message answers nothing
    QString editing_msg_id;                    // empty = the next Return sends a new message
    QStringList attachment_ids;                // in upload order
    QHash<QString, QString> attachment_paths;  // attachment id -> local path of the uploaded file

    void add_attachment(const QString& id, const QString& path);
    void remove_attachment(const QString& id);
    void clear_attachments();
    QList<PendingAttachment> pending_attachments() const;  // in upload order
};

// What one Return does.
struct Submission {
    enum class Kind { nothing, select_server, select_channel, search, edit, send };
    Kind kind = Kind::nothing;
    int row = 0;    // select_server, select_channel: counted from 0, possibly beyond the list
    QString query;  // search
    // edit, send: an image file that goes up first. When it does, its id joins the attachments and
    // the message says "[Image]" instead of the path.
    QString upload_path;
    QString text;         // edit, send: as typed
    QString edit_id;      // edit: the message edited
    QString reply_to_id;  // edit, send: the message answered, or empty
    QStringList attachment_ids;
};

// `is_image_file` tells whether a path names an existing image file (asked only for a message's text).
Submission parse_submission(const QString& text, const ComposerState& state,
                            const std::function<bool(const QString&)>& is_image_file);

// The request an edit or a send makes, once the upload of its image path (if any) gave `uploaded_id`
// (empty when it failed or there was none): PATCH of the message or POST to the channel.
struct MessageRequest {
    QByteArray method;
    QString content;
    json::Object body;
};
MessageRequest message_request(const Submission& submission, const QString& uploaded_id = QString());

}  // namespace pelch
