#include "ui/message_view.h"

#include "ui/theme.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace pelch {

namespace {

// Room left and right of the text, and under the last message.
constexpr int kPad = 4;
// Messages this many screens away from the viewport let go of their documents.
constexpr int kKeptScreens = 3;
// Pixels per wheel line when the font gives none.
constexpr int kMinLineStep = 12;

// A text style: its colour and name, pings in bold at 10 points, links underlined.
QTextCharFormat tag_format(Tag tag) {
    QTextCharFormat f;
    f.setForeground(theme::colour_of(tag));
    f.setProperty(MessageView::kTagNameProperty, QString(tag_name(tag)));
    if (tag == Tag::ping)
        f.setFont(QFont(QApplication::font().family(), 10, QFont::Bold),
                  QTextCharFormat::FontPropertiesSpecifiedOnly);
    if (tag == Tag::url) f.setFontUnderline(true);
    return f;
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

// A scroll bar that paints only when what it draws changes: the view sets its range, steps and value
// at every change of the messages, and most of those move the thumb by less than a pixel. The view
// makes its settings as one change, so that a thumb that moves and comes back is not painted either.
class QuietScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

    void begin_change() { changing_ = true; }
    void end_change() {
        changing_ = false;
        if (!drawn_ || *drawn_ != look()) update();
    }

protected:
    void sliderChange(SliderChange change) override {
        if (change != SliderOrientationChange && (changing_ || (drawn_ && *drawn_ == look()))) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* e) override {
        drawn_ = look();
        QScrollBar::paintEvent(e);
    }

private:
    struct Look {
        QRect thumb;
        bool at_start = false;  // the arrows' states
        bool at_end = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this),
                value() <= minimum(), value() >= maximum()};
    }
    std::optional<Look> drawn_;
    bool changing_ = false;
};

template <typename F>
void ignoring_failures(F&& f) {
    try {
        f();
    } catch (...) {
        // A failing handler leaves the view as it is.
    }
}

}  // namespace

MessageView::MessageView(QWidget* parent)
    : QAbstractScrollArea(parent), pictures_(new PictureHandler(images_, this)) {
    install_message_view_accessibility();
    setVerticalScrollBar(new QuietScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A right-click belongs to the message menu; the view has no menu of its own.
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(false);

    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, theme::kWindowBg);
        p.setColor(g, QPalette::Text, theme::kText);
    }
    setPalette(p);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Latin text gets no kerning or ligatures, and in exchange is laid out without the shaper, which
    // is most of the time a layout takes. Scripts that need shaping still get it.
    QFont f = font();
    f.setStyleStrategy(QFont::PreferNoShaping);
    setFont(f);

    for (Tag t : kTags) tags.insert(QString(tag_name(t)), tag_format(t));

    open_link = [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); };
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageView::on_scroll_bar);
    sync_scroll_bar({0, 0});
}

MessageView::~MessageView() = default;

// About 80 characters by 24 lines, so that the window opens at a size where messages read well.
QSize MessageView::sizeHint() const {
    const QFontMetrics fm(font());
    const int frame = 2 * frameWidth();
    return {80 * fm.averageCharWidth() + verticalScrollBar()->sizeHint().width() + frame,
            24 * fm.lineSpacing() + frame};
}

// --- Content -----------------------------------------------------------------------------------------

const LayoutStyle& MessageView::style() {
    if (!style_) {
        std::array<QTextCharFormat, kTagCount> formats;
        for (Tag t : kTags) formats[static_cast<std::size_t>(t)] = tag(QString(tag_name(t)));
        style_.emplace(font(), formats, devicePixelRatioF(), pictures_);
    }
    return *style_;
}

void MessageView::restyle() {
    style_.reset();
    for (auto& item : items_) item->release();
    settle();
    viewport()->update();
}

qreal MessageView::content_width() const {
    return std::max(1, viewport()->width() - 2 * kPad);
}

MessageLayout& MessageView::layout(qsizetype i) {
    MessageLayout& l = *items_[size_t(i)];
    l.lay_out(style(), content_width());
    return l;
}

