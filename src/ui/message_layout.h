#pragma once
// One message of the message view, laid out on its own: a small text document built from the
// message's plan when it first comes near the viewport, laid out at the view's width and kept until
// the plan or the width changes. Positions are the message's own: its characters from 0 (a picture
// counts as one), then the closing newline. UI thread only.

#include "ui/message_plan.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QSizeF>
#include <QTextCharFormat>
#include <QTextObjectInterface>

#include <array>
#include <memory>
#include <optional>
#include <utility>

class QPainter;
class QTextDocument;

namespace pelch {

class ImageCache;

// Draws the pictures of every message of one view: files from the image cache, colour emoji from
// pictures made once each. Registered as the image handler of each message's document.
class PictureHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit PictureHandler(ImageCache& cache, QObject* parent = nullptr) : QObject(parent), cache_(cache) {}

    QSizeF intrinsicSize(QTextDocument* doc, int pos, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int pos,
                    const QTextFormat& format) override;

    // The name a document's image format carries for a file picture.
    QString name_for(const ShownImage& image);
    // The name of a colour emoji picture; the picture is kept as long as the handler.
    QString name_for_emoji(const QString& key, const QImage& picture);
    bool has_emoji(const QString& key) const { return emoji_.contains(emoji_name(key)); }
    // The pixels a picture is drawn with, by the name its format carries; null when unknown.
    QImage image(const QString& name);

private:
    static QString emoji_name(const QString& key) { return QStringLiteral("emoji|") + key; }

    ImageCache& cache_;
    QHash<QString, ShownImage> files_;  // by name
    QHash<QString, QImage> emoji_;      // by name
};

// What every message of one view is laid out with.
struct LayoutStyle {
    LayoutStyle() = default;
    // `formats` are the formats of the text styles, by Tag.
    LayoutStyle(const QFont& font, const std::array<QTextCharFormat, kTagCount>& formats, qreal ratio,
                PictureHandler* pictures);

    QFont font;
    std::array<QTextCharFormat, kTagCount> formats;
    std::array<QTextCharFormat, kTagCount> emoji_formats;  // the same in the colour emoji font
    std::array<QFont, kTagCount> emoji_fonts;              // complete, to draw pictures with
    std::array<QString, kTagCount> emoji_keys;  // what a picture in each style is named by, less its text
    std::array<QFont, kTagCount> label_fonts;   // complete: the text font in each style
    std::array<QString, kTagCount> label_keys;  // the same as emoji_keys, for pictures of plain text
    qreal ratio = 1;                            // device pixels per point
    PictureHandler* pictures = nullptr;
};

class MessageLayout {
public:
    explicit MessageLayout(MessageSource source);
    ~MessageLayout();
    MessageLayout(const MessageLayout&) = delete;
    MessageLayout& operator=(const MessageLayout&) = delete;

    const QString& msg_id() const { return msg_id_; }
    // What tells the message from the others of its list (its identifier unless that is shared).
    const QString& key() const { return key_; }
    quint64 revision() const { return revision_; }
    // Made on first use.
    const MessagePlan& plan() const;

    // Builds the document unless it exists: positions and text are known from then on. Given a width,
    // the document is laid out at it as it is built (once, instead of at no width and then again).
    void build(const LayoutStyle& style, qreal width = -1);
    // Lays the message out at `width` unless it already is; builds its document first when needed.
    void lay_out(const LayoutStyle& style, qreal width);
    bool is_laid_out_at(qreal width) const { return doc_ && width_ == width; }
    // Lets go of the document (far out of sight, or the style changed); the height stays known.
    void release() {
        doc_.reset();
        width_ = -1;
    }
    bool has_document() const { return bool(doc_); }
    // Known once laid out; the last known height otherwise (0 before the first layout).
    qreal height() const { return height_; }

    // The message's positions: its characters, then the closing newline.
    int length() const { return chars_ + 1; }
    // The text of [from, to) as the user reads it: pictures give back their text, line breaks are "\n".
    QString text(int from, int to) const;
    // The position of the character under a point of the message (its top left at 0, 0), nearest
    // when none is under it; a cursor position between characters when `between` is set.
    int position_at(QPointF p, bool between) const;
    // Where the character at `pos` is drawn, relative to the message.
    QRectF rect_of(int pos) const;
    // Word and line around `pos`, for double and triple clicks.
    std::pair<int, int> word_at(int pos) const;
    std::pair<int, int> line_at(int pos) const;

    // Ranges of the plan's parts, in positions.
    std::pair<int, int> piece_range(qsizetype piece) const;
    std::pair<int, int> name_range() const;
    // The link drawn at `pos`, if any.
    std::optional<QString> link_at(int pos) const;
    // The style of the character at `pos`.
    std::optional<Tag> tag_at(int pos) const;

    // Paints the message with its top left at the painter's origin; [sel_from, sel_to) is selected.
    void draw(QPainter* painter, const QRectF& clip, const QPalette& palette, int sel_from, int sel_to) const;

    QTextDocument* document() const { return doc_.get(); }

private:
    void finish_layout(qreal width);

    QString msg_id_;
    QString key_;
    quint64 revision_ = 0;
    mutable std::shared_ptr<PlanMaker> maker_;
    mutable std::optional<MessagePlan> plan_;
    std::unique_ptr<QTextDocument> doc_;
    qreal width_ = -1;
    qreal height_ = 0;
    int chars_ = 0;
    QList<int> piece_starts_;  // one per piece, then the end
};

}  // namespace pelch
