#include "ui/message_view.h"

#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDesktopServices>
#include <QFont>
#include <QFontMetrics>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextOption>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>

namespace pelch {

namespace {

// The wheel asks for older messages only this close to the top.
constexpr double kTopFractionForOlder = 0.01;

QTextCharFormat tag_format(const QString& name, const QColor& colour) {
    QTextCharFormat f;
    f.setForeground(colour);
    f.setProperty(MessageView::kTagNameProperty, name);
    return f;
}

// Both bounds belong to the region.
template <typename Region>
bool hits(const Region& r, int pos) {
    return r.start <= pos && pos <= r.end;
}

class LeftPressWatcher : public QObject {
public:
    LeftPressWatcher(QWidget* window, QWidget* skip, std::function<void()> on_press)
        : QObject(window), window_(window), skip_(skip), on_press_(std::move(on_press)) {
        qApp->installEventFilter(this);
    }
    ~LeftPressWatcher() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* obj, QEvent* e) override {
        if (e->type() != QEvent::MouseButtonPress || !obj->isWidgetType()) return false;
        if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return false;
        auto* w = static_cast<QWidget*>(obj);
        if (w == skip_ || w->window() != window_) return false;
        if (on_press_) on_press_();
        return false;
    }

private:
    QPointer<QWidget> window_;
    QPointer<QWidget> skip_;
    std::function<void()> on_press_;
};

}  // namespace

QString MessageView::text_between(int start, int end) const {
    QString out;
    const QTextDocument* doc = document();
    for (QTextBlock b = doc->findBlock(start); b.isValid() && b.position() < end; b = b.next()) {
        const int separator = b.position() + b.length() - 1;  // ends the block; the last one has none
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int from = std::max(start, f.position());
            const int to = std::min(end, f.position() + f.length());
            if (from >= to) continue;
            const QVariant emoji = f.charFormat().property(kEmojiTextProperty);
            if (emoji.isValid())
                out += emoji.toString().repeated(to - from);
            else
                out += f.text().mid(from - f.position(), to - from);
        }
        if (start <= separator && separator < end && b.next().isValid()) out += '\n';
    }
    return out;
}

QMimeData* MessageView::createMimeDataFromSelection() const {
    const QTextCursor c = textCursor();
    auto* data = new QMimeData;
    data->setText(text_between(c.selectionStart(), c.selectionEnd()));
    return data;
}

MessageView::MessageView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Lines break between words; a word longer than the line is broken inside.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A right-click belongs to the message menu; the view has no menu of its own.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Redraws replace the whole text; an undo stack would keep every old version alive.
    document()->setUndoRedoEnabled(false);
    setUndoRedoEnabled(false);

    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, theme::kWindowBg);
        p.setColor(g, QPalette::Text, theme::kText);
    }
    setPalette(p);
    // Latin text gets no kerning or ligatures, and in exchange is laid out without the shaper, which
    // is most of the time a redraw of the whole view takes. Scripts that need shaping still get it.
    QFont f = font();
    f.setStyleStrategy(QFont::PreferNoShaping);
    setFont(f);

    tags.insert("user", tag_format("user", theme::kAccent));
    QTextCharFormat ping = tag_format("ping", theme::kPing);
    QFont ping_font(QApplication::font().family(), 10, QFont::Bold);
    ping.setFont(ping_font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    tags.insert("ping", ping);
    tags.insert("content", tag_format("content", theme::kText));
    tags.insert("date", tag_format("date", theme::kDim));
    tags.insert("reaction", tag_format("reaction", theme::kReaction));
    QTextCharFormat url = tag_format("url", theme::kLink);
    url.setFontUnderline(true);
    tags.insert("url", url);

    open_link = [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); };
}

// About 80 characters by 24 lines, so that the window opens at a size where messages read well.
QSize MessageView::sizeHint() const {
    const QFontMetrics fm(font());
    const int frame = 2 * frameWidth();
    return {80 * fm.averageCharWidth() + verticalScrollBar()->sizeHint().width() + frame,
            24 * fm.lineSpacing() + frame};
}

// --- Reading the text back ---------------------------------------------------------------------

int MessageView::index_at(const QPoint& viewport_pos) const {
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const QPointF p(viewport_pos.x() + horizontalScrollBar()->value(),
                    viewport_pos.y() + verticalScrollBar()->value());
    const int hit = std::max(0, layout->hitTest(p, Qt::FuzzyHit));
    const QTextBlock block = doc->findBlock(hit);
    if (!block.isValid()) return 0;
    const QTextLayout* tl = block.layout();
    if (!tl || tl->lineCount() == 0) return block.position();
    const QPointF local = p - layout->blockBoundingRect(block).topLeft();
    int i = 0;
    while (i + 1 < tl->lineCount() && local.y() >= tl->lineAt(i).rect().bottom()) ++i;
    const QTextLine line = tl->lineAt(i);
    int c = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
    // Right of a wrapped line's end lies its last character, not the next line's first.
    const int line_end = line.textStart() + line.textLength();
    if (i + 1 < tl->lineCount() && c >= line_end) c = std::max(line.textStart(), line_end - 1);
    return block.position() + std::clamp(c, 0, std::max(0, block.length() - 1));
}