qsizetype MessageView::documents_held() const {
    return std::count_if(items_.begin(), items_.end(), [](const auto& l) { return l->has_document(); });
}

void MessageView::set_messages(QList<MessageSource> messages) {
    const std::vector<Shown> before = shown();
    // The anchor, by message: the top one if it stays, else the next one of the old list that does.
    QStringList anchor_candidates;
    if (!pinned_bottom_)
        for (size_t i = size_t(top_); i < items_.size(); ++i) anchor_candidates.append(items_[i]->key());

    // Most changes drop messages at the front and add some at the end: what stays is taken over in
    // order, and only the rest is matched by identifier.
    std::vector<std::unique_ptr<MessageLayout>> next;
    next.reserve(size_t(messages.size()));
    const auto key_of = [](const MessageSource& m) -> const QString& {
        return m.key.isEmpty() ? m.msg_id : m.key;
    };
    const qsizetype first = messages.isEmpty() ? -1 : index_of(key_of(messages.first()));
    qsizetype same = 0;
    if (first >= 0) {
        while (same < messages.size() && first + same < count()) {
            const auto& item = items_[size_t(first + same)];
            const MessageSource& m = messages[same];
            if (item->key() != key_of(m) || item->revision() != m.revision) break;
            next.push_back(std::move(items_[size_t(first + same)]));
            ++same;
        }
    }
    // The kept run went on to the old end: the rest is new at the end, and the front was dropped.
    const bool appended = first >= 0 && same > 0 && first + same == count();
    // Neither end of the list known: another channel, whose messages are all new.
    const bool unrelated = !messages.isEmpty() && first < 0 && index_of(key_of(messages.last())) < 0;
    for (qsizetype k = same; k < messages.size(); ++k) {
        MessageSource& m = messages[k];
        // Elsewhere in the old list, the same message at the same revision keeps its layout.
        const qsizetype was = appended || unrelated ? -1 : index_of(key_of(m));
        auto* old = was >= 0 ? &items_[size_t(was)] : nullptr;
        if (old && *old && (*old)->revision() == m.revision)
            next.push_back(std::move(*old));
        else
            next.push_back(std::make_unique<MessageLayout>(std::move(m)));
    }
    if (appended) {
        for (qsizetype k = 0; k < first; ++k) index_.remove(items_[size_t(k)]->key());
        index_base_ += first;
        for (qsizetype k = same; k < messages.size(); ++k)
            index_.insert(next[size_t(k)]->key(), index_base_ + k);
    } else {
        index_.clear();
        index_.reserve(messages.size());
        index_base_ = 0;
        for (size_t k = 0; k < next.size(); ++k) index_.insert(next[k]->key(), qint64(k));
    }
    std::vector<std::unique_ptr<MessageLayout>> gone;
    for (auto& item : items_)
        if (item) gone.push_back(std::move(item));
    items_ = std::move(next);
    // Another channel leaves hundreds of layouts and documents to free: that waits until the change is
    // painted.
    if (gone.size() > 32) {
        QTimer::singleShot(0, this, [gone = std::make_shared<decltype(gone)>(std::move(gone))] {});
    }

    if (!pinned_bottom_) {
        const qreal offset = top_offset_;
        top_ = 0;
        top_offset_ = 0;
        // None of the messages left: another channel, shown from its newest.
        pinned_bottom_ = true;
        for (const QString& id : anchor_candidates) {
            if (const qsizetype i = index_of(id); i >= 0) {
                top_ = i;
                top_offset_ = id == anchor_candidates.first() ? offset : 0;
                pinned_bottom_ = false;
                break;
            }
        }
    }
    settle();
    repaint_since(before);
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::TextUpdated);
        QAccessible::updateAccessibility(&event);
    }
}

// --- Text ---------------------------------------------------------------------------------------------

QString MessageView::message_text(qsizetype i) {
    MessageLayout& l = *items_[size_t(i)];
    l.build(style());
    return l.text(0, l.length());
}

