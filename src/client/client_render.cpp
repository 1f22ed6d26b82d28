// Drawing the message view from the client's records: merged redraw requests, the newest records as
// tagged text runs, inline images and region lists, and the background fetch of missing emoji images.
// UI thread only, except the emoji workers.
//
// A redraw first turns every record into a plan (its runs of text and images, with the files already
// looked up and decoded), then writes the plans into the view's document. When the view still holds
// what the last redraw wrote, only the messages whose plans changed are rewritten: the ones that fell
// out at the top are cut, and the part between the unchanged head and tail is replaced. That gives
// the same document as a full rebuild, at a fraction of the layout work.

#include "client/pelch_client.h"

#include "core/media_cache.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "net/file_transfer.h"
#include "ui/attachment_viewer.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace pelch {

namespace rendering {

// How many of the newest records a redraw shows.
constexpr qsizetype kDrawnRecords = 200;
// The view counts as being at the bottom when its visible part ends this far down the content.
constexpr double kAtBottom = 0.98;
// Wider inline images are reduced by a whole factor.
constexpr int kInlineImageMaxWidth = 300;
// DejaVu has monochrome glyphs for some emoji; runs of emoji get the colour font by name.
const QString kEmojiFontFamily = QStringLiteral("Noto Color Emoji");
// Decoded images are kept across redraws; beyond this many files the cache starts over.
constexpr qsizetype kDecodedImagesKept = 1024;
// A document keeps every image it was given until it is cleared; beyond this many it is cleared and
// drawn again, so that a long session does not hold every image it ever showed.
constexpr qsizetype kDocumentImagesKept = 1000;

// The view's six text styles.
enum class Tag : quint8 { user, ping, content, date, reaction, url };
constexpr int kTagCount = 6;
const char* const kTagNames[kTagCount] = {"user", "ping", "content", "date", "reaction", "url"};

// A decoded image file as the document holds it; one per version of the file.
struct EmbeddedImage {
    QImage image;
    QPixmap pixmap;  // the same image, as the document paints it
    QString name;    // the document resource that holds it
};

// One run appended at the end of the view: text with a tag, or an embedded image.
struct Piece {
    QString text;
    Tag tag = Tag::content;
    std::shared_ptr<const EmbeddedImage> image;

    bool operator==(const Piece& o) const { return text == o.text && tag == o.tag && image == o.image; }
};

struct AttachmentPlan {
    qsizetype first = 0;  // pieces [first, last] of the message
    qsizetype last = 0;
    QString attachment_id;
    std::optional<QString> path;
    bool operator==(const AttachmentPlan&) const = default;
};

struct MessagePlan {
    QString msg_id;
    QString user_id;
    QList<Piece> pieces;
    qsizetype name_piece = -1;
    QList<AttachmentPlan> attachments;
    bool operator==(const MessagePlan&) const = default;
};

// What one drawn message left in the view.
struct DrawnMessage {
    MessageRegion span;
    UsernameRegion name;
    QList<AttachmentRegion> attachments;
    QList<QImage> images;
};

// Links the emoji workers to their client; cut when the client's drawing state ends.
struct WorkerLink {
    std::mutex mutex;
    PelchClient* client = nullptr;
};

// The media directory's file names. Files come into it by a rename, which always changes the
// directory's time, so the names are listed again only when that time moved. File times may be
// coarser than the clock: a listing is trusted only when the directory had been quiet for a while
// before it was taken.
class MediaListing {
public:
    const QSet<QString>& names(const QString& dir) {
        namespace fs = std::filesystem;
        std::error_code error;
        const auto changed = fs::last_write_time(fs::path(dir.toStdU16String()), error);
        if (error) {
            dir_.clear();
            names_.clear();
            return names_;
        }
        if (dir == dir_ && changed == changed_ && listed_at_ - changed_ >= kQuietBeforeListing) return names_;
        listed_at_ = fs::file_time_type::clock::now();
        changed_ = changed;
        dir_ = dir;
        names_.clear();
        QDirIterator it(dir, QDir::Files | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            names_.insert(it.fileName());
        }
        return names_;
    }

private:
    static constexpr std::chrono::milliseconds kQuietBeforeListing{200};
    QString dir_;
    std::filesystem::file_time_type changed_;
    std::filesystem::file_time_type listed_at_;
    QSet<QString> names_;
};

}  // namespace rendering