QString MessageView::tag_at(int pos) const {
    const QTextBlock block = document()->findBlock(pos);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.position() <= pos && pos < f.position() + f.length())
            return f.charFormat().property(kTagNameProperty).toString();
    }
    return {};
}

QList<std::pair<int, int>> MessageView::tag_ranges(const QString& name) const {
    QList<std::pair<int, int>> ranges;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().property(kTagNameProperty).toString() != name) continue;
            const int start = f.position(), end = f.position() + f.length();
            if (!ranges.isEmpty() && ranges.last().second == start)
                ranges.last().second = end;
            else
                ranges.append({start, end});
        }
    }
    return ranges;
}

// --- Scroll position ---------------------------------------------------------------------------

std::optional<std::pair<double, double>> MessageView::view_fractions() const {
    const QScrollBar* sb = verticalScrollBar();
    const double total = double(sb->maximum()) - sb->minimum() + sb->pageStep();
    if (total <= 0) return std::nullopt;
    const double top = (sb->value() - sb->minimum()) / total;
    const double bottom = (sb->value() - sb->minimum() + sb->pageStep()) / total;
    return std::make_pair(std::clamp(top, 0.0, 1.0), std::clamp(bottom, 0.0, 1.0));
}

void MessageView::sync_scroll_range() {
    // Asking for the last block's place lays out whatever the layout still had pending.
    QTextDocument* doc = document();
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
}

void MessageView::scroll_to_fraction(double top) {
    sync_scroll_range();
    QScrollBar* sb = verticalScrollBar();
    const double total = double(sb->maximum()) - sb->minimum() + sb->pageStep();
    if (total <= 0) return;
    sb->setValue(sb->minimum() + int(std::lround(std::clamp(top, 0.0, 1.0) * total)));
}

void MessageView::scroll_to_end() {
    sync_scroll_range();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// --- Pointer handlers ----------------------------------------------------------------------------

bool MessageView::_on_scroll(QWheelEvent* e) {
    const auto fractions = view_fractions();
    const double top = fractions ? fractions->first : 0.0;
    int delta = e->angleDelta().y();
    if (delta == 0) delta = e->pixelDelta().y();
    const bool up = delta > 0;
    if (top <= kTopFractionForOlder && up && callbacks && callbacks->on_scroll_up) {
        try {
            callbacks->on_scroll_up();
        } catch (...) {
            // A failing handler leaves the view as it is.
        }
    }
    // The view scrolls as usual; the request only comes on top of that.
    return false;
}

bool MessageView::_on_right_click(QMouseEvent* e) {
    if (dismiss_context_menu) {
        try {
            dismiss_context_menu();
        } catch (...) {
        }
    }
    const int pos = index_at(e->position().toPoint());
    const QPoint screen = e->globalPosition().toPoint();
    for (const MessageRegion& r : QList<MessageRegion>(user_ids)) {
        if (!hits(r, pos)) continue;
        try {
            if (callbacks && callbacks->on_context_menu)
                callbacks->on_context_menu(r.msg_id, screen.x(), screen.y());
            break;
        } catch (...) {
            // Try the next region.
        }
    }
    return false;
}

bool MessageView::_on_double_click(QMouseEvent* e) {
    const int pos = index_at(e->position().toPoint());
    // Copies: a callback may start a redraw that replaces the lists.
    for (const AttachmentRegion& r : QList<AttachmentRegion>(attachment_regions)) {
        if (!hits(r, pos)) continue;
        try {
            if (callbacks && callbacks->on_open_attachment)
                callbacks->on_open_attachment(r.attachment_id, r.path);
            return true;
        } catch (...) {
        }
    }
    for (const UsernameRegion& r : QList<UsernameRegion>(username_regions)) {
        if (!hits(r, pos)) continue;
        try {
            if (callbacks && callbacks->on_open_profile) callbacks->on_open_profile(r.user_id);
            return true;
        } catch (...) {
        }
    }
    return false;
}

bool MessageView::_on_text_click(QMouseEvent* e) {
    const int pos = index_at(e->position().toPoint());
    if (tag_at(pos) != QLatin1String("url")) return false;
    for (const auto& [start, end] : tag_ranges("url")) {
        if (start > pos || pos > end) continue;
        try {
            if (open_link) open_link(text_between(start, end));
            return true;
        } catch (...) {
        }
    }
    return false;
}

void MessageView::wheelEvent(QWheelEvent* e) {
    // Asked before the view moves: a turn that reaches the top asks at the next turn, not this one.
    if (!_on_scroll(e)) QTextEdit::wheelEvent(e);
}

void MessageView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        if (_on_text_click(e)) {
            e->accept();
            return;
        }
        QTextEdit::mousePressEvent(e);
        // The window-wide handling comes after the view's own.
        if (dismiss_context_menu) dismiss_context_menu();
        return;
    }
    if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) _on_right_click(e);
    QTextEdit::mousePressEvent(e);
}

void MessageView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && _on_double_click(e)) {
        e->accept();
        return;
    }
    QTextEdit::mouseDoubleClickEvent(e);
}

void watch_left_presses(QWidget* window, QWidget* skip, std::function<void()> on_press) {
    new LeftPressWatcher(window, skip, std::move(on_press));
}

}  // namespace pelch
