// The actions on one message: its pop-up menu, reply, edit, delete and the emoji picker.
// UI thread only.

#include "client/pelch_client.h"

#include "core/log.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/rest_api.h"
#include "ui/emoji_font.h"
#include "ui/pelch_ui.h"
#include "ui/popup_menu.h"

#include <QAction>
#include <QLineEdit>

namespace pelch {

namespace {

// The reply line above the composer shows this many characters of the message replied to.
constexpr int kReplyLineLength = 60;
// Picker entries are drawn larger than menu text, so that the pictures can be told apart.
constexpr double kPickerEmojiScale = 1.6;

}  // namespace

const QStringList PelchClient::common_emojis{
    QString::fromUtf8("\U0001F600"), QString::fromUtf8("\u2764\uFE0F"), QString::fromUtf8("\U0001F44D"),
    QString::fromUtf8("\U0001F602"), QString::fromUtf8("\U0001F62E"),   QString::fromUtf8("\U0001F622"),
    QString::fromUtf8("\U0001F525"), QString::fromUtf8("\U0001F389"),
};

void PelchClient::_on_context_menu(const QString& msg_id, int x, int y) {
    assert_ui_thread();
    if (!ui) return;
    take_down(ui->_context_menu);

    const std::optional<MessageRecord> record = timeline.find(msg_id);
    bool own = false;
    if (record) {
        std::lock_guard lock(state_mutex);
        own = !my_user_id.isEmpty() && record->user_id == my_user_id;  // nobody is "me" before Ready
    }

    QMenu* menu = make_popup_menu(ui->root, QStringLiteral("Message actions"),
                                  QStringLiteral("Reply to, react to, edit or delete this message"));
    QObject::connect(menu->addAction(QStringLiteral("Reply")), &QAction::triggered, menu,
                     [this, msg_id] { _start_reply(msg_id); });
    QObject::connect(menu->addAction(QStringLiteral("React")), &QAction::triggered, menu,
                     [this, msg_id, x, y] { _open_react_picker(msg_id, x, y); });
    if (own) {
        menu->addSeparator();
        QObject::connect(menu->addAction(QStringLiteral("Edit")), &QAction::triggered, menu,
                         [this, msg_id] { _start_edit(msg_id); });
        QObject::connect(menu->addAction(QStringLiteral("Delete")), &QAction::triggered, menu,
                         [this, msg_id] { _delete_message(msg_id); });
    }
    ui->_context_menu = menu;
    menu->popup(QPoint(x, y));
}

void PelchClient::_open_react_picker(const QString& msg_id, int x, int y) {
    assert_ui_thread();
    if (!ui) return;
    take_down(ui->_context_menu);
    QMenu* picker = make_popup_menu(ui->root, QStringLiteral("Reactions"),
                                    QStringLiteral("Choose an emoji to react to the message with"));
    // The same colour pictures as the message view draws, not the text font's monochrome glyphs.
    QFont font = colour_emoji_font(picker->font());
    font.setPointSizeF(font.pointSizeF() * kPickerEmojiScale);
    for (const QString& emoji : common_emojis) {
        QAction* entry = picker->addAction(emoji);
        entry->setFont(font);
        QObject::connect(entry, &QAction::triggered, picker,
                         [this, msg_id, emoji] { _do_react(msg_id, emoji); });
    }
    ui->_context_menu = picker;
    picker->popup(QPoint(x, y));
}

void PelchClient::_start_reply(const QString& msg_id) {
    assert_ui_thread();
    reply_to_id = msg_id;
    const std::optional<MessageRecord> record = timeline.find(msg_id);
    // A message deleted meanwhile still becomes the target, but shows nothing and leaves the focus be.
    if (!record || !ui) return;
    ui->set_reply_indicator(first_code_points(record->content, kReplyLineLength));
    if (ui->input_entry) ui->input_entry->setFocus();
}

void PelchClient::_cancel_reply() {
    assert_ui_thread();
    reply_to_id = QString();
    if (ui) ui->set_reply_indicator(QString(""));
}

void PelchClient::_start_edit(const QString& msg_id) {
    assert_ui_thread();
    const std::optional<MessageRecord> record = timeline.find(msg_id);
    if (!record) return;
    editing_msg_id = msg_id;
    reply_to_id = QString();
    if (!ui) return;
    ui->set_reply_indicator(QString(""));
    if (ui->input_entry) {
        ui->input_entry->setText(record->content);
        ui->input_entry->setFocus();
    }
}

void PelchClient::_delete_message(const QString& msg_id) {
    assert_ui_thread();
    const QString channel_id = current_channel();
    if (channel_id.isEmpty()) return;
    try {
        const rest::RestResult r = rest::delete_message(channel_id, msg_id, _get_headers());
        if (!r.ok) {
            log_line(QStringLiteral("[ERROR] delete failed: ") + r.describe());
            return;
        }
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] delete: ") + QString::fromUtf8(e.what()));
        return;
    }
    timeline.remove(msg_id);
    post_ui([this] { refresh_messages(); });
}

void PelchClient::_do_react(const QString& msg_id, const QString& emoji) {
    assert_ui_thread();
    const QString channel_id = current_channel();
    if (channel_id.isEmpty()) return;
    try {
        // The count changes when the service's reaction event comes back.
        rest::add_reaction(channel_id, msg_id, emoji, _get_headers());
    } catch (const std::exception& e) {
        log_line(QStringLiteral("[ERROR] react: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace pelch