using namespace rendering;

struct MessageRendering {
    struct Decoded {
        qint64 modified_ms = 0;
        qint64 size = 0;
        std::shared_ptr<const EmbeddedImage> image;  // null when the file could not be decoded
    };
    QHash<QString, Decoded> decoded;  // by kind and path
    // Colour emoji drawn once each (by style and text): measuring a colour glyph decodes its bitmap
    // again on every layout, a picture is measured for free.
    QHash<QString, std::shared_ptr<const EmbeddedImage>> emoji_pictures;
    quint64 next_image = 0;
    MediaListing media;

    // The view's content as the last finished redraw left it, so that the next one rewrites only changes.
    QPointer<MessageView> drawn_view;
    QPointer<QTextDocument> drawn_doc;
    int drawn_revision = -1;
    // Image resources known to be in `resources_doc`, and how many it was given since it was cleared.
    QPointer<QTextDocument> resources_doc;
    QSet<QString> resources;
    qsizetype resources_given = 0;
    QList<MessagePlan> drawn_plans;
    QList<DrawnMessage> drawn;

    // The view whose timer serves the pending request (the timer goes with the view).
    QPointer<MessageView> pending_view;

    std::shared_ptr<WorkerLink> link = std::make_shared<WorkerLink>();

    explicit MessageRendering(PelchClient* client) { link->client = client; }
    ~MessageRendering() {
        std::lock_guard lock(link->mutex);
        link->client = nullptr;
    }
    MessageRendering(const MessageRendering&) = delete;
    MessageRendering& operator=(const MessageRendering&) = delete;

    void forget_drawn() {
        drawn_view.clear();
        drawn_doc.clear();
        drawn_plans.clear();
        drawn.clear();
    }
};

namespace rendering {

namespace {

bool is_emoji_base(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || c == 0x231A || c == 0x231B ||
           c == 0x2328 || c == 0x23CF || (c >= 0x23E9 && c <= 0x23F3) || (c >= 0x23F8 && c <= 0x23FA) ||
           (c >= 0x2B05 && c <= 0x2B07) || c == 0x2B1B || c == 0x2B1C || c == 0x2B50 || c == 0x2B55 ||
           c == 0x2934 || c == 0x2935 || c == 0x3030 || c == 0x303D || c == 0x3297 || c == 0x3299;
}

// Characters that belong to the emoji before them: presentation selector, keycap, skin tones, tags.
bool is_emoji_extender(char32_t c) {
    return c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

constexpr char32_t kZeroWidthJoiner = 0x200D;

char32_t code_point_at(const QString& s, qsizetype i, qsizetype* len) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *len = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *len = 1;
    return c.unicode();
}

// The end of the emoji sequence that starts at `i`, or `i` when none starts there.
qsizetype emoji_end(const QString& s, qsizetype i) {
    const qsizetype n = s.size();
    qsizetype len = 0;
    const char32_t first = code_point_at(s, i, &len);
    qsizetype j = i + len;
    bool starts = is_emoji_base(first);
    if (!starts && j < n) {
        qsizetype l2 = 0;
        const char32_t next = code_point_at(s, j, &l2);
        starts = next == 0xFE0F || next == 0x20E3;  // "#️⃣", "❤️" and their kind
    }
    if (!starts) return i;
    while (j < n) {
        qsizetype l = 0;
        const char32_t c = code_point_at(s, j, &l);
        if (is_emoji_extender(c)) {
            j += l;
        } else if (c == kZeroWidthJoiner && j + l < n) {
            qsizetype l2 = 0;
            code_point_at(s, j + l, &l2);
            j += l + l2;
        } else if (first >= 0x1F1E6 && first <= 0x1F1FF && c >= 0x1F1E6 && c <= 0x1F1FF && j == i + len) {
            j += l;  // a flag is a pair of regional indicators
        } else {
            break;
        }
    }
    return j;
}

// Only characters from U+2300 up (surrogates included) start an emoji run here, apart from those that
// become one through a following U+FE0F (itself above that mark) or keycap U+20E3.
bool may_hold_emoji(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x2300 || c.unicode() == 0x20E3) return true;
    return false;
}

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

Piece text_piece(const QString& text, Tag tag) {
    Piece p;
    p.text = text;
    p.tag = tag;
    return p;
}

}  // namespace

