#pragma once
// The message view: the current channel's messages, each laid out on its own when it first comes near
// the viewport and painted only when it is in sight. The scroll position is anchored to a message:
// at the bottom the view follows new messages, scrolled up the top message keeps its pixel whatever is
// added above or below. The scroll bar counts messages, so it does not jump when a message's height
// becomes known. Pointer, keyboard and selection work per message.

#include "ui/image_cache.h"
#include "ui/message_layout.h"
#include "ui/message_plan.h"
#include "ui/ui_callbacks.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QTextFormat>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMouseEvent;
class QWheelEvent;

namespace pelch {

class MessageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit MessageView(QWidget* parent = nullptr);
    ~MessageView() override;

    // Every tag format carries its name under this property, so a run's tag can be read back.
    static constexpr int kTagNameProperty = QTextFormat::UserProperty + 0x7a6;
    // A picture keeps the text it reads back as under this property.
    static constexpr int kEmojiTextProperty = QTextFormat::UserProperty + 0x7a7;
    // A file picture keeps the text drawn in its place, should its file not decode, under this property.
    static constexpr int kFallbackTextProperty = QTextFormat::UserProperty + 0x7a8;
    // Scroll bar units per message.
    static constexpr int kScrollUnits = 1000;

    // The text styles by name (kTagNames).
    QHash<QString, QTextCharFormat> tags;
    // The format of a tag; an unknown name gives the plain format.
    QTextCharFormat tag(const QString& name) const { return tags.value(name); }

    // The window's callbacks (not owned); null until the window hands them over.
    const UiCallbacks* callbacks = nullptr;
    // Unposts the window's context menu, if one is posted.
    std::function<void()> dismiss_context_menu;
    // Hands a link to the user's web browser; replaceable so that tests see the call.
    std::function<void(const QString&)> open_link;
    // Brings the channel's newest messages into a list that has lost them (a click on the line that
    // counts them, or the wheel turned down at the bottom).
    std::function<void()> jump_to_newest;
    // Brings the messages that follow the newest shown into a list that has lost the channel's newest
    // (the wheel or the Down keys at the bottom).
    std::function<void()> load_newer;
    // A picture's file was found not to decode when painted: the messages are to be planned again.
    std::function<void()> pictures_failed;

    QSize sizeHint() const override;

    // --- Content ---------------------------------------------------------------------------------
    // Shows `messages`, oldest first. A message whose revision did not change keeps its layout; the
    // others are planned and laid out again when they come near the viewport.
    void set_messages(QList<MessageSource> messages);
    qsizetype count() const { return qsizetype(items_.size()); }
    const MessagePlan& plan(qsizetype i) const { return items_[size_t(i)]->plan(); }
    // What tells message i from the others (MessageSource::key, or its identifier).
    const QString& key(qsizetype i) const { return items_[size_t(i)]->key(); }
    // -1 when the message is not shown; `key` is a message's key, which is its identifier unless
    // several messages share that.
    qsizetype index_of(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.constEnd() ? -1 : qsizetype(*it - index_base_);
    }
    // Message i built and laid out at the view's width.
    MessageLayout& layout(qsizetype i);
    // How many messages hold a document now (laid out, or built to read their text).
    qsizetype documents_held() const;
    // The decoded pictures of every message.
    ImageCache& images() { return images_; }
    // What draws the pictures of the messages' documents.
    PictureHandler& pictures() { return *pictures_; }

    // --- Text as the user reads it --------------------------------------------------------------
    // Message i, closing newline included.
    QString message_text(qsizetype i);
    // Every message in turn.
    QString text();
    QString selected_text();
    void select_all();
    void clear_selection();
    // Copies the selection to the clipboard as plain text.
    void copy();

    // --- Geometry ----------------------------------------------------------------------------------
    struct Hit {
        qsizetype message = -1;  // -1: no message there
        int pos = 0;
    };
    // The message and position under a point of the viewport: the character under it, or the
    // cursor position nearest to it when `between` is set. A point below the last message gives the
    // last message's end.
    Hit hit(QPoint viewport_pos, bool between);
    // The message and character drawn under a point: none right of a line's end or below the last
    // message.
    Hit hit_drawn(QPoint viewport_pos);
    // Where message i is drawn in the viewport; absent when it is out of sight.
    std::optional<QRectF> message_rect(qsizetype i);
    // The middle of the character at `pos` of message i, in the viewport; absent when out of sight.
    std::optional<QPoint> point_of(qsizetype i, int pos);

