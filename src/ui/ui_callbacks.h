#pragma once

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QInputEvent;

namespace pelch {

struct MentionCandidate {
    QString user_id;
    QString username;
    QString display_name;
};

// The actions the main window and its message view hand to the client, in this order.
struct UiCallbacks {
    std::function<void(const QString&)> on_send_text;
    std::function<void(int)> on_server_select;
    std::function<void(int)> on_channel_select;
    std::function<void()> on_attach;
    std::function<void(const QString&)> on_search;
    std::function<void()> on_logout;
    std::function<bool(QInputEvent*)>
        on_paste;  // Control+V or a right-click in the composer; true = consumed
    std::function<void()> on_scroll_up;
    std::function<void(const QString& msg_id, int x, int y)> on_context_menu;
    std::function<void()> on_cancel_reply;
    std::function<QList<MentionCandidate>(const QString&)> on_mention_query;
    std::function<void(const QString& user_id, const QString& username)> on_mention_select;
    std::function<void(const QString& attachment_id, const std::optional<QString>& local_path)>
        on_open_attachment;
    std::function<void(const QString& user_id)> on_open_profile;
    // The message view's: the line that counts newer messages was clicked (or the wheel turned down
    // at the bottom of a list that lost the newest), the messages after the newest shown are wanted,
    // a picture was found not to decode.
    std::function<void()> on_jump_to_newest;
    std::function<void()> on_load_newer;
    std::function<void()> on_pictures_failed;
};

}  // namespace pelch