QString MessageView::text() {
    QString out;
    for (qsizetype i = 0; i < count(); ++i) out += message_text(i);
    return out;
}

MessageView::Hit MessageView::resolve(const TextPoint& p) const {
    return {index_of(p.key), p.pos};
}

MessageView::TextPoint MessageView::point(const Hit& h) const {
    return {items_[size_t(h.message)]->key(), h.pos};
}

std::optional<std::pair<MessageView::Hit, MessageView::Hit>> MessageView::selection() const {
    if (!sel_anchor_ || !sel_cursor_) return std::nullopt;
    Hit a = resolve(*sel_anchor_), c = resolve(*sel_cursor_);
    if (a.message < 0 || c.message < 0) return std::nullopt;
    if (std::pair(c.message, c.pos) < std::pair(a.message, a.pos)) std::swap(a, c);
    if (a.message == c.message && a.pos == c.pos) return std::nullopt;
    return std::pair(a, c);
}

std::pair<int, int> MessageView::selected_in(qsizetype i) const {
    const auto sel = selection();
    if (!sel || i < sel->first.message || i > sel->second.message) return {0, 0};
    const int from = i == sel->first.message ? sel->first.pos : 0;
    const int to = i == sel->second.message ? sel->second.pos : items_[size_t(i)]->length();
    return {from, to};
}

QString MessageView::selected_text() {
    const auto sel = selection();
    if (!sel) return {};
    QString out;
    for (qsizetype i = sel->first.message; i <= sel->second.message; ++i) {
        MessageLayout& l = *items_[size_t(i)];
        l.build(style());
        const auto [from, to] = selected_in(i);
        out += l.text(from, to);
    }
    return out;
}

void MessageView::select_all() {
    if (items_.empty()) return;
    sel_anchor_ = TextPoint{items_.front()->key(), 0};
    MessageLayout& last = *items_.back();
    last.build(style());
    sel_cursor_ = TextPoint{last.key(), last.length()};
    viewport()->update();
}

void MessageView::clear_selection() {
    sel_anchor_.reset();
    sel_cursor_.reset();
    viewport()->update();
}

void MessageView::copy() {
    const QString text = selected_text();
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
}

// --- Geometry -------------------------------------------------------------------------------------------

MessageView::Hit MessageView::hit(QPoint viewport_pos, bool between) {
    if (items_.empty()) return {};
    qreal y = -top_offset_;
    const qreal x = viewport_pos.x() - kPad;
    if (viewport_pos.y() < y) return {top_, layout(top_).position_at({x, viewport_pos.y() - y}, between)};
    for (qsizetype i = top_; i < count(); ++i) {
        MessageLayout& l = layout(i);
        if (viewport_pos.y() < y + l.height() || i + 1 == count())
            return {i, l.position_at({x, viewport_pos.y() - y}, between)};
        y += l.height();
    }
    return {};
}

MessageView::Hit MessageView::hit_drawn(QPoint viewport_pos) {
    const Hit h = hit(viewport_pos, false);
    if (h.message < 0) return {};
    const auto rect = message_rect(h.message);
    if (!rect) return {};
    const QRectF drawn = layout(h.message).rect_of(h.pos).translated(rect->topLeft());
    if (!drawn.contains(QPointF(viewport_pos))) return {};
    return h;
}

std::optional<QRectF> MessageView::message_rect(qsizetype i) {
    if (i < top_ || i >= count()) return std::nullopt;
    qreal y = -top_offset_;
    for (qsizetype k = top_; k < i && y < viewport()->height(); ++k) y += layout(k).height();
    if (y >= viewport()->height()) return std::nullopt;
    return QRectF(kPad, y, content_width(), layout(i).height());
}

std::optional<QPoint> MessageView::point_of(qsizetype i, int pos) {
    const auto rect = message_rect(i);
    if (!rect) return std::nullopt;
    const QRectF c = layout(i).rect_of(pos);
    const QPointF p = rect->topLeft() + c.center();
    if (p.y() < 0 || p.y() >= viewport()->height()) return std::nullopt;
    return p.toPoint();
}

// --- Scroll position ---------------------------------------------------------------------------------