    // --- Scroll position ---------------------------------------------------------------------------
    bool at_bottom() const { return pinned_bottom_; }
    // The first message is shown from its top.
    bool at_top() const { return items_.empty() || (top_ == 0 && top_offset_ < 1); }
    // Less than a screen of messages lies above the viewport: older ones are asked for in time.
    bool near_top();
    void scroll_to_end();
    // The top message keeps its pixel through the next change, at the bottom too: messages that come
    // below then do not move what the user reads.
    void keep_top();
    void scroll_to_start();
    // Moves the content by `dy` pixels: positive shows newer messages.
    void scroll_by(qreal dy);
    // The message at the top of the viewport and how far its top lies above the viewport's top.
    qsizetype top_message() const { return items_.empty() ? -1 : top_; }
    qreal top_offset() const { return top_offset_; }

    // --- Pointer handlers; true = the event is consumed ----------------------------------------
    // Asks for older messages when the wheel turns up within a screen of the top; never consumes it.
    bool _on_scroll(QWheelEvent* e);
    bool _on_right_click(QMouseEvent* e);
    bool _on_double_click(QMouseEvent* e);
    bool _on_text_click(QMouseEvent* e);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    struct TextPoint {
        QString key;
        int pos = 0;
    };

    qreal content_width() const;
    // The style every message is laid out with; made again when the font or the screen changes.
    const LayoutStyle& style();
    void restyle();
    // Index and offset of the top message when the last screenful is shown.
    std::pair<qsizetype, qreal> bottom_anchor();
    // Brings the anchor within the content, pins the view to the bottom once it reaches it, and
    // matches the scroll bar.
    void settle();
    void sync_scroll_bar(std::pair<qsizetype, qreal> bottom);
    // The messages in sight, top to bottom, where they are drawn.
    struct Shown {
        const MessageLayout* layout;
        qreal y;
        qreal height;
    };
    std::vector<Shown> shown();
    // Repaints what changed since `before` was in sight: when what stayed only moved, its pixels are
    // moved and only the rest is painted.
    void repaint_since(const std::vector<Shown>& before);
    void on_scroll_bar(int value);
    // [from, to) of message i that the selection covers.
    std::pair<int, int> selected_in(qsizetype i) const;
    std::optional<std::pair<Hit, Hit>> selection() const;
    Hit resolve(const TextPoint& p) const;
    TextPoint point(const Hit& h) const;
    void extend_selection_to(QPoint viewport_pos);
    // At the bottom of a list that ends with the line of newer messages: asks for them.
    void ask_newer_at_bottom();
    // Lets go of the documents of messages far from the viewport.
    void release_far_documents();

    std::vector<std::unique_ptr<MessageLayout>> items_;
    // Each message's place counted from a base, so that messages dropped at the front only move the base.
    QHash<QString, qint64> index_;
    qint64 index_base_ = 0;
    ImageCache images_;
    PictureHandler* pictures_;
    std::optional<LayoutStyle> style_;

    qsizetype top_ = 0;
    qreal top_offset_ = 0;
    bool pinned_bottom_ = true;
    bool syncing_ = false;

    std::optional<TextPoint> sel_anchor_;
    std::optional<TextPoint> sel_cursor_;
    bool selecting_ = false;
    // A press this soon after a double click at the same place is a triple click.
    QElapsedTimer double_click_timer_;
    QPoint double_click_pos_;
};

// Makes assistive technology read the message view's text and messages; called by every view.
void install_message_view_accessibility();

// Calls `on_press` for every press of button 1 on a widget of `window`, except presses on `skip`,
// which handles them itself (after its own handling, and only when it did not consume them).
// Lives as long as `window`.
void watch_left_presses(QWidget* window, QWidget* skip, std::function<void()> on_press);

}  // namespace pelch
