#pragma once
// The main window. It holds no chat state: user actions go to the callbacks, and the client changes
// what it shows through its operations (UI thread only). Its widgets are its own.
//
// Widgets are held through QPointer: a logout destroys the window while this object lives on, and
// every operation then does nothing (the queries answer as for an empty window).

#include "ui/message_plan.h"
#include "ui/text_var.h"
#include "ui/ui_callbacks.h"
#include "ui/ui_data.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QEvent;
class QFrame;
class QImage;
class QInputEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QPushButton;
class QWidget;

namespace pelch {

namespace test {
struct WindowAccess;  // tests/support/window_access.h
}  // namespace test

class ImageCache;
class ListBox;
class MessageView;
class SearchWindow;
class WeightedSplitter;

class PelchUI {
public:
    explicit PelchUI(UiCallbacks callbacks);
    ~PelchUI();
    PelchUI(const PelchUI&) = delete;
    PelchUI& operator=(const PelchUI&) = delete;

    UiCallbacks callbacks;

    // Text variables live as long as this object, also after the window is gone.
    TextVar* typing_var = nullptr;
    TextVar* reply_var = nullptr;
    TextVar* version_var = nullptr;
    TextVar* status_var = nullptr;

    // --- The window as a whole -------------------------------------------------------------------
    // False once the window is gone (closed by the user, or taken down at a logout).
    bool is_open() const;
    void show();
    // Destroys the window (closing it is how the user ends the program).
    void close();
    // The window as the desktop sees it, for the start-up sequence; null once it is gone.
    QWidget* top_level() const;
    QString title() const;
    void set_title(const QString& title);
    // The window has the keyboard.
    bool is_active() const;
    // Out of the task bar and in front of the others, with the keyboard.
    void bring_to_front();
    // The desktop's bell.
    void beep();

    // --- Lines under the messages ------------------------------------------------------------------
    void set_status(const QString& text);
    void set_typing_line(const QString& text);
    // "↳ Replying to: {text}", or an empty reply line for empty text.
    void set_reply_indicator(const QString& text);
    // "✎ Editing your message (Escape cancels)" on the reply line.
    void set_edit_indicator();

    // --- The composer --------------------------------------------------------------------------------
    bool has_composer() const;
    QString composer_text() const;
    void set_composer_text(const QString& text);
    int composer_cursor() const;
    void set_composer_cursor(int position);
    void focus_composer();
    void hide_mention_dropdown();

    // --- The lists ---------------------------------------------------------------------------------
    bool has_lists() const;
    // The server list and the channel list, row by row.
    void set_server_rows(const QList<ListRow>& rows);
    void set_channel_rows(const QList<ListRow>& rows);
    // Selects `row` as the program does: no selection event, the old selection cleared (none for a
    // row out of range).
    void mark_server_row(int row);
    void mark_channel_row(int row);

    // --- The message view --------------------------------------------------------------------------
    bool has_view() const;
    // Shown on the screen: not hidden, its window not iconified.
    bool view_shown() const;
    // Shows `messages`, oldest first; the view keeps its own anchor (see MessageView::set_messages).
    void set_messages(QList<MessageSource> messages);
    bool view_at_bottom() const;
    // The top message keeps its pixel through the next change.
    void keep_view_top();
    void scroll_view_to_end();
    // The view's decoded pictures; null without a view.
    ImageCache* view_images();
    // Device pixels per point of the message view (2 on a doubled screen); 1 without one.
    qreal pixel_ratio() const;