bool MessageView::near_top() {
    qreal above = top_offset_;
    for (qsizetype i = top_ - 1; i >= 0 && above < viewport()->height(); --i) above += layout(i).height();
    return above < viewport()->height();
}

std::pair<qsizetype, qreal> MessageView::bottom_anchor() {
    qreal need = viewport()->height() - kPad;
    for (qsizetype i = count() - 1; i >= 0; --i) {
        const qreal h = layout(i).height();
        if (need <= h) return {i, h - need};
        need -= h;
    }
    return {0, 0};
}

void MessageView::settle() {
    if (items_.empty()) {
        top_ = 0;
        top_offset_ = 0;
        pinned_bottom_ = true;
        sync_scroll_bar({0, 0});
        return;
    }
    top_ = std::clamp<qsizetype>(top_, 0, count() - 1);
    const std::pair<qsizetype, qreal> bottom_at = bottom_anchor();
    const auto [bottom, bottom_offset] = bottom_at;
    if (pinned_bottom_) {
        top_ = bottom;
        top_offset_ = bottom_offset;
    } else {
        while (top_ + 1 < count() && top_offset_ >= layout(top_).height()) {
            top_offset_ -= layout(top_).height();
            ++top_;
        }
        while (top_offset_ < 0 && top_ > 0) {
            --top_;
            top_offset_ += layout(top_).height();
        }
        if (top_offset_ < 0) top_offset_ = 0;
        if (std::pair(top_, top_offset_) >= std::pair(bottom, bottom_offset)) {
            top_ = bottom;
            top_offset_ = bottom_offset;
            pinned_bottom_ = true;
        }
    }
    sync_scroll_bar(bottom_at);
}

void MessageView::sync_scroll_bar(std::pair<qsizetype, qreal> bottom_at) {
    QScrollBar* sb = verticalScrollBar();
    const auto units = [this](qsizetype i, qreal offset) {
        if (items_.empty()) return 0;
        const qreal h = std::max<qreal>(1, layout(i).height());
        return int(i * kScrollUnits + std::lround(std::clamp(offset / h, 0.0, 1.0) * (kScrollUnits - 1)));
    };
    const auto [bottom, bottom_offset] = bottom_at;
    const int max = units(bottom, bottom_offset);
    // The thumb's length: the share of the messages that the screen shows, about.
    const qsizetype shown = std::max<qsizetype>(1, count() - bottom);
    syncing_ = true;
    auto* quiet = static_cast<QuietScrollBar*>(sb);
    quiet->begin_change();
    sb->setRange(0, max);
    // Messages of other heights coming into sight and going would change the thumb's length by a hair
    // with nearly every new message; it follows only a change of more than one message.
    const int page = int(shown * kScrollUnits);
    if (std::abs(sb->pageStep() - page) > kScrollUnits) sb->setPageStep(page);
    sb->setSingleStep(kScrollUnits / 4);
    sb->setValue(pinned_bottom_ ? max : units(top_, top_offset_));
    quiet->end_change();
    syncing_ = false;
}

void MessageView::on_scroll_bar(int value) {
    if (syncing_ || items_.empty()) return;
    const std::vector<Shown> before = shown();
    top_ = std::clamp<qsizetype>(value / kScrollUnits, 0, count() - 1);
    top_offset_ = double(value % kScrollUnits) / kScrollUnits * layout(top_).height();
    pinned_bottom_ = value >= verticalScrollBar()->maximum();
    settle();
    repaint_since(before);
}

void MessageView::scrollContentsBy(int, int) {
    // The scroll bar's value is turned into the anchor by on_scroll_bar; painting does the rest.
}

void MessageView::scroll_by(qreal dy) {
    if (items_.empty() || dy == 0) return;
    if (pinned_bottom_ && dy > 0) return;
    const std::vector<Shown> before = shown();
    pinned_bottom_ = false;
    top_offset_ += dy;
    settle();
    repaint_since(before);
}

void MessageView::scroll_to_end() {
    const std::vector<Shown> before = shown();
    pinned_bottom_ = true;
    settle();
    repaint_since(before);
}

