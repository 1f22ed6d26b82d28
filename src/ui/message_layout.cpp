#include "ui/message_layout.h"

#include "core/emoji_runs.h"
#include "ui/emoji_font.h"
#include "ui/image_cache.h"
#include "ui/message_view.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pelch {

namespace {

// Colour emoji pictures are kept for the life of the view; a flood of distinct ones starts over.
constexpr qsizetype kEmojiPicturesKept = 4096;

// `text` (one emoji sequence) drawn in `font` as it would sit on a line: as wide as its advance, as
// tall as the font, the baseline at the font's ascent. Null when it has no width.
QImage draw_emoji(const QString& text, const QFont& font, const QColor& colour, qreal ratio) {
    const QFontMetricsF m(font);
    const qreal w = m.horizontalAdvance(text);
    const qreal h = m.ascent() + m.descent();
    if (w <= 0 || h <= 0) return {};
    QImage image(int(std::ceil(w * ratio)), int(std::ceil(h * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(0, m.ascent()), text);
    return image;
}

// Bidi controls that change the direction of what follows them. Text from the network may hold them
// to draw a name or a link reversed; they are drawn as marks instead, and read back as themselves.
bool is_explicit_direction_control(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString direction_control_mark(QChar c) {
    return QStringLiteral("\u27e6U+%1\u27e7").arg(QString::number(c.unicode(), 16).toUpper());
}

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kLeftToRightIsolate = 0x2066;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

// Whether the bidi algorithm could reorder anything of `text`: letters of the scripts written from
// right to left, Arabic digits and marks, direction controls. Text without any is laid out without
// isolates, which would change nothing there.
bool may_reorder(QStringView text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x0590) continue;
        if (u <= 0x08FF || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
            (u >= 0x2066 && u <= 0x2069) || (u >= 0xFB1D && u <= 0xFDFF) || (u >= 0xFE70 && u <= 0xFEFF) ||
            u == 0xD802 || u == 0xD803 || u == 0xD83A || u == 0xD83B)
            return true;
    }
    return false;
}

// Appends a plan's pieces through one cursor, runs of one style with one insertion each.
class Builder {
public:
    Builder(QTextCursor& cursor, const LayoutStyle& style) : cursor_(cursor), style_(style) {}

    int position() const { return cursor_.position() + int(pending_.size()); }

    void piece(const Piece& p) {
        if (p.image) {
            flush();
            QTextImageFormat f;
            f.setName(style_.pictures->name_for(*p.image));
            f.setWidth(p.image->size.width());
            f.setHeight(p.image->size.height());
            if (!p.text.isEmpty()) f.setProperty(MessageView::kEmojiTextProperty, p.text);
            if (!p.label.isEmpty()) f.setProperty(MessageView::kFallbackTextProperty, p.label);
            cursor_.insertImage(f);
            return;
        }
        if (!p.label.isEmpty()) {
            text_picture(p.label, p.text, p.tag);
            return;
        }
        qsizetype from = 0;
        for (const EmojiRun& run : emoji_runs(p.text)) {
            add_text(QStringView(p.text).mid(from, run.start - from), p.tag);
            emoji(p.text.mid(run.start, run.end - run.start), p.tag);
            from = run.end;
        }
        add_text(QStringView(p.text).mid(from), p.tag);
    }

    // What follows up to close() is laid out as a bidi isolate, within the line it is on.
    void open(char16_t opener, Tag tag) {
        open_.push_back(opener);
        hidden(opener, tag);
    }
    void close(Tag tag) {
        if (open_.empty()) return;
        open_.pop_back();
        hidden(kPopDirectionalIsolate, tag);
    }

    void flush() {
        if (pending_.isEmpty()) return;
        cursor_.insertText(pending_, style_.formats[int(pending_tag_)]);
        pending_.clear();
    }

private:
    // Text with line breaks and direction controls: an isolate ends with its line and goes on on the
    // next, and a control is drawn as a mark.
    void add_text(QStringView text, Tag tag) {
        qsizetype from = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c == u'\n' && !open_.empty()) {
                add_plain(text.mid(from, i - from), tag);
                for (size_t k = 0; k < open_.size(); ++k) hidden(kPopDirectionalIsolate, tag);
                add_plain(u"\n", tag);
                for (const char16_t opener : open_) hidden(opener, tag);
                from = i + 1;
            } else if (is_explicit_direction_control(c)) {
                add_plain(text.mid(from, i - from), tag);
                text_picture(direction_control_mark(c), QString(c), Tag::date);
                from = i + 1;
            }
        }
        add_plain(text.mid(from), tag);
    }

