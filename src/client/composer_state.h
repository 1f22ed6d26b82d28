#pragma once
// What the composer holds (its text, the reply target, the edit target and the pending attachments),
// and what a Return turns its text into. Plain data and pure functions: the client keeps one
// ComposerState per channel (the shown channel's text lives in the window's field meanwhile) and
// carries out what parse_submission decides.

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
    QString text;                              // the field's text while its channel is not shown
    QString reply_to_id;                       // empty = the next message answers nothing
    QString reply_line;                        // what the reply line shows of the message answered
    QString editing_msg_id;                    // empty = the next Return sends a new message
    QStringList attachment_ids;                // in upload order
    QHash<QString, QString> attachment_paths;  // attachment id -> local path of the uploaded file
    // While an edit is pending: what the composer held when it began, given back when it is left.
    QString text_before_edit;
    QString reply_to_id_before_edit;
    QString reply_line_before_edit;

    void add_attachment(const QString& id, const QString& path);
    void remove_attachment(const QString& id);
    void clear_attachments();
    QList<PendingAttachment> pending_attachments() const;  // in upload order

    void set_reply(const QString& msg_id, const QString& line);
    void clear_reply();
    // The composer edits `msg_id` from now on; the reply ends. `shown_text` is what the field held: a
    // second edit started during one keeps what the first found.
    void start_edit(const QString& msg_id, const QString& shown_text);
    // Leaves the edit as if it had never begun: the reply target comes back, and the text to show is
    // returned.
    QString leave_edit();
    // The edit is over (done, or its message is gone); what it held before is not needed any more.
    void end_edit();
    bool editing() const { return !editing_msg_id.isEmpty(); }

    // Nothing typed, answered, edited or attached: a channel with such a composer keeps nothing.
    bool is_empty() const;
    bool operator==(const ComposerState&) const = default;
};

// The composers of the channels not shown, by channel id; a channel without one starts empty.
using ComposerDrafts = QHash<QString, ComposerState>;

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