void MessageView::keep_top() {
    pinned_bottom_ = false;
}

void MessageView::ask_newer_at_bottom() {
    const bool newer_below = !items_.empty() && items_.back()->plan().mark == Mark::newer;
    if (at_bottom() && newer_below && load_newer) ignoring_failures(load_newer);
}

void MessageView::scroll_to_start() {
    const std::vector<Shown> before = shown();
    pinned_bottom_ = false;
    top_ = 0;
    top_offset_ = 0;
    settle();
    repaint_since(before);
}

std::vector<MessageView::Shown> MessageView::shown() {
    std::vector<Shown> out;
    qreal y = -top_offset_;
    for (qsizetype i = top_; i < count() && y < viewport()->height(); ++i) {
        const MessageLayout& l = layout(i);
        out.push_back({&l, y, l.height()});
        y += l.height();
    }
    return out;
}

void MessageView::repaint_since(const std::vector<Shown>& before) {
    const std::vector<Shown> after = shown();
    QHash<const MessageLayout*, const Shown*> was;
    for (const Shown& s : before) was.insert(s.layout, &s);
    // Runs of messages that stayed as they were and moved together: each run's pixels are moved.
    struct Band {
        QRectF from;
        qreal dy;
    };
    std::vector<Band> bands;
    QRegion fresh;
    const int w = viewport()->width();
    for (const Shown& s : after) {
        const Shown* old = was.value(s.layout);
        if (!old || old->height != s.height) {
            fresh += QRect(0, int(std::floor(s.y)), w, int(std::ceil(s.height)) + 1);
            continue;
        }
        const qreal dy = s.y - old->y;
        if (!bands.empty() && bands.back().dy == dy && bands.back().from.bottom() == old->y)
            bands.back().from.setBottom(old->y + old->height);
        else
            bands.push_back({QRectF(0, old->y, w, old->height), dy});
    }
    for (const Band& b : bands) {
        if (b.dy != std::round(b.dy) || std::abs(b.dy) >= viewport()->height()) {
            viewport()->update();
            return;
        }
    }
    for (const Band& b : bands) {
        if (b.dy == 0) continue;
        const QRect area =
            b.from.united(b.from.translated(0, b.dy)).toAlignedRect().intersected(viewport()->rect());
        viewport()->scroll(0, int(b.dy), area);
    }
    // The room under the last message is painted again too (what left it, or what moved into it).
    const qreal end = after.empty() ? 0 : after.back().y + after.back().height;
    fresh += QRect(0, int(std::floor(end)), w, viewport()->height());
    if (bands.empty()) fresh = viewport()->rect();
    viewport()->update(fresh);
}

// --- Painting -------------------------------------------------------------------------------------------

void MessageView::paintEvent(QPaintEvent* e) {
    QPainter painter(viewport());
    const QRect dirty = e->rect();
    images_.begin_paint();
    const quint64 failures = images_.failures();
    qreal y = -top_offset_;
    const int h = viewport()->height();
    for (qsizetype i = top_; i < count() && y < h; ++i) {
        MessageLayout& l = layout(i);
        const QRectF rect(kPad, y, content_width(), l.height());
        if (rect.intersects(dirty)) {
            const auto [from, to] = selected_in(i);
            painter.save();
            painter.translate(rect.topLeft());
            l.draw(&painter, QRectF(dirty).translated(-rect.topLeft()), palette(), from, to);
            painter.restore();
        }
        y += l.height();
    }
    images_.trim();
    release_far_documents();
    if (images_.failures() != failures && pictures_failed) QTimer::singleShot(0, this, pictures_failed);
}

