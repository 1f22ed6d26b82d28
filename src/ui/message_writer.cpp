#include "ui/message_writer.h"

#include "core/emoji_runs.h"
#include "ui/emoji_font.h"
#include "ui/message_view.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace pelch {

namespace {

constexpr int kTagCount = 6;
const char* const kTagNames[kTagCount] = {"user", "ping", "content", "date", "reaction", "url"};
// Emoji pictures are kept across writes; beyond this many the cache starts over.
constexpr qsizetype kEmojiPicturesKept = 1024;
// A document keeps every image it was given until it is cleared; beyond this many it is cleared and
// written again, so that a long session does not hold every image it ever showed.
constexpr qsizetype kDocumentImagesKept = 1000;

// What one written message left in the view.
struct DrawnMessage {
    MessageRegion span;
    UsernameRegion name;
    QList<AttachmentRegion> attachments;
    QList<QImage> images;
};

}  // namespace

// A colour emoji drawn as a picture, with the format that shows it; null picture when it cannot be drawn.
struct EmojiPicture {
    std::shared_ptr<const EmbeddedImage> picture;
    QTextImageFormat format;
};

struct MessageWriterState {
    // Colour emoji drawn once each (by style and text): measuring a colour glyph decodes its bitmap
    // again on every layout, a picture is measured for free.
    QHash<QString, EmojiPicture> emoji_pictures;
    quint64 next_picture = 0;

    // The view's content as the last finished write left it, so that the next one rewrites only changes.
    QPointer<MessageView> drawn_view;
    QPointer<QTextDocument> drawn_doc;
    int drawn_revision = -1;
    QList<MessagePlan> drawn_plans;
    QList<DrawnMessage> drawn;

    // Image resources known to be in `resources_doc`, and how many it was given since it was cleared.
    QPointer<QTextDocument> resources_doc;
    QSet<QString> resources;
    qsizetype resources_given = 0;

    void forget_drawn() {
        drawn_view.clear();
        drawn_doc.clear();
        drawn_plans.clear();
        drawn.clear();
    }
};