// Turns records into plans. Looks files up once per redraw and decodes each file version once.
class Planner {
public:
    Planner(PelchClient& client, MessageRendering& state)
        : client_(client), state_(state), dir_(avatar_dir()), names_(state.media.names(dir_)) {}

    MessagePlan message(const TimelineEntry& copy, const QString& me) {
        const MessageRecord& rec = copy.record;
        MessagePlan plan;
        plan.msg_id = rec.msg_id;
        plan.user_id = rec.user_id;
        QList<Piece>& out = plan.pieces;
        if (!rec.reply_text.isEmpty()) out.append(text_piece(rec.reply_text + '\n', Tag::content));
        out.append(text_piece('[' + rec.date_str + "] ", Tag::date));
        const bool pinged = !me.isEmpty() && rec.content.contains("<@" + me + '>');
        plan.name_piece = out.size();
        out.append(text_piece('[' + rec.name + "] ", pinged ? Tag::ping : Tag::user));
        content(out, rec.content);
        QStringList parts;
        for (const auto& [emoji, users] : rec.reactions)
            if (!users.isEmpty()) parts.append(QStringLiteral("%1 (%2)").arg(emoji).arg(users.size()));
        const QString reactions = parts.join(' ');
        if (!reactions.isEmpty()) out.append(text_piece(reactions + '\n', Tag::reaction));
        attachments(plan, copy.attachments);
        out.append(text_piece("\n", Tag::content));
        return plan;
    }

    // Text with shortcodes and links; the leftmost token wins.
    void content(QList<Piece>& out, const QString& text) {
        const qsizetype n = text.size();
        qsizetype plain_from = 0;
        qsizetype i = 0;
        const auto flush = [&](qsizetype to) {
            if (to > plain_from) out.append(text_piece(text.mid(plain_from, to - plain_from), Tag::content));
        };
        while (i < n) {
            const QChar c = text.at(i);
            if (c == ':') {
                qsizetype j = i + 1;
                while (j < n && text.at(j).unicode() < 128 && text.at(j).isLetterOrNumber()) ++j;
                if (j > i + 1 && j < n && text.at(j) == ':') {
                    flush(i);
                    shortcode(out, text.mid(i + 1, j - i - 1));
                    i = plain_from = j + 1;
                    continue;
                }
            } else if (c == 'h') {
                const QStringView rest = QStringView(text).mid(i);
                const qsizetype scheme = rest.startsWith(u"https://")  ? 8
                                         : rest.startsWith(u"http://") ? 7
                                                                       : 0;
                if (scheme && i + scheme < n && !text.at(i + scheme).isSpace()) {
                    qsizetype j = i + scheme;
                    while (j < n && !text.at(j).isSpace()) ++j;
                    flush(i);
                    out.append(text_piece(text.mid(i, j - i), Tag::url));
                    i = plain_from = j;
                    continue;
                }
            }
            ++i;
        }
        flush(n);
    }