    void add_plain(QStringView text, Tag tag) {
        if (text.isEmpty()) return;
        if (!pending_.isEmpty() && pending_tag_ != tag) flush();
        pending_.append(text);
        pending_tag_ = tag;
    }

    // A character that shapes the line but reads back as nothing.
    void hidden(char16_t c, Tag tag) {
        flush();
        QTextCharFormat f = style_.formats[int(tag)];
        f.setProperty(MessageView::kEmojiTextProperty, QString(""));
        cursor_.insertText(QString(QChar(c)), f);
    }

    // Measuring a colour glyph decodes its bitmap again on every layout; a picture is measured for free.
    void emoji(const QString& text, Tag tag) {
        const int t = int(tag);
        if (!picture(text, text, style_.emoji_formats[t], style_.emoji_fonts[t],
                     style_.emoji_keys[t] + text)) {
            flush();
            cursor_.insertText(text, style_.emoji_formats[t]);
        }
    }

    // `drawn` as one picture in the style of `tag`, reading back as `reads_as`.
    void text_picture(const QString& drawn, const QString& reads_as, Tag tag) {
        const int t = int(tag);
        if (!picture(drawn, reads_as, style_.formats[t], style_.label_fonts[t], style_.label_keys[t] + drawn))
            add_plain(drawn, tag);
    }

    bool picture(const QString& drawn, const QString& reads_as, const QTextCharFormat& style,
                 const QFont& font, const QString& key) {
        PictureHandler& pictures = *style_.pictures;
        QString name;
        if (pictures.has_emoji(key)) {
            name = pictures.name_for_emoji(key, {});
        } else {
            const QImage image = draw_emoji(drawn, font, style.foreground().color(), style_.ratio);
            if (!image.isNull()) name = pictures.name_for_emoji(key, image);
        }
        if (name.isEmpty()) return false;
        flush();
        const QSizeF size = pictures.image(name).deviceIndependentSize();
        QTextImageFormat f;
        f.merge(style);
        f.setFont(font);  // the line takes the picture's descent from this font
        f.setName(name);
        f.setWidth(size.width());
        f.setHeight(size.height());
        f.setVerticalAlignment(QTextCharFormat::AlignBaseline);
        f.setProperty(MessageView::kEmojiTextProperty, reads_as);
        cursor_.insertImage(f);
        return true;
    }

    QTextCursor& cursor_;
    const LayoutStyle& style_;
    QString pending_;
    Tag pending_tag_ = Tag::content;
    std::vector<char16_t> open_;  // isolates open, outermost first
};

}  // namespace

// --- Pictures ----------------------------------------------------------------------------------------

QSizeF PictureHandler::intrinsicSize(QTextDocument*, int, const QTextFormat& format) {
    const QTextImageFormat f = format.toImageFormat();
    if (f.hasProperty(QTextFormat::ImageWidth)) return {f.width(), f.height()};
    const QImage& image = emoji_.value(f.name());
    return image.deviceIndependentSize();
}

QImage PictureHandler::image(const QString& name) {
    if (auto it = files_.constFind(name); it != files_.constEnd()) return cache_.pixels(*it);
    return emoji_.value(name);
}

