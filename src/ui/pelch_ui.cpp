#include "ui/pelch_ui.h"

#include "ui/accessible.h"
#include "ui/attachment_viewer.h"
#include "ui/emoji_font.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pack_layout.h"
#include "ui/popup_menu.h"
#include "ui/profile_window.h"
#include "ui/requested_size_frame.h"
#include "ui/search_window.h"
#include "ui/theme.h"
#include "ui/weighted_splitter.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

namespace pelch {

namespace {

const char* const kVersionText = "BETA 1.2.2 - Wemb";

// Attachment previews keep every fourth pixel of every fourth row, whatever the image's size.
constexpr int kPreviewSubsample = 4;
// Picker entries are drawn larger than menu text, so that the pictures can be told apart.
constexpr double kPickerEmojiScale = 1.6;

QWidget* attachment_preview(const QString& path, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setAutoFillBackground(true);
    QPalette p = label->palette();
    p.setColor(QPalette::Window, theme::kFieldBg);
    p.setColor(QPalette::WindowText, theme::kText);
    label->setPalette(p);
    QImage image;
    if (!path.isEmpty() && QFileInfo(path).isFile()) image.load(path);
    describe(label, QFileInfo(path).fileName(), QStringLiteral("Attachment that goes with the next message"));
    if (image.isNull()) {
        label->setTextFormat(Qt::PlainText);
        label->setText(QStringLiteral("[img]"));
    } else {
        label->setPixmap(QPixmap::fromImage(subsample(image, kPreviewSubsample)));
    }
    return label;
}

void fill_rows(QListWidget* list, const QList<ListRow>& rows) {
    if (!list) return;
    list->clear();
    for (const ListRow& row : rows) {
        auto* item = new QListWidgetItem(row.text, list);
        switch (row.look) {
            case ListRow::Look::plain:
                item->setForeground(theme::kText);
                item->setBackground(theme::kFieldBg);
                break;
            case ListRow::Look::current:
                item->setForeground(theme::kAccent);
                item->setBackground(theme::kFieldBg);
                break;
            case ListRow::Look::pinged:
                item->setForeground(theme::kPing);
                item->setBackground(theme::kPingedRowBg);
                break;
            case ListRow::Look::list_default:
                break;
        }
    }
}

}  // namespace

// Routes the window's own input events to PelchUI's handlers.
class PelchUI::Bindings : public QObject {
public:
    Bindings(PelchUI* ui, QObject* parent) : QObject(parent), ui_(ui) {}

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        const auto type = e->type();
        if (obj == ui_->input_entry) {
            if (type == QEvent::KeyPress) return ui_->_on_input_key(static_cast<QKeyEvent*>(e));
            if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::RightButton)
                return ui_->_on_input_button3(static_cast<QMouseEvent*>(e));
            if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                ui_->_on_input_click(static_cast<QMouseEvent*>(e));
        } else if (obj == ui_->status_label) {
            if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                ui_->_on_status_click(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
        } else if (obj == ui_->reply_label) {
            if (type == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                ui_->_cancel_reply();
        } else if (obj == ui_->_mention_listbox) {
            if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Return)
                return ui_->_on_mention_select(e);
            if ((type == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ||
                type == QEvent::FocusOut)
                ui_->hide_mention_dropdown();
        } else if (obj == ui_->root) {
            // The list floats above every window: it goes when the keyboard leaves the main window, and
            // it stays under the composer while the window moves or changes size.
            if (type == QEvent::WindowDeactivate) ui_->hide_mention_dropdown();
            if ((type == QEvent::Move || type == QEvent::Resize) && ui_->_mention_dropdown &&
                ui_->_mention_dropdown->isVisible()) {
                // Once the window's layout has placed the composer for the new size.
                QTimer::singleShot(0, ui_->_mention_dropdown, [ui = ui_] {
                    if (ui->_mention_dropdown && ui->_mention_dropdown->isVisible())
                        ui->_place_mention_dropdown();
                });
            }
        } else if (ui_->_mention_listbox && obj == ui_->_mention_listbox->viewport()) {
            // The list's own handling of the press has already selected the row under the pointer.
            if (type == QEvent::MouseButtonRelease &&
                static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                return ui_->_on_mention_select(e);
        }
        return QObject::eventFilter(obj, e);
    }

private:
    PelchUI* ui_;
};

// A press of any button anywhere but on the mention list closes it, as a click elsewhere ends any pop-up.
// Presses in the composer are left to its own click handling, which keeps the list when the cursor
// lands after the "@".
class PelchUI::MentionPressWatcher : public QObject {
public:
    MentionPressWatcher(PelchUI* ui, QObject* parent) : QObject(parent), ui_(ui) {
        qApp->installEventFilter(this);
    }
    ~MentionPressWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        const auto type = e->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick) return false;
        QWidget* dropdown = ui_->_mention_dropdown;
        if (!obj->isWidgetType() || !dropdown || !dropdown->isVisible()) return false;
        auto* w = static_cast<QWidget*>(obj);
        if (w == dropdown || dropdown->isAncestorOf(w) || w == ui_->input_entry) return false;
        ui_->hide_mention_dropdown();
        return false;
    }

private:
    PelchUI* ui_;
};