namespace {

// `text` (one emoji sequence) drawn in `font` as it would sit on a line: as wide as its advance, as
// tall as the font, the baseline at the font's ascent. Null when it has no width.
QImage draw_emoji(const QString& text, const QFont& font, const QColor& colour, qreal dpr) {
    const QFontMetricsF m(font);
    const qreal w = m.horizontalAdvance(text);
    const qreal h = m.ascent() + m.descent();
    if (w <= 0 || h <= 0) return {};
    QImage image(int(std::ceil(w * dpr)), int(std::ceil(h * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(0, m.ascent()), text);
    return image;
}

// Appends plans at the end of a view's document through one cursor.
class Writer {
public:
    Writer(MessageView* view, QTextCursor& cursor, MessageWriterState& state)
        : doc_(view->document()), cursor_(cursor), state_(state), dpr_(view->devicePixelRatioF()) {
        if (state_.resources_doc != doc_) {
            state_.resources_doc = doc_;
            state_.resources.clear();
            state_.resources_given = 0;
        }
        for (int i = 0; i < kTagCount; ++i) {
            const QTextCharFormat plain = view->tag(QString::fromLatin1(kTagNames[i]));
            QTextCharFormat emoji = plain;
            emoji.setFontFamilies(QStringList{kColourEmojiFamily});
            emoji.setFontStyleStrategy(QFont::PreferDefault);  // sequences need the shaper to join
            formats_[i] = {plain, emoji};
            emoji_fonts_[i] = emoji.font().resolve(doc_->defaultFont());
            emoji_keys_[i] = QStringLiteral("%1|%2|%3|").arg(i).arg(dpr_).arg(emoji_fonts_[i].key());
        }
    }

    DrawnMessage message(const MessagePlan& plan) {
        DrawnMessage d;
        d.span.start = cursor_.position();
        d.span.msg_id = plan.msg_id;
        d.span.user_id = plan.user_id;
        d.name.user_id = plan.user_id;
        QList<int> before(plan.pieces.size() + 1);
        for (qsizetype i = 0; i < plan.pieces.size(); ++i) {
            before[i] = position();
            piece(plan.pieces[i]);
            if (plan.pieces[i].image) d.images.append(plan.pieces[i].image->image);
        }
        flush();
        before[plan.pieces.size()] = cursor_.position();
        if (plan.name_piece >= 0) {
            d.name.start = before[plan.name_piece];
            d.name.end = before[plan.name_piece + 1];
        }
        for (const AttachmentPlan& a : plan.attachments)
            d.attachments.append({before[a.first], before[a.last + 1], plan.msg_id, a.attachment_id, a.path});
        d.span.end = cursor_.position();
        // Keep each line's shaping after layout: painting then draws it as it is instead of shaping
        // the text again (and decoding every colour emoji bitmap again to measure it).
        for (QTextBlock b = doc_->findBlock(d.span.start); b.isValid() && b.position() <= d.span.end;
             b = b.next())
            b.layout()->setCacheEnabled(true);
        return d;
    }

private:
    // Where the next piece starts, counting the text not inserted yet.
    int position() const { return cursor_.position() + int(pending_.size()); }

    // Runs of text in one style go in with one insertion: each insertion costs a format lookup.
    void add_text(QStringView text, Tag tag) {
        if (text.isEmpty()) return;
        if (!pending_.isEmpty() && pending_tag_ != tag) flush();
        pending_.append(text);
        pending_tag_ = tag;
    }

    void flush() {
        if (pending_.isEmpty()) return;
        cursor_.insertText(pending_, formats_[int(pending_tag_)].first);
        pending_.clear();
    }

    void piece(const Piece& p) {
        if (p.image) {
            flush();
            embed(*p.image);
            cursor_.insertImage(image_format(*p.image));
            return;
        }
        const QList<EmojiRun> runs = emoji_runs(p.text);
        qsizetype from = 0;
        for (const EmojiRun& run : runs) {
            add_text(QStringView(p.text).mid(from, run.start - from), p.tag);
            emoji(p.text.mid(run.start, run.end - run.start), p.tag);
            from = run.end;
        }
        add_text(QStringView(p.text).mid(from), p.tag);
    }

    // The format of an embedded image, made once per image.
    const QTextImageFormat& image_format(const EmbeddedImage& image) {
        auto it = image_formats_.constFind(&image);
        if (it != image_formats_.constEnd()) return *it;
        QTextImageFormat f;
        f.setName(image.name);
        // In points: an image with more pixels than that is drawn with all of them on a dense screen.
        f.setWidth(image.image.deviceIndependentSize().width());
        f.setHeight(image.image.deviceIndependentSize().height());
        return *image_formats_.insert(&image, f);
    }

    void embed(const EmbeddedImage& image) {
        if (state_.resources.contains(image.name)) return;
        doc_->addResource(QTextDocument::ImageResource, QUrl(image.name), image.pixmap);
        state_.resources.insert(image.name);
        ++state_.resources_given;
    }

    // An emoji sequence as a picture on the baseline, in the run's style; as text if it cannot be drawn.
    void emoji(const QString& text, Tag tag) {
        flush();
        const QTextCharFormat& style = formats_[int(tag)].second;
        const QString key = emoji_keys_[int(tag)] + text;
        auto it = state_.emoji_pictures.constFind(key);
        if (it == state_.emoji_pictures.constEnd()) {
            if (state_.emoji_pictures.size() >= kEmojiPicturesKept) state_.emoji_pictures.clear();
            const QFont& font = emoji_fonts_[int(tag)];
            EmojiPicture made;
            const QImage image = draw_emoji(text, font, style.foreground().color(), dpr_);
            if (!image.isNull()) {
                auto picture = std::make_shared<EmbeddedImage>();
                picture->image = image;
                picture->pixmap = QPixmap::fromImage(image);
                picture->name = QStringLiteral("pelch-emoji:%1").arg(++state_.next_picture);
                QTextImageFormat& f = made.format;
                f.merge(style);
                f.setFont(font);  // the line takes the picture's descent from this font
                f.setName(picture->name);
                f.setWidth(image.deviceIndependentSize().width());
                f.setHeight(image.deviceIndependentSize().height());
                f.setVerticalAlignment(QTextCharFormat::AlignBaseline);
                f.setProperty(MessageView::kEmojiTextProperty, text);
                made.picture = std::move(picture);
            }
            it = state_.emoji_pictures.insert(key, made);
        }
        if (!it->picture) {
            cursor_.insertText(text, style);
            return;
        }
        embed(*it->picture);
        cursor_.insertImage(it->format);
    }

    QTextDocument* doc_;
    QTextCursor& cursor_;
    MessageWriterState& state_;
    qreal dpr_ = 1;
    std::pair<QTextCharFormat, QTextCharFormat> formats_[kTagCount];  // plain and emoji runs, by tag
    QFont emoji_fonts_[kTagCount];                                    // the emoji runs' fonts, complete
    QString emoji_keys_[kTagCount];  // what an emoji picture of each tag is cached under, less the text
    QString pending_;                // text of one style not inserted yet
    Tag pending_tag_ = Tag::content;
    QHash<const EmbeddedImage*, QTextImageFormat> image_formats_;
};

DrawnMessage shifted(DrawnMessage d, int by) {
    d.span.start -= by;
    d.span.end -= by;
    d.name.start -= by;
    d.name.end -= by;
    for (AttachmentRegion& a : d.attachments) {
        a.start -= by;
        a.end -= by;
    }
    return d;
}

void publish(MessageView* view, const QList<DrawnMessage>& drawn) {
    QList<MessageRegion> user_ids;
    QList<UsernameRegion> names;
    QList<AttachmentRegion> atts;
    QList<QImage> images;
    user_ids.reserve(drawn.size());
    names.reserve(drawn.size());
    for (const DrawnMessage& d : drawn) {
        atts.append(d.attachments);
        user_ids.append(d.span);
        names.append(d.name);
        images.append(d.images);
    }
    view->user_ids = std::move(user_ids);
    view->username_regions = std::move(names);
    view->attachment_regions = std::move(atts);
    view->image_refs = std::move(images);
}

// How the written messages turn into the new plans: `dropped` fell out at the top, then `prefix`
// messages stay, a middle part is replaced, and the last `suffix` messages stay again.
struct Patch {
    qsizetype dropped = 0;
    qsizetype prefix = 0;
    qsizetype suffix = 0;
};

Patch patch_for(const QList<MessagePlan>& old_plans, const QList<MessagePlan>& plans) {
    Patch p;
    if (!plans.isEmpty()) {
        for (qsizetype k = 0; k < old_plans.size(); ++k) {
            if (old_plans[k].msg_id == plans.first().msg_id && old_plans[k] == plans.first()) {
                p.dropped = k;
                break;
            }
        }
    }
    const qsizetype n = old_plans.size() - p.dropped;
    const qsizetype common = std::min(n, plans.size());
    while (p.prefix < common && old_plans[p.dropped + p.prefix] == plans[p.prefix]) ++p.prefix;
    while (p.suffix < common - p.prefix &&
           old_plans[old_plans.size() - 1 - p.suffix] == plans[plans.size() - 1 - p.suffix])
        ++p.suffix;
    return p;
}

}  // namespace

MessageWriter::MessageWriter() : state_(std::make_unique<MessageWriterState>()) {}

MessageWriter::~MessageWriter() = default;

bool MessageWriter::write(MessageView* view, const QList<MessagePlan>& plans,
                          const std::function<bool()>& overtaken) {
    MessageWriterState& r = *state_;
    QTextDocument* doc = view->document();
    if (r.resources_doc == doc && r.resources_given > kDocumentImagesKept) {
        doc->clear();
        r.resources.clear();
        r.resources_given = 0;
        r.forget_drawn();
    }
    // The view as the last finished write left it: only the messages that changed are rewritten.
    const bool known_view = r.drawn_view == view && r.drawn_doc == doc && r.drawn_revision == doc->revision();
    // Whoever else wrote into the document may have dropped its images: give them again.
    if (!known_view) r.resources.clear();
    const Patch patch = known_view ? patch_for(r.drawn_plans, plans) : Patch{};
    QList<MessagePlan> old_plans;
    QList<DrawnMessage> old_drawn;
    if (known_view) {
        old_plans = std::move(r.drawn_plans);
        old_drawn = std::move(r.drawn);
    }
    r.forget_drawn();

    // Each change gets its own edit block: one block around the top and the bottom would lay out
    // everything between them again.
    const int cut = patch.dropped > 0 ? old_drawn[patch.dropped].span.start : 0;
    if (cut > 0) {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        cursor.setPosition(0);
        cursor.setPosition(cut, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        cursor.endEditBlock();
    }
    const qsizetype old_count = old_drawn.size() - patch.dropped;
    const auto old_at = [&](qsizetype i) -> const DrawnMessage& { return old_drawn[patch.dropped + i]; };

    QList<DrawnMessage> drawn;
    QList<MessagePlan> done_plans;
    for (qsizetype i = 0; i < patch.prefix; ++i) {
        drawn.append(shifted(old_at(i), cut));
        done_plans.append(plans[i]);
    }
    // The old middle [from, to) gives way to the new one; `to` absent = the end of the text.
    const int from = patch.prefix > 0 ? old_at(patch.prefix - 1).span.end - cut : 0;
    const std::optional<int> to = patch.suffix > 0
                                      ? std::optional<int>(old_at(old_count - patch.suffix).span.start - cut)
                                      : std::nullopt;
    const qsizetype new_end = plans.size() - patch.suffix;
    bool stopped = false;
    int middle_end = from;
    if (patch.prefix < new_end || patch.prefix < old_count - patch.suffix) {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        // Not clear(): that drops the scroll bar for a moment (two layouts) and the image resources.
        cursor.setPosition(from);
        if (to)
            cursor.setPosition(*to, QTextCursor::KeepAnchor);
        else
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        Writer writer(view, cursor, r);
        for (qsizetype i = patch.prefix; i < new_end; ++i) {
            drawn.append(writer.message(plans[i]));
            done_plans.append(plans[i]);
            if (overtaken()) {
                stopped = true;
                break;
            }
        }
        middle_end = cursor.position();
        cursor.endEditBlock();
    }
    if (to) {
        // What followed the old middle now follows the new one.
        const int by = cut + *to - middle_end;
        for (qsizetype i = old_count - patch.suffix; i < old_count; ++i) drawn.append(shifted(old_at(i), by));
        if (!stopped)
            for (qsizetype i = new_end; i < plans.size(); ++i) done_plans.append(plans[i]);
    }
    publish(view, drawn);
    if (stopped) return false;

    r.drawn_view = view;
    r.drawn_doc = doc;
    r.drawn_revision = doc->revision();
    r.drawn_plans = std::move(done_plans);
    r.drawn = std::move(drawn);
    return true;
}

}  // namespace pelch
