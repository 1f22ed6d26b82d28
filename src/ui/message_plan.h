#pragma once
// What one message shows, as the client hands it to the message view: runs of text in the view's
// named styles and images, in drawing order. Values only; the view lays each plan out on its own.

#include <QLatin1StringView>
#include <QList>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace pelch {

// The view's six text styles.
enum class Tag : quint8 { user, ping, content, date, reaction, url };
inline constexpr std::size_t kTagCount = 6;
inline constexpr std::array<Tag, kTagCount> kTags{Tag::user, Tag::ping,     Tag::content,
                                                  Tag::date, Tag::reaction, Tag::url};
// The name a style is known by (the view's tag table, the name a text run carries), by Tag.
inline constexpr std::array<QLatin1StringView, kTagCount> kTagNames{
    QLatin1StringView("user"), QLatin1StringView("ping"),     QLatin1StringView("content"),
    QLatin1StringView("date"), QLatin1StringView("reaction"), QLatin1StringView("url")};
constexpr QLatin1StringView tag_name(Tag tag) {
    return kTagNames[static_cast<std::size_t>(tag)];
}

// An image file as a message shows it. The pixels are not part of it: the view's image cache decodes
// them when the message is painted and lets them go when it is far out of sight.
struct ShownImage {
    QString path;
    bool reduced = false;  // inline media: reduced by a whole factor to at most 300 px wide
    qreal ratio = 1;       // device pixels per point of the screen it is decoded for
    QSizeF size;           // in points, as it takes room in the text
    qint64 version = 0;    // the file's modification time and size, so that a new file is a new image

    // One name per file version and decoding.
    QString key() const;
    bool operator==(const ShownImage&) const = default;
};

// One run of a message: text in a style, or an image. An image's text is what it reads back as
// (":{emoji_id}:" for a custom emoji); empty for an inline picture, which reads as U+FFFC.
struct Piece {
    QString text;
    Tag tag = Tag::content;
    std::optional<ShownImage> image;
    // Text drawn in the piece's place. For text: drawn instead of `text`, as one unit that reads back
    // as `text` (the rest of a long message). For an image: drawn when its file does not decode.
    QString label;
    bool operator==(const Piece&) const = default;
};

// One attachment block of a message: pieces [first, last] of its plan.
struct AttachmentPlan {
    qsizetype first = 0;
    qsizetype last = 0;
    QString attachment_id;
    std::optional<QString> path;  // the cached file; absent for a placeholder
    bool operator==(const AttachmentPlan&) const = default;
};

// Lines of the view that are no message: the channel's start, and newer messages not in the list.
enum class Mark : quint8 { none, start, newer };
// Their identifiers in the view; the service's identifiers are printable, so never one of these.
inline const QString kStartMarkId = QStringLiteral("\x01start");
inline const QString kNewerMarkId = QStringLiteral("\x01newer");

// Everything one message shows, in drawing order. The last piece is the message's closing newline.
struct MessagePlan {
    QString msg_id;
    Mark mark = Mark::none;
    QString user_id;
    QList<Piece> pieces;
    qsizetype name_piece = -1;  // the author part "[{name}] "
    // Pieces [text_first, text_end) are the message's text; each is laid out apart from what is around
    // it, so that the direction of its words never reorders the rest of the line.
    qsizetype text_first = -1;
    qsizetype text_end = -1;
    QList<AttachmentPlan> attachments;
    bool operator==(const MessagePlan&) const = default;
};

// Makes one message's plan when the view first needs it (to lay the message out or read its text), so
// that a channel of many messages costs only what is in sight.
class PlanMaker {
public:
    virtual ~PlanMaker() = default;
    virtual MessagePlan make() = 0;
};

// A plan known already.
class FixedPlan : public PlanMaker {
public:
    explicit FixedPlan(MessagePlan plan) : plan_(std::move(plan)) {}
    MessagePlan make() override { return plan_; }

private:
    MessagePlan plan_;
};

// One message as the client hands it to the view; copies share the maker.
struct MessageSource {
    QString msg_id;
    quint64 revision = 0;  // another value whenever what the message shows may have changed
    std::shared_ptr<PlanMaker> maker;
    // What tells this message from the others of the list; empty = its identifier. Messages that share
    // an identifier (or have none) each have their own.
    QString key;
};

}  // namespace pelch