    void attachments(MessagePlan& plan, const QList<AttachmentInfo>& list) {
        QList<Piece>& out = plan.pieces;
        for (const AttachmentInfo& a : list) {
            const QString id = a.id();
            if (id.isEmpty()) continue;
            const QString filename = a.filename();
            const QString content_type = a.content_type();
            const QString tag = a.tag();
            AttachmentPlan ap;
            ap.attachment_id = id;
            ap.first = out.size();
            if (tag == QLatin1String("attachments")) {
                if (const auto path = cached(id, ATTACHMENT_EXTENSIONS, attachment_file_name)) {
                    media(out, *path, filename);
                    ap.path = *path;
                } else if (content_type.startsWith(QLatin1String("image/")) || looks_like_image(filename)) {
                    out.append(text_piece("\nDouble click to view " + filename + '\n', Tag::content));
                } else if (!content_type.isEmpty()) {
                    out.append(text_piece("\n[" + content_type + ": " + filename + "]\n", Tag::content));
                } else {
                    out.append(text_piece("\n[Attachment: " + filename + "]\n", Tag::content));
                }
            } else {
                out.append(text_piece("\n[" + tag + ": " + filename + "]\n", Tag::content));
            }
            ap.last = out.size() - 1;
            plan.attachments.append(ap);
        }
    }

    void media(QList<Piece>& out, const QString& path, const QString& filename) {
        const QString ext = '.' + QFileInfo(path).suffix().toLower();
        if (ext.size() > 1 && INLINE_IMAGE_EXTENSIONS.contains(ext)) {
            if (const auto image = decoded('m', path)) {
                out.append(text_piece("\n", Tag::content));
                out.append(*image);
                out.append(text_piece("\n", Tag::content));
                return;
            }
        }
        out.append(text_piece("\n[Media: " + filename + "]\n", Tag::content));
    }

private:
    static bool looks_like_image(const QString& filename) {
        static const QStringList kImageNames{".png", ".gif", ".webp", ".jpg", ".jpeg", ".bmp", ".svg"};
        const QString lower = filename.toLower();
        for (const QString& ext : kImageNames)
            if (lower.endsWith(ext)) return true;
        return false;
    }

    void shortcode(QList<Piece>& out, const QString& emoji_id) {
        auto it = emoji_.constFind(emoji_id);
        if (it == emoji_.constEnd()) {
            std::optional<Piece> image;
            if (const auto path = cached(emoji_id, EMOJI_EXTENSIONS, emoji_file_name)) {
                image = decoded('e', *path);
            } else {
                start_download(emoji_id);
            }
            it = emoji_.insert(emoji_id, image);
        }
        if (*it)
            out.append(**it);
        else
            out.append(text_piece(':' + emoji_id + ':', Tag::content));
    }

    // The first existing "{prefix}{id}{ext}" in the media directory, in the order of `extensions`.
    std::optional<QString> cached(const QString& id, const QStringList& extensions,
                                  QString (*file_name)(const QString&, const QString&)) const {
        if (!is_usable_identifier(id)) return std::nullopt;
        for (const QString& ext : extensions) {
            const QString name = file_name(id, ext);
            if (names_.contains(name)) return dir_ + '/' + name;
        }
        return std::nullopt;
    }

    // The image of a file, decoded once per version of the file (inline media reduced to size).
    std::optional<Piece> decoded(char kind, const QString& path) {
        const QString key = QChar(kind) + path;
        auto seen = seen_.constFind(key);
        if (seen == seen_.constEnd()) seen = seen_.insert(key, decode(kind, key, path));
        return *seen;
    }

    std::optional<Piece> decode(char kind, const QString& key, const QString& path) {
        const QFileInfo info(path);
        const qint64 modified = info.lastModified().toMSecsSinceEpoch();
        const qint64 size = info.size();
        auto it = state_.decoded.find(key);
        if (it == state_.decoded.end() || it->modified_ms != modified || it->size != size) {
            if (state_.decoded.size() >= kDecodedImagesKept) state_.decoded.clear();
            MessageRendering::Decoded d;
            d.modified_ms = modified;
            d.size = size;
            QImageReader reader(path);
            QImage image = reader.read();
            if (!image.isNull() && kind == 'm' && image.width() > kInlineImageMaxWidth)
                image = subsample(image, image.width() / kInlineImageMaxWidth);
            if (!image.isNull()) {
                auto embedded = std::make_shared<EmbeddedImage>();
                embedded->image = image;
                embedded->pixmap = QPixmap::fromImage(image);
                embedded->name = QStringLiteral("pelch-image:%1").arg(++state_.next_image);
                d.image = std::move(embedded);
            }
            it = state_.decoded.insert(key, d);
        }
        if (!it->image) return std::nullopt;
        Piece p;
        p.image = it->image;
        return p;
    }

