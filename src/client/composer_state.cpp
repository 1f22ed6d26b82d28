/*
 * Tracks what one channel's composer holds and decides what a Return does with it.
 * parse_submission() turns the text and the state into a Submission without changing either, and
 * message_request() makes the request of an edit or a send from it. An edit sets the reply aside
 * and remembers the earlier text, which leave_edit() gives back and end_edit() drops.
 */
#include "client/composer_state.h"

#include "net/rest_api.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <optional>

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
    // Only overflow gets here, since the pattern lets nothing but digits and a sign through. The
    // subtraction is done in 64 bits and then clamped: "3" gives 2, "0" gives -1, and a 30-digit
    // number gives INT_MAX - 1.
    if (!ok) n = m.captured(1).startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
    return static_cast<int>(std::clamp<qint64>(n - 1, INT_MIN, INT_MAX));
}

}  // namespace

void ComposerState::add_attachment(const QString& id, const QString& path) {
    // An id added twice keeps its first place in the order and takes the newer path.
    if (!attachment_ids.contains(id)) attachment_ids.append(id);
    attachment_paths.insert(id, path);
}

void ComposerState::remove_attachment(const QString& id) {
    attachment_ids.removeOne(id);
    attachment_paths.remove(id);
}

void ComposerState::clear_attachments() {
    attachment_ids.clear();
    attachment_paths.clear();
}

QList<PendingAttachment> ComposerState::pending_attachments() const {
    QList<PendingAttachment> out;
    out.reserve(attachment_ids.size());
    for (const QString& id : attachment_ids) out.append({id, attachment_paths.value(id)});
    return out;
}

void ComposerState::set_reply(const QString& msg_id, const QString& line) {
    reply_to_id = msg_id;
    reply_line = line;
}

void ComposerState::clear_reply() {
    reply_to_id.clear();
    reply_line.clear();
}

void ComposerState::start_edit(const QString& msg_id, const QString& shown_text) {
    // The reply and text are saved only on entry. A second start_edit() would otherwise save the
    // text of the first edit and the already cleared reply.
    if (!editing()) {
        text_before_edit = shown_text;
        reply_to_id_before_edit = reply_to_id;
        reply_line_before_edit = reply_line;
    }
    editing_msg_id = msg_id;
    clear_reply();
}

QString ComposerState::leave_edit() {
    if (!editing()) return text;
    // Copied before end_edit() clears it; the reply is restored before that for the same reason.
    const QString shown = text_before_edit;
    set_reply(reply_to_id_before_edit, reply_line_before_edit);
    end_edit();
    return shown;
}

void ComposerState::end_edit() {
    editing_msg_id.clear();
    text_before_edit.clear();
    reply_to_id_before_edit.clear();
    reply_line_before_edit.clear();
}

bool ComposerState::is_empty() const {
    return text.isEmpty() && reply_to_id.isEmpty() && !editing() && attachment_ids.isEmpty();
}

Submission parse_submission(const QString& text, const ComposerState& state,
                            const std::function<bool(const QString&)>& is_image_file) {
    Submission s;
    // Empty text with attachments goes on and becomes a message of its own.
    if (text.isEmpty() && state.attachment_ids.isEmpty()) return s;

    // Navigation commands count rows from 1; any other "?/" text is a command that does nothing.
    for (const bool server : {true, false}) {
        const QString prefix = server ? QStringLiteral("?/s=") : QStringLiteral("?/c=");
        if (!text.startsWith(prefix)) continue;
        const std::optional<int> row = command_row(text.mid(prefix.size()));
        // A prefix without a valid number, such as "?/s=abc", does nothing; it is not sent as a
        // message.
        if (!row) return s;
        s.kind = server ? Submission::Kind::select_server : Submission::Kind::select_channel;
        s.row = *row;
        return s;
    }
    if (text.startsWith(QLatin1String("?/"))) return s;
    if (text.startsWith(QLatin1String("/search "))) {
        // 8 is the length of "/search " with its blank. A query of blanks only leaves the kind at
        // nothing.
        s.query = text.mid(8).trimmed();
        if (!s.query.isEmpty()) s.kind = Submission::Kind::search;
        return s;
    }

    // Commands were handled above, so they work during an edit too and leave it pending.
    s.kind = state.editing_msg_id.isEmpty() ? Submission::Kind::send : Submission::Kind::edit;
    s.text = text;
    s.edit_id = state.editing_msg_id;
    s.reply_to_id = state.reply_to_id;
    s.attachment_ids = state.attachment_ids;
    if (!text.isEmpty() && is_image_file && is_image_file(text)) s.upload_path = text;
    return s;
}

MessageRequest message_request(const Submission& submission, const QString& uploaded_id) {
    MessageRequest r;
    r.method =
        submission.kind == Submission::Kind::edit ? QByteArrayLiteral("PATCH") : QByteArrayLiteral("POST");
    QStringList attachments = submission.attachment_ids;
    r.content = submission.text;
    // Without an uploaded id the text goes out as typed, even when it is the path of an image.
    if (!uploaded_id.isEmpty()) {
        attachments.append(uploaded_id);
        r.content = QStringLiteral("[Image]");
    }
    r.body = rest::message_body(r.content, attachments, submission.reply_to_id);
    return r;
}

}  // namespace pelch