void MessageView::release_far_documents() {
    // The screenful at the bottom stays: the view measures it to know where the bottom is.
    qsizetype bottom = count();
    qreal need = viewport()->height();
    while (bottom > 0 && need > 0 && items_[size_t(bottom - 1)]->is_laid_out_at(content_width()))
        need -= items_[size_t(--bottom)]->height();
    const qsizetype shown = std::max<qsizetype>(1, count() - bottom);
    const qsizetype keep = std::max<qsizetype>(50, kKeptScreens * shown);
    // Only now and then: most paints change nothing here.
    if (documents_held() <= 3 * keep) return;
    for (qsizetype i = 0; i < bottom; ++i)
        if (i < top_ - keep || i > top_ + 2 * keep) items_[size_t(i)]->release();
}

void MessageView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    settle();
}

void MessageView::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) restyle();
}

bool MessageView::viewportEvent(QEvent* e) {
    // A move to a screen with another pixel ratio draws the colour emoji and images again for it.
    if (e->type() == QEvent::Paint && style_ && style_->ratio != devicePixelRatioF()) restyle();
    return QAbstractScrollArea::viewportEvent(e);
}

// --- Pointer handlers ------------------------------------------------------------------------------

bool MessageView::_on_scroll(QWheelEvent* e) {
    int delta = e->angleDelta().y();
    if (delta == 0) delta = e->pixelDelta().y();
    const bool up = delta > 0;
    if (!up && delta != 0) ask_newer_at_bottom();
    if (up && near_top() && callbacks && callbacks->on_scroll_up)
        ignoring_failures([&] { callbacks->on_scroll_up(); });
    // The view scrolls as usual; the request only comes on top of that.
    return false;
}

bool MessageView::_on_right_click(QMouseEvent* e) {
    if (dismiss_context_menu) ignoring_failures([&] { dismiss_context_menu(); });
    const Hit h = hit(e->position().toPoint(), false);
    if (h.message < 0) return false;
    const QString msg_id = plan(h.message).msg_id;
    if (plan(h.message).mark != Mark::none) return false;  // no message there
    const QPoint screen = e->globalPosition().toPoint();
    if (callbacks && callbacks->on_context_menu)
        ignoring_failures([&] { callbacks->on_context_menu(msg_id, screen.x(), screen.y()); });
    return false;
}

bool MessageView::_on_double_click(QMouseEvent* e) {
    // Only what is drawn there: not the room right of a line, nor below the last message.
    const Hit h = hit_drawn(e->position().toPoint());
    if (h.message < 0) return false;
    // Copies: a callback may start a redraw that replaces the messages.
    const MessagePlan p = plan(h.message);
    MessageLayout& l = layout(h.message);
    for (const AttachmentPlan& a : p.attachments) {
        const int from = l.piece_range(a.first).first;
        const int to = l.piece_range(a.last).second;
        if (h.pos < from || h.pos >= to) continue;
        if (callbacks && callbacks->on_open_attachment)
            ignoring_failures([&] { callbacks->on_open_attachment(a.attachment_id, a.path); });
        return true;
    }
    const auto [from, to] = l.name_range();
    if (from <= h.pos && h.pos < to) {
        if (callbacks && callbacks->on_open_profile)
            ignoring_failures([&] { callbacks->on_open_profile(p.user_id); });
        return true;
    }
    return false;
}

bool MessageView::_on_text_click(QMouseEvent* e) {
    const Hit h = hit(e->position().toPoint(), false);
    if (h.message < 0) return false;
    if (plan(h.message).mark == Mark::newer && jump_to_newest && message_rect(h.message) &&
        message_rect(h.message)->contains(e->position())) {
        ignoring_failures(jump_to_newest);
        return true;
    }
    if (plan(h.message).mark != Mark::none) return false;
    // A link opens on its own text only, not from the room right of the line it ends.
    if (hit_drawn(e->position().toPoint()).message != h.message) return false;
    const std::optional<QString> link = layout(h.message).link_at(h.pos);
    if (!link || !open_link) return false;
    bool opened = false;
    ignoring_failures([&] {
        open_link(*link);
        opened = true;
    });
    return opened;
}

void MessageView::wheelEvent(QWheelEvent* e) {
    // Asked before the view moves: a turn that reaches the top asks at the next turn, not this one.
    _on_scroll(e);
    qreal dy = 0;
    if (!e->pixelDelta().isNull()) {
        dy = -e->pixelDelta().y();
    } else {
        const int line = std::max(kMinLineStep, QFontMetrics(font()).lineSpacing());
        dy = -e->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * line;
    }
    scroll_by(dy);
    e->accept();
}