    void start_download(const QString& emoji_id) {
        {
            std::lock_guard lock(client_.state_mutex);
            if (client_._downloading_emojis.contains(emoji_id)) return;
            client_._downloading_emojis.insert(emoji_id);
        }
        try {
            std::thread(worker, state_.link, emoji_id, dir_, client_.session_token).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the shortcode stays text and a later redraw tries again.
            std::lock_guard lock(client_.state_mutex);
            client_._downloading_emojis.remove(emoji_id);
        }
    }

    // One download, on its own detached thread; it reaches the client only through the link.
    static void worker(const std::shared_ptr<WorkerLink>& link, const QString& emoji_id, const QString& dir,
                       const QString& token) {
        std::optional<QString> file;
        try {
            file = net::fetch_emoji(emoji_id, dir, token);
        } catch (...) {
            // A failed download is silent; a later redraw tries again.
        }
        {
            std::lock_guard lock(link->mutex);
            if (!link->client) return;
            std::lock_guard state(link->client->state_mutex);
            link->client->_downloading_emojis.remove(emoji_id);
        }
        if (!file) return;
        post_to_ui([link] {
            PelchClient* client = nullptr;
            {
                std::lock_guard lock(link->mutex);
                client = link->client;
            }
            // The client and its window are only ever destroyed on this thread.
            if (client && client->ui) client->refresh_messages();
        });
    }

    PelchClient& client_;
    MessageRendering& state_;
    const QString dir_;
    const QSet<QString>& names_;
    QHash<QString, std::optional<Piece>> emoji_;  // this redraw's lookups by emoji id
    QHash<QString, std::optional<Piece>> seen_;   // this redraw's decoded files by kind and path
};

namespace {

// Appends plans at the end of a view's document through one cursor.
class Writer {
public:
    Writer(MessageView* view, QTextCursor& cursor, MessageRendering& state)
        : doc_(view->document()), cursor_(cursor), state_(state), dpr_(view->devicePixelRatioF()) {
        if (state_.resources_doc != doc_) {
            state_.resources_doc = doc_;
            state_.resources.clear();
            state_.resources_given = 0;
        }
        for (int i = 0; i < kTagCount; ++i) {
            const QTextCharFormat plain = view->tag(QString::fromLatin1(kTagNames[i]));
            QTextCharFormat emoji = plain;
            emoji.setFontFamilies(QStringList{kEmojiFontFamily});
            emoji.setFontStyleStrategy(QFont::PreferDefault);  // sequences need the shaper to join
            formats_[i] = {plain, emoji};
            emoji_fonts_[i] = emoji.font().resolve(doc_->defaultFont());
            emoji_keys_[i] = QStringLiteral("%1|%2|%3|").arg(i).arg(dpr_).arg(emoji_fonts_[i].key());
        }
    }

    void piece(const Piece& p) {
        if (p.image) {
            embed(*p.image);
            QTextImageFormat f;
            f.setName(p.image->name);
            f.setWidth(p.image->image.width());
            f.setHeight(p.image->image.height());
            cursor_.insertImage(f);
            return;
        }
        const auto& f = formats_[int(p.tag)];
        if (!may_hold_emoji(p.text)) {
            cursor_.insertText(p.text, f.first);
            return;
        }
        const qsizetype n = p.text.size();
        qsizetype plain_from = 0, i = 0;
        while (i < n) {
            const qsizetype end = emoji_end(p.text, i);
            if (end == i) {
                i += p.text.at(i).isHighSurrogate() && i + 1 < n ? 2 : 1;
                continue;
            }
            if (i > plain_from) cursor_.insertText(p.text.mid(plain_from, i - plain_from), f.first);
            emoji(p.text.mid(i, end - i), p.tag);
            i = plain_from = end;
        }
        if (n > plain_from) cursor_.insertText(p.text.mid(plain_from), f.first);
    }