void PictureHandler::drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int,
                                const QTextFormat& format) {
    const QImage image = this->image(format.toImageFormat().name());
    if (image.isNull()) {
        // A file that no longer decodes: its text until the message is planned again without it.
        const QString text = format.property(MessageView::kFallbackTextProperty).toString();
        if (!text.isEmpty())
            painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
        return;
    }
    painter->drawImage(rect, image);
}

QString PictureHandler::name_for(const ShownImage& image) {
    QString name = image.key();
    files_.insert(name, image);
    return name;
}

QString PictureHandler::name_for_emoji(const QString& key, const QImage& picture) {
    const QString name = emoji_name(key);
    if (!picture.isNull()) {
        if (emoji_.size() >= kEmojiPicturesKept) emoji_.clear();
        emoji_.insert(name, picture);
    }
    return name;
}

LayoutStyle::LayoutStyle(const QFont& font_, const std::array<QTextCharFormat, kTagCount>& formats_,
                         qreal ratio_, PictureHandler* pictures_)
    : font(font_), formats(formats_), ratio(ratio_), pictures(pictures_) {
    for (std::size_t i = 0; i < kTagCount; ++i) {
        QTextCharFormat emoji = formats[i];
        emoji.setFontFamilies(QStringList{kColourEmojiFamily});
        emoji.setFontStyleStrategy(QFont::PreferDefault);  // sequences need the shaper to join
        emoji_formats[i] = emoji;
        emoji_fonts[i] = emoji.font().resolve(font);
        emoji_keys[i] = QStringLiteral("%1|%2|%3|").arg(i).arg(ratio).arg(emoji_fonts[i].key());
        label_fonts[i] = formats[i].font().resolve(font);
        label_keys[i] = QStringLiteral("text|%1|%2|%3|").arg(i).arg(ratio).arg(label_fonts[i].key());
    }
}

// --- One message ---------------------------------------------------------------------------------

MessageLayout::MessageLayout(MessageSource source)
    : msg_id_(std::move(source.msg_id)),
      key_(source.key.isEmpty() ? msg_id_ : std::move(source.key)),
      revision_(source.revision),
      maker_(std::move(source.maker)) {}

const MessagePlan& MessageLayout::plan() const {
    if (!plan_) {
        plan_ = maker_ ? maker_->make() : MessagePlan{};
        plan_->msg_id = msg_id_;
        maker_.reset();  // what it holds goes with it
    }
    return *plan_;
}

MessageLayout::~MessageLayout() = default;