namespace {

QLabel* coloured_label(const QString& text, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette p = label->palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The label shows the variable's text as it is: names and messages from the service are never markup.
void bind(TextVar* var, QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setText(var->get());
    QObject::connect(var, &TextVar::changed, label, &QLabel::setText);
}

// Adds `w` to a box layout with an empty border of `padx` left and right and `pady` above and below,
// as a packed widget keeps its padding apart from its neighbours' padding.
void add_padded(QBoxLayout* layout, QWidget* w, int padx, int pady, int stretch = 0,
                Qt::Alignment align = {}) {
    auto* cell = new QVBoxLayout;
    cell->setContentsMargins(padx, pady, padx, pady);
    cell->setSpacing(0);
    cell->addWidget(w, 0, align);
    layout->addLayout(cell, stretch);
}

int char_width(const QWidget* w) {
    return QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0'));
}

// An entry `chars` average characters wide, as fields are sized by their text.
void set_width_in_chars(QLineEdit* entry, int chars) {
    const QMargins m = entry->textMargins();
    entry->setFixedWidth(chars * char_width(entry) + m.left() + m.right() + 10);
}

}  // namespace

PelchUI::PelchUI(UiCallbacks cbs)
    : callbacks(std::move(cbs)),
      typing_var_(std::make_unique<TextVar>(QString(""))),
      reply_var_(std::make_unique<TextVar>(QString(""))),
      version_var_(std::make_unique<TextVar>(QString::fromUtf8(kVersionText))),
      status_var_(std::make_unique<TextVar>(QStringLiteral("Disconnected"))) {
    typing_var = typing_var_.get();
    reply_var = reply_var_.get();
    version_var = version_var_.get();
    status_var = status_var_.get();
    root = new QWidget;
    _build();
}

PelchUI::~PelchUI() {
    if (root) delete root.data();
}

void PelchUI::_build() {
    QWidget* window = root;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    theme::apply_main_window(window);
    auto* bindings = new Bindings(this, window);

    // Packing order: the search bar, the panes, the bottom bar, then the attachment strip, which is
    // shown above the bottom bar but is the first to give up height.
    auto* outer = new PackLayout(window);

    // 1. Search bar.
    top_bar = new QFrame(window);
    auto* top_layout = new QHBoxLayout(top_bar);
    top_layout->setContentsMargins(0, 0, 0, 0);
    top_layout->setSpacing(0);
    search_entry = new QLineEdit(top_bar);
    theme::apply_entry(search_entry);
    set_width_in_chars(search_entry, 30);
    add_padded(top_layout, search_entry, 5, 5);
    search_btn = new QPushButton(QStringLiteral("Search"), top_bar);
    theme::apply_button(search_btn);
    add_padded(top_layout, search_btn, 5, 5);
    top_layout->addStretch(1);
    outer->add_widget(top_bar, false, {}, 0);
    QObject::connect(search_entry, &QLineEdit::returnPressed, window, [this] { _do_search(); });
    QObject::connect(search_btn, &QPushButton::clicked, window, [this] { _do_search(); });

    // 2. The two panes.
    paned = new WeightedSplitter(Qt::Horizontal, window);
    paned->setChildrenCollapsible(false);
    left_frame = new RequestedSizeFrame(QSize(200, 0), false, paned);
    auto* left_layout = new PackLayout(left_frame);
    left_layout->add_widget(new QLabel(QStringLiteral("Servers"), left_frame), false, Qt::AlignLeft);
    server_listbox = new ListBox(10, left_frame);
    theme::apply_list(server_listbox);
    left_layout->add_widget(server_listbox, true);
    left_layout->add_widget(new QLabel(QStringLiteral("Channels"), left_frame), false, Qt::AlignLeft);
    channel_listbox = new ListBox(15, left_frame);
    theme::apply_list(channel_listbox);
    left_layout->add_widget(channel_listbox, true);
    paned->addWidget(left_frame, 1);
    QObject::connect(server_listbox, &ListBox::user_selection_changed, window,
                     [this] { _on_server_select(); });
    QObject::connect(channel_listbox, &ListBox::user_selection_changed, window,
                     [this] { _on_channel_select(); });

    center_frame = new QFrame(paned);
    // The message view is packed first; the typing line and then the reply line are stacked against
    // the bottom, so they give up their height before the view does.
    auto* center_layout = new PackLayout(center_frame);
    msg_text = new MessageView(center_frame);
    msg_text->callbacks = &callbacks;
    msg_text->dismiss_context_menu = [this] { _dismiss_context_menu(); };
    msg_text->jump_to_newest = [this] {
        if (callbacks.on_jump_to_newest) callbacks.on_jump_to_newest();
    };
    msg_text->load_newer = [this] {
        if (callbacks.on_load_newer) callbacks.on_load_newer();
    };
    msg_text->pictures_failed = [this] {
        if (callbacks.on_pictures_failed) callbacks.on_pictures_failed();
    };
    // A left press anywhere else in the window closes the message menu; the view does it itself,
    // after its own handling, unless it consumed the press.
    watch_left_presses(window, msg_text->viewport(), [this] { _dismiss_context_menu(); });
    center_layout->add_widget(msg_text, true, {}, 0);
    reply_label = coloured_label(QString(), theme::kAccent, center_frame);
    reply_label->setCursor(Qt::PointingHandCursor);
    bind(reply_var, reply_label);
    center_layout->add_widget(reply_label, false, Qt::AlignLeft, 2);
    typing_label = coloured_label(QString(), theme::kDim, center_frame);
    bind(typing_var, typing_label);
    center_layout->add_widget(typing_label, false, Qt::AlignLeft, 1);
    paned->addWidget(center_frame, 4);
    outer->add_widget(paned, true, {}, 1);

    // 4. The attachment strip sits between the panes and the bottom bar.
    attachment_frame = new RequestedSizeFrame(QSize(0, 60), true, window);
    auto* strip_layout = new QHBoxLayout(attachment_frame);
    strip_layout->setContentsMargins(0, 0, 0, 0);
    strip_layout->setSpacing(0);
    strip_layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    outer->add_widget(attachment_frame, false, {}, 3);

    // 3. Bottom bar.
    bottom_frame = new QFrame(window);
    auto* bottom_layout = new QHBoxLayout(bottom_frame);
    bottom_layout->setContentsMargins(0, 0, 0, 0);
    bottom_layout->setSpacing(0);
    status_stack = new QFrame(bottom_frame);
    auto* stack_layout = new QVBoxLayout(status_stack);
    stack_layout->setContentsMargins(0, 0, 0, 0);
    stack_layout->setSpacing(0);
    version_label = coloured_label(QString(), theme::kDim, status_stack);
    bind(version_var, version_label);
    stack_layout->addWidget(version_label, 0, Qt::AlignLeft);
    status_label = new QLabel(status_stack);
    status_label->setCursor(Qt::PointingHandCursor);
    bind(status_var, status_label);
    stack_layout->addWidget(status_label, 0, Qt::AlignLeft);
    add_padded(bottom_layout, status_stack, 5, 0, 0, Qt::AlignVCenter);
    attach_btn = new QPushButton(QStringLiteral("Attach"), bottom_frame);
    theme::apply_button(attach_btn);
    add_padded(bottom_layout, attach_btn, 5, 5);
    input_entry = new QLineEdit(bottom_frame);
    theme::apply_entry(input_entry);
    // A right-click belongs to the paste handler; the composer has no menu of its own.
    input_entry->setContextMenuPolicy(Qt::NoContextMenu);
    add_padded(bottom_layout, input_entry, 5, 5, 1);
    send_btn = new QPushButton(QString::fromUtf8("\u2708"), bottom_frame);
    theme::apply_button(send_btn);
    send_btn->setFixedWidth(3 * char_width(send_btn) + 22);
    add_padded(bottom_layout, send_btn, 5, 5);
    outer->add_widget(bottom_frame, false, {}, 2);
    describe_controls();
    QObject::connect(attach_btn, &QPushButton::clicked, window, [this] {
        if (callbacks.on_attach) callbacks.on_attach();
    });
    QObject::connect(send_btn, &QPushButton::clicked, window, [this] { _send_text(); });

    status_label->installEventFilter(bindings);
    reply_label->installEventFilter(bindings);
    input_entry->installEventFilter(bindings);

    // The mention pop-up: a borderless window of its own that never takes the focus from the composer,
    // so that typing goes on there while the list is shown; not even a click on a row moves it. A tool
    // window would be activated when shown by window managers (and platforms) that ignore the hints;
    // a tool-tip window never is, and is placed where it is put.
    _mention_dropdown =
        new QWidget(window, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    _mention_dropdown->setAttribute(Qt::WA_ShowWithoutActivating);
    theme::apply_popup(_mention_dropdown);
    auto* dropdown_layout = new QVBoxLayout(_mention_dropdown);
    dropdown_layout->setContentsMargins(0, 0, 0, 0);
    _mention_listbox = new ListBox(8, _mention_dropdown);
    theme::apply_list(_mention_listbox);
    _mention_listbox->setStyleSheet(
        QStringLiteral("QListWidget { outline: 0; }"));  // no mark on the active row
    _mention_listbox->setFocusPolicy(Qt::NoFocus);
    dropdown_layout->addWidget(_mention_listbox);
    describe(_mention_dropdown, QStringLiteral("Mention suggestions"),
             QStringLiteral("Users whose name matches what follows the @ in the message field"));
    describe(_mention_listbox, QStringLiteral("Users to mention"),
             QStringLiteral(
                 "Up and Down choose a user, Return or Tab inserts the mention, Escape closes the list"));
    set_transient_owner(_mention_dropdown, window);
    _mention_listbox->installEventFilter(bindings);
    _mention_listbox->viewport()->installEventFilter(bindings);
    window->installEventFilter(bindings);
    new MentionPressWatcher(this, window);
    _mention_dropdown->hide();
}

void PelchUI::describe_controls() {
    describe(root, QStringLiteral("Pelch"), QStringLiteral("Chat: servers, channels and messages"));
    describe(search_entry, QStringLiteral("Search text"),
             QStringLiteral("Text to search for in the current channel; Return searches"));
    describe(search_btn, QStringLiteral("Search"), QStringLiteral("Search the current channel for the text"));
    describe(server_listbox, QStringLiteral("Servers"),
             QStringLiteral("Your servers; choosing one shows its channels"));
    describe(
        channel_listbox, QStringLiteral("Channels"),
        QStringLiteral("The server's channels, then your direct messages; choosing one shows its messages"));
    describe(
        msg_text, QStringLiteral("Messages"),
        QStringLiteral("Messages of the current channel, newest last; the context menu acts on a message"));
    describe(reply_label, QStringLiteral("Reply"),
             QStringLiteral("The message being replied to, or the edit under way; click to cancel"));
    describe(typing_label, QStringLiteral("Typing"), QStringLiteral("Who is typing in the current channel"));
    describe(version_label, QStringLiteral("Version"), QStringLiteral("The program's version"));
    describe(status_label, QStringLiteral("Status"),
             QStringLiteral("Connection status and mention notices; click for the Logout menu"));
    describe(attachment_frame, QStringLiteral("Attachments"),
             QStringLiteral("Files that go with the next message"));
    describe(attach_btn, QStringLiteral("Attach"),
             QStringLiteral("Choose a file to send with the next message"));
    describe(
        input_entry, QStringLiteral("Message"),
        QStringLiteral("Message text; Return sends, @ mentions a user, Escape cancels a reply or an edit"));
    describe(send_btn, QStringLiteral("Send"), QStringLiteral("Send the message"));

    // The keyboard goes through the controls as the eye does: top bar, lists, messages, then the bottom
    // bar from left to right.
    msg_text->setFocusPolicy(Qt::StrongFocus);
    const QList<QWidget*> order{search_entry, search_btn, server_listbox, channel_listbox,
                                msg_text,     attach_btn, input_entry,    send_btn};
    for (qsizetype i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

bool PelchUI::is_open() const {
    return !root.isNull();
}

void PelchUI::show() {
    if (root) root->show();
}

void PelchUI::close() {
    if (root) delete root.data();
}

QWidget* PelchUI::top_level() const {
    return root;
}

QString PelchUI::title() const {
    return root ? root->windowTitle() : QString();
}

void PelchUI::set_title(const QString& title) {
    if (root) root->setWindowTitle(title);
}

bool PelchUI::is_active() const {
    return root && root->isActiveWindow();
}

void PelchUI::bring_to_front() {
    QWidget* window = root;
    if (!window) return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

void PelchUI::beep() {
    QApplication::beep();
}

void PelchUI::set_status(const QString& text) {
    status_var->set(text);
}

void PelchUI::set_typing_line(const QString& text) {
    typing_var->set(text);
}

bool PelchUI::has_composer() const {
    return !input_entry.isNull();
}

QString PelchUI::composer_text() const {
    return input_entry ? input_entry->text() : QString();
}

void PelchUI::set_composer_text(const QString& text) {
    if (input_entry) input_entry->setText(text);
}

int PelchUI::composer_cursor() const {
    return input_entry ? input_entry->cursorPosition() : 0;
}

void PelchUI::set_composer_cursor(int position) {
    if (input_entry) input_entry->setCursorPosition(position);
}

void PelchUI::focus_composer() {
    if (input_entry) input_entry->setFocus();
}

bool PelchUI::has_lists() const {
    return server_listbox && channel_listbox;
}

namespace {

void mark_row(ListBox* list, int row) {
    if (!list) return;
    list->clearSelection();
    if (row < 0 || row >= list->count()) return;
    list->item(row)->setSelected(true);
}

}  // namespace

void PelchUI::mark_server_row(int row) {
    mark_row(server_listbox, row);
}

void PelchUI::mark_channel_row(int row) {
    mark_row(channel_listbox, row);
}

bool PelchUI::has_view() const {
    return !msg_text.isNull();
}

bool PelchUI::view_shown() const {
    return msg_text && msg_text->isVisible() && !msg_text->window()->isMinimized();
}

void PelchUI::set_messages(QList<MessageSource> messages) {
    if (msg_text) msg_text->set_messages(std::move(messages));
}

bool PelchUI::view_at_bottom() const {
    return !msg_text || msg_text->at_bottom();
}

void PelchUI::keep_view_top() {
    if (msg_text) msg_text->keep_top();
}

void PelchUI::scroll_view_to_end() {
    if (msg_text) msg_text->scroll_to_end();
}

ImageCache* PelchUI::view_images() {
    return msg_text ? &msg_text->images() : nullptr;
}

qreal PelchUI::pixel_ratio() const {
    return msg_text ? msg_text->devicePixelRatioF() : 1.0;
}

void PelchUI::set_reply_indicator(const QString& text) {
    reply_var->set(text.isEmpty() ? QString("") : QString::fromUtf8("\u21b3 Replying to: ") + text);
}

void PelchUI::set_edit_indicator() {
    reply_var->set(QString::fromUtf8("\u270e Editing your message (Escape cancels)"));
}

void PelchUI::hide_mention_dropdown() {
    if (_mention_dropdown) _mention_dropdown->hide();
    _mention_start.reset();
}

void PelchUI::set_server_rows(const QList<ListRow>& rows) {
    fill_rows(server_listbox, rows);
}

void PelchUI::set_channel_rows(const QList<ListRow>& rows) {
    fill_rows(channel_listbox, rows);
}

void PelchUI::show_pending_attachments(const QList<PendingAttachment>& attachments,
                                       const std::function<void(const QString&)>& remove) {
    QFrame* strip = attachment_frame;
    if (!strip) return;
    auto* layout = qobject_cast<QBoxLayout*>(strip->layout());
    if (!layout) return;
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Later: the remove button that asked for this rebuild is still in its click handler.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const PendingAttachment& a : attachments) {
        layout->addSpacing(2);
        layout->addWidget(attachment_preview(a.path, strip));
        layout->addSpacing(2);

        auto* button = new QPushButton(QStringLiteral("X"), strip);
        button->setObjectName(QStringLiteral("remove_attachment"));
        describe(button, QStringLiteral("Remove attachment"),
                 QStringLiteral("Do not send %1 with the next message").arg(QFileInfo(a.path).fileName()));
        theme::apply_remove_button(button);
        button->setFixedWidth(2 * button->fontMetrics().horizontalAdvance(QLatin1Char('0')) + 4);
        layout->addSpacing(1);
        layout->addWidget(button);
        layout->addSpacing(1);
        QObject::connect(button, &QPushButton::clicked, strip, [remove, id = a.id] {
            if (remove) remove(id);
        });
    }
}

void PelchUI::post_message_menu(const MenuContent& content, const QPoint& at) {
    take_down(_context_menu);
    if (!root) return;
    QMenu* menu = make_popup_menu(root, content.name, content.description);
    QFont emoji_font;
    if (content.emoji_entries) {
        // The same colour pictures as the message view draws, not the text font's monochrome glyphs.
        emoji_font = colour_emoji_font(menu->font());
        emoji_font.setPointSizeF(emoji_font.pointSizeF() * kPickerEmojiScale);
    }
    for (const MenuEntry& entry : content.entries) {
        if (entry.separator_before) menu->addSeparator();
        QAction* action = menu->addAction(entry.label);
        if (content.emoji_entries) action->setFont(emoji_font);
        QObject::connect(action, &QAction::triggered, menu, [triggered = entry.triggered] {
            if (triggered) triggered();
        });
    }
    _context_menu = menu;
    menu->popup(at);
}

void PelchUI::choose_file(std::function<void(const QString&)> chosen) {
    if (!root) return;
    if (file_dialog) {
        file_dialog(root, std::move(chosen));
        return;
    }
    // Without a loop of its own: the choice arrives once the dialog has closed, so that the upload
    // does not run under a dialog that looks stuck.
    auto* dialog = new QFileDialog(root, QStringLiteral("Select file"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QObject::connect(
        dialog, &QFileDialog::fileSelected, root,
        [chosen = std::move(chosen)](const QString& path) { chosen(path); }, Qt::QueuedConnection);
    dialog->open();
}

void PelchUI::show_image(const QString& att_id, const QImage& image) {
    (new AttachmentViewer(att_id, subsample(image, viewer_subsample_factor(image.width())), root))->show();
}

void PelchUI::show_profile(const QString& user_id, const QString& content) {
    (new ProfileWindow(user_id, content, root))->show();
}

std::function<void(const std::optional<QString>&)> PelchUI::open_profile(const QString& user_id) {
    auto* window = new ProfileWindow(user_id, QString(), root);
    window->show();
    return [window = QPointer<ProfileWindow>(window)](const std::optional<QString>& content) {
        if (!window) return;
        if (content)
            window->set_content(*content);
        else
            window->close();
    };
}

void PelchUI::open_search(const QString& query, std::function<void(const QString&)> on_search) {
    // One search window at a time; one the user closed is already gone.
    if (search_window) delete search_window.data();
    search_window = new SearchWindow(query, std::move(on_search), root);
    search_window->show();
}

void PelchUI::show_search_results(const QList<SearchResultLine>& lines) {
    if (search_window) search_window->show_results(lines);
}

void PelchUI::_dismiss_context_menu() {
    // The field keeps the menu; it is only taken off the screen.
    if (_context_menu) _context_menu->hide();
}

void PelchUI::_do_search() {
    if (!search_entry) return;
    const QString query = search_entry->text().trimmed();
    if (!query.isEmpty() && callbacks.on_search) callbacks.on_search(query);
}

void PelchUI::_on_status_click(const QPoint& global_pos) {
    take_down(_status_menu);
    QMenu* menu =
        make_popup_menu(root, QStringLiteral("Connection"), QStringLiteral("Log out of this account"));
    QObject::connect(menu->addAction(QStringLiteral("Logout")), &QAction::triggered, menu, [this] {
        if (callbacks.on_logout) callbacks.on_logout();
    });
    _status_menu = menu;
    menu->popup(global_pos);
}

void PelchUI::_on_server_select() {
    if (!server_listbox) return;
    const int row = server_listbox->first_selected_row();
    if (row >= 0 && callbacks.on_server_select) callbacks.on_server_select(row);
}

void PelchUI::_on_channel_select() {
    if (!channel_listbox) return;
    const int row = channel_listbox->first_selected_row();
    if (row >= 0 && callbacks.on_channel_select) callbacks.on_channel_select(row);
}

void PelchUI::_send_text() {
    if (!input_entry) return;
    const QString text = input_entry->text().trimmed();
    input_entry->clear();
    if (callbacks.on_send_text) callbacks.on_send_text(text);
}

void PelchUI::_cancel_reply() {
    reply_var->set(QString(""));
    if (callbacks.on_cancel_reply) callbacks.on_cancel_reply();
}

bool PelchUI::_on_input_key(QKeyEvent* e) {
    const bool control_v =
        e->key() == Qt::Key_V && (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if (control_v) {
        // The paste handler alone sees Control+V; when it declines, the composer pastes the clipboard text.
        return callbacks.on_paste && callbacks.on_paste(e);
    }
    const bool mention_shown = _mention_dropdown && _mention_dropdown->isVisible();
    if (!mention_shown) {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            _send_text();
            return false;
        }
        if (e->key() == Qt::Key_Escape) {
            _cancel_reply();
            return false;
        }
    }
    // While the mention list is shown, Return and Escape belong to it and neither sends nor cancels.
    return _on_typing(e);
}

bool PelchUI::_on_input_button3(QInputEvent* e) {
    return callbacks.on_paste && callbacks.on_paste(e);
}

}  // namespace pelch