    void pieces(const QList<Piece>& list) {
        for (const Piece& p : list) piece(p);
    }

    DrawnMessage message(const MessagePlan& plan) {
        DrawnMessage d;
        d.span.start = cursor_.position();
        d.span.msg_id = plan.msg_id;
        d.span.user_id = plan.user_id;
        d.name.user_id = plan.user_id;
        QList<int> before(plan.pieces.size() + 1);
        for (qsizetype i = 0; i < plan.pieces.size(); ++i) {
            before[i] = cursor_.position();
            piece(plan.pieces[i]);
            if (plan.pieces[i].image) d.images.append(plan.pieces[i].image->image);
        }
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
    void embed(const EmbeddedImage& image) {
        if (state_.resources.contains(image.name)) return;
        doc_->addResource(QTextDocument::ImageResource, QUrl(image.name), image.pixmap);
        state_.resources.insert(image.name);
        ++state_.resources_given;
    }

    // An emoji sequence as a picture on the baseline, in the run's style; as text if it cannot be drawn.
    void emoji(const QString& text, Tag tag) {
        const QTextCharFormat& style = formats_[int(tag)].second;
        const QFont& font = emoji_fonts_[int(tag)];
        const QString key = emoji_keys_[int(tag)] + text;
        auto it = state_.emoji_pictures.constFind(key);
        if (it == state_.emoji_pictures.constEnd()) {
            if (state_.emoji_pictures.size() >= kDecodedImagesKept) state_.emoji_pictures.clear();
            std::shared_ptr<const EmbeddedImage> picture;
            const QImage image = draw_emoji(text, font, style.foreground().color(), dpr_);
            if (!image.isNull()) {
                auto made = std::make_shared<EmbeddedImage>();
                made->image = image;
                made->pixmap = QPixmap::fromImage(image);
                made->name = QStringLiteral("pelch-emoji:%1").arg(++state_.next_image);
                picture = std::move(made);
            }
            it = state_.emoji_pictures.insert(key, picture);
        }
        if (!*it) {
            cursor_.insertText(text, style);
            return;
        }
        const EmbeddedImage& picture = **it;
        embed(picture);
        QTextImageFormat f;
        f.merge(style);
        f.setFont(font);  // the line takes the picture's descent from this font
        f.setName(picture.name);
        f.setWidth(picture.image.deviceIndependentSize().width());
        f.setHeight(picture.image.deviceIndependentSize().height());
        f.setVerticalAlignment(QTextCharFormat::AlignBaseline);
        f.setProperty(MessageView::kEmojiTextProperty, text);
        cursor_.insertImage(f);
    }

    QTextDocument* doc_;
    QTextCursor& cursor_;
    MessageRendering& state_;
    qreal dpr_ = 1;
    std::pair<QTextCharFormat, QTextCharFormat> formats_[kTagCount];  // plain and emoji runs, by tag
    QFont emoji_fonts_[kTagCount];                                    // the emoji runs' fonts, complete
    QString emoji_keys_[kTagCount];  // what an emoji picture of each tag is cached under, less the text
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

// How the drawn messages turn into the new plans: `dropped` fell out at the top, then `prefix`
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

}  // namespace rendering

MessageRendering& PelchClient::rendering() {
    if (!rendering_) rendering_ = std::make_shared<MessageRendering>(this);
    return *rendering_;
}

void PelchClient::refresh_messages() {
    if (!ui || !ui->msg_text) return;
    ++_message_counter;
    MessageRendering& r = rendering();
    // A pending request whose view (and with it the timer) is gone no longer stands.
    if (_refresh_pending && r.pending_view == ui->msg_text) return;
    _refresh_pending = true;
    r.pending_view = ui->msg_text;
    QTimer::singleShot(timing().redraw_merge_ms, ui->msg_text.data(), [this] { _do_refresh_messages(); });
}

bool PelchClient::_is_user_at_bottom() const {
    if (!ui || !ui->msg_text) return true;
    const auto fractions = ui->msg_text->view_fractions();
    return !fractions || fractions->second >= kAtBottom;
}

void PelchClient::_do_refresh_messages() {
    _refresh_pending = false;
    const int counter = _message_counter;
    MessageView* view = ui ? ui->msg_text.data() : nullptr;
    if (!view) return;
    // Not mapped (hidden, or its window iconified): nothing is drawn and the request is used up.
    if (!view->isVisible() || view->window()->isMinimized()) return;

    const bool at_bottom = _is_user_at_bottom();
    std::optional<double> top;
    if (!at_bottom)
        if (const auto fractions = view->view_fractions()) top = fractions->first;

    QString me;
    {
        std::lock_guard lock(state_mutex);
        me = my_user_id;
    }
    const QList<TimelineEntry> copies = timeline.newest(kDrawnRecords);

    MessageRendering& r = rendering();
    Planner planner(*this, r);
    QList<MessagePlan> plans;
    plans.reserve(copies.size());
    for (const TimelineEntry& c : copies) plans.append(planner.message(c, me));

    QTextDocument* doc = view->document();
    if (r.resources_doc == doc && r.resources_given > kDocumentImagesKept) {
        doc->clear();
        r.resources.clear();
        r.resources_given = 0;
        r.forget_drawn();
    }
    // The view as the last finished redraw left it: only the messages that changed are rewritten.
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

    view->setReadOnly(false);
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
    bool overtaken = false;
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
            if (_message_counter != counter) {
                overtaken = true;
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
        if (!overtaken)
            for (qsizetype i = new_end; i < plans.size(); ++i) done_plans.append(plans[i]);
    }
    publish(view, drawn);

    if (overtaken) {
        // A newer request came in while drawing: start over at once; the view stays writable.
        QTimer::singleShot(0, view, [this] { _do_refresh_messages(); });
        return;
    }
    r.drawn_view = view;
    r.drawn_doc = doc;
    r.drawn_revision = doc->revision();
    r.drawn_plans = std::move(done_plans);
    r.drawn = std::move(drawn);

    view->setReadOnly(true);
    if (at_bottom)
        view->scroll_to_end();
    else if (top)
        view->scroll_to_fraction(*top);
}

void PelchClient::render_content(MessageView* view, const QString& text) {
    QList<Piece> pieces;
    Planner(*this, rendering()).content(pieces, text);
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    Writer(view, cursor, rendering()).pieces(pieces);
    for (const Piece& p : pieces)
        if (p.image) view->image_refs.append(p.image->image);
}

void PelchClient::render_attachments(MessageView* view, const QString& msg_id,
                                     QList<AttachmentRegion>& regions) {
    const QList<AttachmentInfo> list = timeline.attachments_of(msg_id).value_or(QList<AttachmentInfo>());
    MessagePlan plan;
    plan.msg_id = msg_id;
    Planner(*this, rendering()).attachments(plan, list);
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    const DrawnMessage d = Writer(view, cursor, rendering()).message(plan);
    regions.append(d.attachments);
    view->image_refs.append(d.images);
}

void PelchClient::_render_media(MessageView* view, const QString& path, const QString& /*content_type*/,
                                const QString& filename) {
    QList<Piece> pieces;
    Planner(*this, rendering()).media(pieces, path, filename);
    QTextCursor cursor(view->document());
    cursor.movePosition(QTextCursor::End);
    Writer(view, cursor, rendering()).pieces(pieces);
    for (const Piece& p : pieces)
        if (p.image) view->image_refs.append(p.image->image);
}

}  // namespace pelch
