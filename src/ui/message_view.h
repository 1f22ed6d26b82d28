#pragma once
// The message view: a read-only rich text view with the named text styles ("tags") that the
// rendering applies to runs of text, the region lists that the last redraw left on it, and the
// pointer handling that hit-tests those regions.
//
// Positions are the document's own character positions (an embedded image counts as one character).

#include "ui/ui_callbacks.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>
#include <QTextEdit>
#include <QTextFormat>

#include <functional>
#include <optional>
#include <utility>

class QMouseEvent;
class QWheelEvent;

namespace pelch {

// One drawn message: from its first character to just after its closing newline.
struct MessageRegion {
    int start = 0;
    int end = 0;
    QString msg_id;
    QString user_id;
    bool operator==(const MessageRegion&) const = default;
};

// The author part "[{name}] " of a drawn message.
struct UsernameRegion {
    int start = 0;
    int end = 0;
    QString user_id;
    bool operator==(const UsernameRegion&) const = default;
};

// One drawn attachment block, its newlines included. `path` is the cached file, absent for a placeholder.
struct AttachmentRegion {
    int start = 0;
    int end = 0;
    QString msg_id;
    QString attachment_id;
    std::optional<QString> path;
    bool operator==(const AttachmentRegion&) const = default;
};

class MessageView : public QTextEdit {
    Q_OBJECT
public:
    explicit MessageView(QWidget* parent = nullptr);

    // Every tag format carries its name under this property, so a run's tag can be read back.
    static constexpr int kTagNameProperty = QTextFormat::UserProperty + 0x7a6;
    // Emoji are drawn as pictures; each picture keeps the text it shows under this property.
    static constexpr int kEmojiTextProperty = QTextFormat::UserProperty + 0x7a7;

    // The text of [start, end) as the user reads it: emoji pictures give back their text, line breaks
    // are "\n".
    QString text_between(int start, int end) const;

    // "user", "ping", "content", "date", "reaction", "url".
    QHash<QString, QTextCharFormat> tags;
    // The format of a tag; an unknown name gives the plain format.
    QTextCharFormat tag(const QString& name) const { return tags.value(name); }

    // Left by the last redraw, oldest message first; valid until the next one replaces them.
    QList<MessageRegion> user_ids;
    QList<UsernameRegion> username_regions;
    QList<AttachmentRegion> attachment_regions;
    QList<QImage> image_refs;

    // The window's callbacks (not owned); null until the window hands them over.
    const UiCallbacks* callbacks = nullptr;
    // Unposts the window's context menu, if one is posted.
    std::function<void()> dismiss_context_menu;
    // Hands a link to the user's web browser; replaceable so that tests see the call.
    std::function<void(const QString&)> open_link;

    QSize sizeHint() const override;

    // --- Reading the text back ---------------------------------------------------------------
    // Position of the character nearest to a point of the viewport. A point below the last line
    // gives a position on the last line.
    int index_at(const QPoint& viewport_pos) const;
    // Tag name of the character after `pos`; empty for an embedded image, plain text or the end.
    QString tag_at(int pos) const;
    // Ranges [start, end) of runs carrying the tag, in text order; adjacent runs are one range.
    QList<std::pair<int, int>> tag_ranges(const QString& name) const;

    // --- Scroll position -----------------------------------------------------------------------
    // Fractions of the content above the first visible line and above the end of the visible part;
    // absent while the view has no size to measure.
    std::optional<std::pair<double, double>> view_fractions() const;
    void scroll_to_fraction(double top);
    void scroll_to_end();

    // --- Pointer handlers; true = the event is consumed ----------------------------------------
    // Asks for older messages when the wheel turns up with the top shown; never consumes the turn.
    bool _on_scroll(QWheelEvent* e);
    bool _on_right_click(QMouseEvent* e);
    bool _on_double_click(QMouseEvent* e);
    bool _on_text_click(QMouseEvent* e);

protected:
    // Copies plain text only, with emoji pictures as their text.
    QMimeData* createMimeDataFromSelection() const override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    // Makes the scroll bar match the document as it is now (the view otherwise catches up later).
    void sync_scroll_range();
};

// Calls `on_press` for every press of button 1 on a widget of `window`, except presses on `skip`,
// which handles them itself (after its own handling, and only when it did not consume them).
// Lives as long as `window`.
void watch_left_presses(QWidget* window, QWidget* skip, std::function<void()> on_press);

}  // namespace pelch
