/*
 * Gives tests references to the members of a PelchUI and lets them call its handlers. The
 * widgets() overloads accept a reference, a pointer or a unique_ptr and lead to WindowAccess::of,
 * which binds each field to the window's member of the same name. Nothing is copied, so a
 * WindowAccess made earlier still sees a widget that the window replaces later. It must not be
 * used after the window itself is gone.
 */
#pragma once
// Tests click, type into and read the main window's own widgets, which the program reaches only
// through the window's operations. `test::widgets(ui)` names them as the window holds them.

#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"
#include "ui/search_window.h"
#include "ui/weighted_splitter.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

#include <memory>

namespace pelch::test {

struct WindowAccess {
    PelchUI& ui;

    // Each QPointer turns null when its widget is destroyed, so widgets that come and go can be
    // tested for null before use.
    QPointer<QWidget>& root;
    QPointer<QFrame>& top_bar;
    QPointer<QLineEdit>& search_entry;
    QPointer<QPushButton>& search_btn;
    QPointer<WeightedSplitter>& paned;
    QPointer<QFrame>& left_frame;
    QPointer<ListBox>& server_listbox;
    QPointer<ListBox>& channel_listbox;
    QPointer<QFrame>& center_frame;
    QPointer<MessageView>& msg_text;
    QPointer<QLabel>& reply_label;
    QPointer<QLabel>& typing_label;
    QPointer<QFrame>& bottom_frame;
    QPointer<QFrame>& status_stack;
    QPointer<QLabel>& version_label;
    QPointer<QLabel>& status_label;
    QPointer<QPushButton>& attach_btn;
    QPointer<QLineEdit>& input_entry;
    QPointer<QPushButton>& send_btn;
    QPointer<QFrame>& attachment_frame;
    QPointer<QMenu>& _context_menu;
    QPointer<QMenu>& _status_menu;
    QPointer<QWidget>& _mention_dropdown;
    QPointer<ListBox>& _mention_listbox;
    // A plain value rather than a QPointer; assigning to it changes the window's own state.
    std::optional<int>& _mention_start;
    QPointer<SearchWindow>& search_window;

    static WindowAccess of(PelchUI& ui) {
        // The fields are filled by position, so this order must match the declarations above.
        // Swapping two neighbours of the same type, such as server_listbox and channel_listbox,
        // would still compile and hand tests the wrong list.
        return {ui,
                ui.root,
                ui.top_bar,
                ui.search_entry,
                ui.search_btn,
                ui.paned,
                ui.left_frame,
                ui.server_listbox,
                ui.channel_listbox,
                ui.center_frame,
                ui.msg_text,
                ui.reply_label,
                ui.typing_label,
                ui.bottom_frame,
                ui.status_stack,
                ui.version_label,
                ui.status_label,
                ui.attach_btn,
                ui.input_entry,
                ui.send_btn,
                ui.attachment_frame,
                ui._context_menu,
                ui._status_menu,
                ui._mention_dropdown,
                ui._mention_listbox,
                ui._mention_start,
                ui.search_window};
    }

    // The window's own handlers, as its controls call them.
    void _on_status_click(const QPoint& global_pos) { ui._on_status_click(global_pos); }
    // The handler runs directly and has returned when this call returns, with no key or mouse
    // event sent.
    void _send_text() { ui._send_text(); }
    void _do_search() { ui._do_search(); }
    void _confirm_mention() { ui._confirm_mention(); }
    void _do_mention_select(const QString& username) { ui._do_mention_select(username); }
    void _update_mention_dropdown(const QString& query) { ui._update_mention_dropdown(query); }
};

inline WindowAccess widgets(PelchUI& ui) {
    return WindowAccess::of(ui);
}
// The pointer is dereferenced unchecked and must not be null.
inline WindowAccess widgets(PelchUI* ui) {
    return WindowAccess::of(*ui);
}
// Ownership stays with the caller. A const unique_ptr still gives a PelchUI that can be changed.
inline WindowAccess widgets(const std::unique_ptr<PelchUI>& ui) {
    return WindowAccess::of(*ui);
}

}  // namespace pelch::test