void MessageView::extend_selection_to(QPoint viewport_pos) {
    const Hit h = hit(viewport_pos, true);
    if (h.message < 0) return;
    sel_cursor_ = point(h);
    viewport()->update();
}

void MessageView::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        if (_on_text_click(e)) {
            e->accept();
            return;
        }
        setFocus(Qt::MouseFocusReason);
        const QPoint at = e->position().toPoint();
        const bool triple =
            double_click_timer_.isValid() &&
            double_click_timer_.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
            (at - double_click_pos_).manhattanLength() < QApplication::startDragDistance();
        double_click_timer_.invalidate();
        const Hit h = hit(at, !triple);
        if (h.message >= 0) {
            if (triple) {
                const auto [from, to] = layout(h.message).line_at(h.pos);
                sel_anchor_ = point({h.message, from});
                sel_cursor_ = point({h.message, to});
            } else if (e->modifiers() & Qt::ShiftModifier && sel_anchor_) {
                sel_cursor_ = point(h);
            } else {
                sel_anchor_ = sel_cursor_ = point(h);
            }
            selecting_ = !triple;
            viewport()->update();
        }
        // The window-wide handling comes after the view's own.
        if (dismiss_context_menu) dismiss_context_menu();
        e->accept();
        return;
    }
    if (e->button() == Qt::RightButton || e->button() == Qt::MiddleButton) _on_right_click(e);
    e->accept();
}

void MessageView::mouseMoveEvent(QMouseEvent* e) {
    if (!selecting_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint at = e->position().toPoint();
    // Dragging past an edge scrolls that way.
    if (at.y() < 0) scroll_by(at.y());
    if (at.y() > viewport()->height()) scroll_by(at.y() - viewport()->height());
    extend_selection_to(at);
}

void MessageView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) selecting_ = false;
    // Where the window system has one, the selection is offered as the primary selection, as text
    // views do.
    if (e->button() == Qt::LeftButton && QGuiApplication::clipboard()->supportsSelection()) {
        const QString text = selected_text();
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
    }
}

void MessageView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (_on_double_click(e)) {
        e->accept();
        return;
    }
    const Hit h = hit(e->position().toPoint(), false);
    if (h.message >= 0) {
        const auto [from, to] = layout(h.message).word_at(h.pos);
        sel_anchor_ = point({h.message, from});
        sel_cursor_ = point({h.message, to});
        viewport()->update();
    }
    double_click_timer_.start();
    double_click_pos_ = e->position().toPoint();
}

void MessageView::keyPressEvent(QKeyEvent* e) {
    const qreal page = std::max(1, viewport()->height() - QFontMetrics(font()).lineSpacing());
    const qreal line = std::max(kMinLineStep, QFontMetrics(font()).lineSpacing());
    if (e == QKeySequence::Copy) {
        copy();
    } else if (e == QKeySequence::SelectAll) {
        select_all();
    } else if (e->key() == Qt::Key_PageUp) {
        scroll_by(-page);
    } else if (e->key() == Qt::Key_PageDown) {
        ask_newer_at_bottom();
        scroll_by(page);
    } else if (e->key() == Qt::Key_Up) {
        scroll_by(-line);
    } else if (e->key() == Qt::Key_Down) {
        ask_newer_at_bottom();
        scroll_by(line);
    } else if (e->key() == Qt::Key_Home && !(e->modifiers() & ~Qt::KeypadModifier & ~Qt::ControlModifier)) {
        scroll_to_start();
    } else if (e->key() == Qt::Key_End && !(e->modifiers() & ~Qt::KeypadModifier & ~Qt::ControlModifier)) {
        scroll_to_end();
    } else {
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

void watch_left_presses(QWidget* window, QWidget* skip, std::function<void()> on_press) {
    new LeftPressWatcher(window, skip, std::move(on_press));
}

}  // namespace pelch