void MessageLayout::build(const LayoutStyle& style, qreal width) {
    if (doc_) return;
    auto doc = std::make_unique<QTextDocument>();
    doc->setUndoRedoEnabled(false);
    doc->setDocumentMargin(0);
    doc->setDefaultFont(style.font);
    // Lines break between words; a word longer than the line is broken inside.
    QTextOption option = doc->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Date, author, text and what follows stand left to right, as in every message; a text or name
    // written right to left runs so within its own isolate.
    option.setTextDirection(Qt::LeftToRight);
    doc->setDefaultTextOption(option);
    doc->documentLayout()->registerHandler(QTextFormat::ImageObject, style.pictures);
    if (width > 0) doc->setTextWidth(width);

    QTextCursor cursor(doc.get());
    // One layout of the whole message when it is built, not one per piece inserted.
    cursor.beginEditBlock();
    Builder builder(cursor, style);
    piece_starts_.clear();
    const MessagePlan& plan = this->plan();
    piece_starts_.reserve(plan.pieces.size() + 1);
    const qsizetype last = plan.pieces.size() - 1;
    // Each text, name and link from the network is a bidi isolate: its direction stays inside it.
    bool isolate = false;
    for (const Piece& p : plan.pieces)
        if (!p.image && p.label.isEmpty() && may_reorder(p.text)) {
            isolate = true;
            break;
        }
    for (qsizetype i = 0; i <= last; ++i) {
        piece_starts_.append(builder.position());
        const Piece& p = plan.pieces[i];
        const bool in_text = i >= plan.text_first && i < plan.text_end;
        if (isolate && in_text && i == plan.text_first) builder.open(kFirstStrongIsolate, p.tag);
        // The closing newline separates this message from the next; it is not a line of its own.
        if (i == last && !p.image && p.text.endsWith('\n')) {
            Piece cut = p;
            cut.text.chop(1);
            builder.piece(cut);
        } else if (!isolate || p.image || !p.label.isEmpty() || p.text.isEmpty()) {
            builder.piece(p);
        } else if (i == plan.name_piece && p.text.startsWith('[') && p.text.endsWith(QLatin1String("] "))) {
            Piece part = p;
            part.text = QStringLiteral("[");
            builder.piece(part);
            builder.open(kFirstStrongIsolate, p.tag);
            part.text = p.text.mid(1, p.text.size() - 3);
            builder.piece(part);
            builder.close(p.tag);
            part.text = QStringLiteral("] ");
            builder.piece(part);
        } else if (in_text && p.tag != Tag::url) {
            builder.piece(p);
        } else {
            builder.open(p.tag == Tag::url ? kLeftToRightIsolate : kFirstStrongIsolate, p.tag);
            builder.piece(p);
            builder.close(p.tag);
        }
        if (isolate && in_text && i + 1 == plan.text_end) builder.close(p.tag);
    }
    builder.flush();
    cursor.endEditBlock();
    chars_ = cursor.position();
    piece_starts_.append(chars_ + 1);
    doc_ = std::move(doc);
    width_ = -1;
    if (width > 0) finish_layout(width);
}

void MessageLayout::lay_out(const LayoutStyle& style, qreal width) {
    build(style, width);
    if (width_ == width) return;
    doc_->setTextWidth(width);
    finish_layout(width);
}

void MessageLayout::finish_layout(qreal width) {
    height_ = doc_->size().height();
    width_ = width;
    // Keep each line's shaping: painting then draws it as it is instead of shaping the text again.
    for (QTextBlock b = doc_->begin(); b.isValid(); b = b.next())
        if (b.layout()) b.layout()->setCacheEnabled(true);
}

QString MessageLayout::text(int from, int to) const {
    QString out;
    if (!doc_) return out;
    from = std::clamp(from, 0, length());
    to = std::clamp(to, from, length());
    for (QTextBlock b = doc_->findBlock(from); b.isValid() && b.position() < std::min(to, chars_);
         b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const int a = std::max(from, f.position());
            const int z = std::min(to, f.position() + f.length());
            if (a >= z) continue;
            const QVariant alt = f.charFormat().property(MessageView::kEmojiTextProperty);
            if (alt.isValid())
                out += alt.toString().repeated(z - a);
            else
                out += f.text().mid(a - f.position(), z - a);
        }
        const int separator = b.position() + b.length() - 1;
        if (b.next().isValid() && from <= separator && separator < to) out += '\n';
    }
    if (from <= chars_ && chars_ < to) out += '\n';  // the closing newline
    return out;
}

int MessageLayout::position_at(QPointF p, bool between) const {
    if (!doc_) return 0;
    QAbstractTextDocumentLayout* layout = doc_->documentLayout();
    if (p.y() >= height_) return between ? chars_ : std::max(0, chars_ - 1);
    if (p.y() < 0) p.setY(0);
    const int hit = std::max(0, layout->hitTest(p, Qt::FuzzyHit));
    const QTextBlock block = doc_->findBlock(hit);
    const QTextLayout* tl = block.layout();
    if (!block.isValid() || !tl || tl->lineCount() == 0) return block.isValid() ? block.position() : 0;
    const QPointF local = p - layout->blockBoundingRect(block).topLeft();
    int i = 0;
    while (i + 1 < tl->lineCount() && local.y() >= tl->lineAt(i).rect().bottom()) ++i;
    const QTextLine line = tl->lineAt(i);
    int c = line.xToCursor(local.x(),
                           between ? QTextLine::CursorBetweenCharacters : QTextLine::CursorOnCharacter);
    const int line_end = line.textStart() + line.textLength();
    // Right of a wrapped line's end lies its last character, not the next line's first.
    if (!between && i + 1 < tl->lineCount() && c >= line_end) c = std::max(line.textStart(), line_end - 1);
    return block.position() + std::clamp(c, 0, std::max(0, block.length() - (between ? 1 : 2)));
}

