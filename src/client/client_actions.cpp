// The actions on one message: its pop-up menu, reply, edit, delete and the emoji picker.
// UI thread only.

#include "client/pelch_client.h"

#include "core/log.h"
#include "core/log_text.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/rest_api.h"
#include "ui/pelch_ui.h"

namespace pelch {

namespace {

// The reply line above the composer shows this many characters of the message replied to.
constexpr int kReplyLineLength = 60;

}  // namespace

// The picker lists these in this order, and the chosen string itself is passed to
// rest::add_reaction. An entry may hold more than one code point: the second is U+2764 followed by
// U+FE0F, so treat each as a whole string.
const QStringList PelchClient::common_emojis{
    QString::fromUtf8("\U0001F600"), QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\U0001F44D"),
    QString::fromUtf8("\U0001F602"), QString::fromUtf8("\U0001F62E"),   QString::fromUtf8("\U0001F622"),
    QString::fromUtf8("\U0001F525"), QString::fromUtf8("\U0001F389"),
};

// Builds the menu from what the timeline holds at this moment. Each action captures msg_id by
// value, because it runs after this call has returned, and looks the message up again if it needs
// its text.
void PelchClient::_on_context_menu(const QString& msg_id, int x, int y) {
    assert_ui_thread();
    if (!ui) return;
    const std::optional<MessageRecord> record = timeline.find(msg_id);
    bool own = false;
    if (record) {
        const QString me = directory.my_user_id();
        // Without the isEmpty test, an empty own id would equal the empty user_id of a record that
        // has no author, and that message would get Edit and Delete.
        own = !me.isEmpty() && record->user_id == me;  // nobody is "me" before Ready
    }

    MenuContent menu{QStringLiteral("Message actions"),
                     QStringLiteral("Reply to, react to, edit or delete this message"),
                     {},
                     false};
    menu.entries.append({QStringLiteral("Reply"), [this, msg_id] { _start_reply(msg_id); }});
    menu.entries.append(
        {QStringLiteral("React"), [this, msg_id, x, y] { _open_react_picker(msg_id, x, y); }});
    // A message the timeline does not hold leaves own false, so its menu has just Reply and React.
    if (own) {
        menu.entries.append({QStringLiteral("Edit"), [this, msg_id] { _start_edit(msg_id); }, true});
        menu.entries.append({QStringLiteral("Delete"), [this, msg_id] { _delete_message(msg_id); }});
    }
    ui->post_message_menu(menu, QPoint(x, y));
}

// Opened from the React entry with the same x and y, so the picker comes up where the menu was.
void PelchClient::_open_react_picker(const QString& msg_id, int x, int y) {
    assert_ui_thread();
    if (!ui) return;
    MenuContent picker{QStringLiteral("Reactions"),
                       QStringLiteral("Choose an emoji to react to the message with"),
                       {},
                       true};
    for (const QString& emoji : common_emojis)
        picker.entries.append({emoji, [this, msg_id, emoji] { _do_react(msg_id, emoji); }});
    ui->post_message_menu(picker, QPoint(x, y));
}

void PelchClient::_start_reply(const QString& msg_id) {
    assert_ui_thread();
    const std::optional<MessageRecord> record = timeline.find(msg_id);
    // A message deleted meanwhile still becomes the target, but shows nothing and leaves the focus be.
    composer.set_reply(msg_id, record ? first_code_points(record->content, kReplyLineLength) : QString());
    if (!ui) return;
    // Reads the composer state, so it has to follow set_reply.
    _show_reply_line();
    if (record) ui->focus_composer();
}

// Ends either mode. An edit puts the text returned by leave_edit back in the field; otherwise the
// reply target is dropped.
void PelchClient::_cancel_reply() {
    assert_ui_thread();
    if (composer.editing()) {
        const QString before = composer.leave_edit();
        if (ui) ui->set_composer_text(before);
    } else {
        composer.clear_reply();
    }
    if (ui) _show_reply_line();
}

void PelchClient::_start_edit(const QString& msg_id) {
    assert_ui_thread();
    const std::optional<MessageRecord> record = timeline.find(msg_id);
    if (!record) return;
    // Read before the message's content overwrites the field further down; start_edit is given
    // this text along with the id.
    const QString shown = ui ? ui->composer_text() : QString();
    composer.start_edit(msg_id, shown);
    if (!ui) return;
    _show_reply_line();
    ui->set_composer_text(record->content);
    ui->focus_composer();
}

// The message stays in the list until the service has accepted the deletion.
void PelchClient::_delete_message(const QString& msg_id) {
    assert_ui_thread();
    const QString channel_id = current_channel();
    if (channel_id.isEmpty()) return;
    // The worker gets copies of the ids and headers, taken here on the UI thread.
    _request(
        [channel_id, msg_id, headers = _get_headers()] {
            try {
                const rest::RestResult r = rest::delete_message(channel_id, msg_id, headers);
                if (r.ok) return true;
                log_line(QStringLiteral("[ERROR] delete failed: ") + r.describe());
            } catch (const std::exception& e) {
                log_line(QStringLiteral("[ERROR] delete: ") + net_text(QString::fromUtf8(e.what())));
            }
            // Reached both after a refusal and after an exception, so either one leaves the
            // timeline untouched.
            return false;
        },
        [this, msg_id](bool deleted) {
            if (!deleted) return;
            timeline.remove(msg_id);
            refresh_messages();
        },
        Lane::mutations);
}

void PelchClient::_do_react(const QString& msg_id, const QString& emoji) {
    assert_ui_thread();
    const QString channel_id = current_channel();
    if (channel_id.isEmpty()) return;
    // The count changes when the service's reaction event comes back.
    _request(
        [channel_id, msg_id, emoji, headers = _get_headers()] {
            try {
                rest::add_reaction(channel_id, msg_id, emoji, headers);
            } catch (const std::exception& e) {
                log_line(QStringLiteral("[ERROR] react: ") + net_text(QString::fromUtf8(e.what())));
            }
            // The completion callback ignores this value and does no redraw.
            return true;
        },
        [](bool) {}, Lane::mutations);
}

}  // namespace pelch