    // --- Windows and pop-ups beside this one ---------------------------------------------------------
    // The strip above the composer: one preview and one remove button per attachment, in order; a
    // click on a remove button calls `remove` with its attachment's id.
    void show_pending_attachments(const QList<PendingAttachment>& attachments,
                                  const std::function<void(const QString& att_id)>& remove);
    // Takes down the message menu posted before, then posts this one at the screen position `at`.
    void post_message_menu(const MenuContent& content, const QPoint& at);
    // The "Select file" dialog, window-modal over the main window; `chosen` gets the picked path once
    // the dialog has closed, and is not called when the user cancels.
    void choose_file(std::function<void(const QString&)> chosen);
    // Shows a file dialog over `parent` in place of the toolkit's; tests replace it. Empty = the
    // toolkit's dialog.
    std::function<void(QWidget* parent, std::function<void(const QString&)> chosen)> file_dialog;
    // Windows beside this one. A picture in the attachment viewer (reduced for a large one), and a
    // user's profile text.
    void show_image(const QString& att_id, const QImage& image);
    void show_profile(const QString& user_id, const QString& content);
    // The profile window at once, empty; the function returned fills it with the text, or closes it for
    // none, and does nothing once the user has closed it.
    std::function<void(const std::optional<QString>&)> open_profile(const QString& user_id);
    // The search window with `query` in its field, replacing one that is open; Return in its field and
    // its button give `on_search` the query.
    void open_search(const QString& query, std::function<void(const QString&)> on_search);
    // The results of the open search window, replacing those it shows; nothing without one.
    void show_search_results(const QList<SearchResultLine>& lines);

private:
    friend struct test::WindowAccess;
    class Bindings;
    class MentionPressWatcher;

    QPointer<QWidget> root;

    QPointer<QFrame> top_bar;
    QPointer<QLineEdit> search_entry;
    QPointer<QPushButton> search_btn;

    QPointer<WeightedSplitter> paned;
    QPointer<QFrame> left_frame;
    QPointer<ListBox> server_listbox;
    QPointer<ListBox> channel_listbox;
    QPointer<QFrame> center_frame;
    QPointer<MessageView> msg_text;
    QPointer<QLabel> reply_label;
    QPointer<QLabel> typing_label;

    QPointer<QFrame> bottom_frame;
    QPointer<QFrame> status_stack;
    QPointer<QLabel> version_label;
    QPointer<QLabel> status_label;
    QPointer<QPushButton> attach_btn;
    QPointer<QLineEdit> input_entry;
    QPointer<QPushButton> send_btn;

    QPointer<QFrame>
        attachment_frame;  // previews of the pending attachments; its layout is a left-aligned row

    QPointer<QMenu> _context_menu;  // the message menu posted last
    QPointer<QMenu> _status_menu;   // the status menu posted last
    QPointer<QWidget> _mention_dropdown;
    QPointer<ListBox> _mention_listbox;
    std::optional<int> _mention_start;  // composer position of the "@" being completed
    QPointer<SearchWindow> search_window;

    // Handlers of the window's own controls.
    void _do_search();
    void _on_status_click(const QPoint& global_pos);
    void _on_server_select();
    void _on_channel_select();
    void _send_text();
    void _cancel_reply();
    // Unposts the message menu, if one is posted (a left press in the window).
    void _dismiss_context_menu();

    // Input routing of the composer. Returns true when the event is consumed.
    bool _on_input_key(QKeyEvent* e);
    bool _on_input_button3(QInputEvent* e);

    // Mention completion (mention_dropdown.cpp). The handlers that take an event return true when
    // they consumed it.
    bool _on_typing(QKeyEvent* e);
    void _on_input_click(QMouseEvent* e);
    void _open_mention_dropdown();
    void _update_mention_dropdown(const QString& query);
    // Puts the list under the composer (above it when the screen ends below).
    void _place_mention_dropdown();
    void _navigate_mention(int direction);
    void _confirm_mention();
    bool _on_mention_select(QEvent* e);
    void _do_mention_select(const QString& username);

    void _build();
    void describe_controls();
    // Refills the list from the composer's text before its cursor, or closes it.
    void follow_composer_for_mention();

    std::unique_ptr<TextVar> typing_var_;
    std::unique_ptr<TextVar> reply_var_;
    std::unique_ptr<TextVar> version_var_;
    std::unique_ptr<TextVar> status_var_;
};

}  // namespace pelch