QRectF MessageLayout::rect_of(int pos) const {
    if (!doc_) return {};
    const QTextBlock block = doc_->findBlock(std::min(pos, std::max(0, chars_ - 1)));
    const QTextLayout* tl = block.layout();
    if (!tl || tl->lineCount() == 0) return {};
    const int in_block = pos - block.position();
    const QTextLine line = tl->lineForTextPosition(std::min(in_block, std::max(0, block.length() - 2)));
    if (!line.isValid()) return {};
    const QPointF origin = doc_->documentLayout()->blockBoundingRect(block).topLeft();
    const qreal x1 = line.cursorToX(in_block);
    const qreal x2 = line.cursorToX(in_block + 1);
    return QRectF(origin.x() + std::min(x1, x2), origin.y() + line.y(), std::max(1.0, std::abs(x2 - x1)),
                  line.height());
}

std::pair<int, int> MessageLayout::word_at(int pos) const {
    if (!doc_) return {pos, pos};
    QTextCursor c(doc_.get());
    c.setPosition(std::clamp(pos, 0, chars_));
    c.select(QTextCursor::WordUnderCursor);
    return {c.selectionStart(), c.selectionEnd()};
}

std::pair<int, int> MessageLayout::line_at(int pos) const {
    if (!doc_) return {pos, pos};
    // A line is its block's text and the break after it.
    const QTextBlock block = doc_->findBlock(std::clamp(pos, 0, chars_));
    const int end = block.position() + block.length();
    return {block.position(), std::min(end, length())};
}

std::pair<int, int> MessageLayout::piece_range(qsizetype piece) const {
    if (piece < 0 || piece + 1 >= piece_starts_.size()) return {0, 0};
    return {piece_starts_[piece], piece_starts_[piece + 1]};
}

std::pair<int, int> MessageLayout::name_range() const {
    return piece_range(plan().name_piece);
}

std::optional<QString> MessageLayout::link_at(int pos) const {
    const QList<Piece>& pieces = plan().pieces;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i].tag != Tag::url || pieces[i].image) continue;
        const auto [from, to] = piece_range(i);
        if (from <= pos && pos < to) return pieces[i].text;
    }
    return std::nullopt;
}

std::optional<Tag> MessageLayout::tag_at(int pos) const {
    const QList<Piece>& pieces = plan().pieces;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const auto [from, to] = piece_range(i);
        if (from <= pos && pos < to) return pieces[i].tag;
    }
    return std::nullopt;
}

void MessageLayout::draw(QPainter* painter, const QRectF& clip, const QPalette& palette, int sel_from,
                         int sel_to) const {
    if (!doc_) return;
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.clip = clip;
    ctx.palette = palette;
    ctx.cursorPosition = -1;
    sel_from = std::clamp(sel_from, 0, chars_);
    sel_to = std::clamp(sel_to, 0, chars_);
    if (sel_from < sel_to) {
        QAbstractTextDocumentLayout::Selection s;
        s.cursor = QTextCursor(doc_.get());
        s.cursor.setPosition(sel_from);
        s.cursor.setPosition(sel_to, QTextCursor::KeepAnchor);
        s.format.setBackground(palette.brush(QPalette::Highlight));
        s.format.setForeground(palette.brush(QPalette::HighlightedText));
        ctx.selections.append(s);
    }
    doc_->documentLayout()->draw(painter, ctx);
}

}  // namespace pelch
