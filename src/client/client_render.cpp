// Drawing the message view from the client's records: merged redraw requests, and the plan of each
// held record (its runs of text and images, with the media files looked up, and missing emoji images
// fetched in the background). The view lays out and paints the plans itself. UI thread only.

#include "client/pelch_client.h"

#include "core/media_cache.h"
#include "core/media_listing.h"
#include "core/message_tokens.h"
#include "core/settings.h"
#include "core/text_format.h"
#include "core/ui_thread.h"
#include "net/emoji_downloads.h"
#include "ui/image_cache.h"
#include "ui/message_plan.h"
#include "ui/pelch_ui.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace pelch {

namespace rendering {

class Planner;

// A media lookup a plan made: replayed when the plan is reused, so that the files are checked (and
// missing emoji fetched) as they would be by planning the message again.
struct Lookup {
    enum class Kind : quint8 { emoji, media, attachment } kind;
    QString key;                     // emoji id, media path, or attachment id
    std::optional<ShownImage> seen;  // what it gave (emoji, media)
    std::optional<QString> path;     // what it gave (attachment)
};

// A message's plan, made from its entry when the view first needs it, with the lookups it made.
struct MadePlan : PlanMaker {
    MadePlan(PelchClient& client, MessageRendering& state, const QString& msg_id, const QString& me,
             qsizetype nth)
        : client(client), state(state), msg_id(msg_id), me(me), nth(nth) {}
    MessagePlan make() override;

    PelchClient& client;
    MessageRendering& state;
    const QString msg_id;
    const QString me;
    const qsizetype nth;  // which of the records that carry the id, from the newest
    std::optional<MessagePlan> plan;
    QList<Lookup> lookups;
};

// What the lookups of a plan were last found to give against: the media listing and the pixel ratio.
struct MediaState {
    quint64 listing = 0;
    qreal ratio = 0;
    quint64 failures = 0;  // pictures found not to decode
    bool operator==(const MediaState&) const = default;
};

struct CachedPlan {
    quint64 revision = 0;           // the view's
    quint64 timeline_revision = 0;  // the message's in the timeline when the plan was asked for
    MediaState checked;
    quint64 redraw = 0;              // the last redraw that showed the message
    std::shared_ptr<MadePlan> made;  // shared with the view, which asks for the plan
};

}  // namespace rendering

using namespace rendering;

struct MessageRendering {
    MediaListing media;
    net::EmojiDownloads emoji_downloads;
    // Pictures are described by the view's cache; this one serves planning without a view.
    ImageCache images_without_view;

    // The plans of the last redraw by message, with what each was made from: a redraw replans only
    // the messages whose record, attachments or media files changed.
    QHash<QString, CachedPlan> plans;
    quint64 next_revision = 0;
    quint64 redraws = 0;
    QString planned_dir;

    // The planning pass under way, while a redraw (or a planning step called on its own) plans.
    Planner* planner = nullptr;
    // The pass that messages planned when the view first needs them share until the event loop turns:
    // one look at the media directory and at each file for all the messages of one paint.
    std::unique_ptr<Planner> lazy_pass;
};

namespace rendering {

namespace {

Piece text_piece(const QString& text, Tag tag) {
    Piece p;
    p.text = text;
    p.tag = tag;
    return p;
}

// A message's text is laid out up to this many characters; the rest is counted after it. Names and
// the other parts from the network are cut shorter still: a line of the view is no place for more.
constexpr qsizetype kShownTextChars = 4000;
constexpr qsizetype kShownNameChars = 200;
constexpr qsizetype kShownPartChars = 1000;

qsizetype code_points(QStringView text) {
    qsizetype n = text.size();
    for (qsizetype i = 1; i < text.size(); ++i)
        if (text[i].isLowSurrogate() && text[i - 1].isHighSurrogate()) --n;
    return n;
}

// The first `n` characters of `text`, with "…" when that is not all of it.
QString cut(const QString& text, qsizetype n) {
    if (text.size() <= n) return text;
    QString shown = first_code_points(text, n);
    if (shown.size() < text.size()) shown += QChar(0x2026);
    return shown;
}

}  // namespace

// One planning pass: looks the media directory up once and decodes each file version once.
class Planner {
public:
    Planner(PelchClient& client, MessageRendering& state)
        : client_(client), state_(state), dir_(avatar_dir()), names_(state.media.names(dir_)) {}

    // Text with shortcodes and links.
    void content(QList<Piece>& out, const QString& text) {
        visit_message_tokens(text, [&](MessageToken::Kind kind, qsizetype start, qsizetype length) {
            switch (kind) {
                case MessageToken::Kind::text:
                    out.append(text_piece(text.mid(start, length), Tag::content));
                    break;
                case MessageToken::Kind::shortcode:
                    shortcode(out, text.mid(start, length));
                    break;
                case MessageToken::Kind::link:
                    out.append(text_piece(text.mid(start, length), Tag::url));
                    break;
            }
        });
    }

    void attachments(MessagePlan& plan, const QList<AttachmentInfo>& list) {
        QList<Piece>& out = plan.pieces;
        for (const AttachmentInfo& a : list) {
            const QString id = a.id();
            if (id.isEmpty()) continue;
            const QString filename = cut(a.filename(), kShownPartChars);
            const QString content_type = cut(a.content_type(), kShownPartChars);
            const QString tag = cut(a.tag(), kShownPartChars);
            AttachmentPlan ap;
            ap.attachment_id = id;
            ap.first = out.size();
            if (tag == QLatin1String("attachments")) {
                const auto path = cached(id, ATTACHMENT_EXTENSIONS, attachment_file_name);
                if (noting) noting->append({Lookup::Kind::attachment, id, std::nullopt, path});
                if (path) {
                    client_._render_media(plan, *path, content_type, filename);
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
            const std::optional<Piece> image = decoded('m', path);
            note(Lookup::Kind::media, path, image);
            if (image) {
                out.append(text_piece("\n", Tag::content));
                out.append(*image);
                out.back().label = "[Media: " + filename + ']';
                out.append(text_piece("\n", Tag::content));
                return;
            }
        }
        out.append(text_piece("\n[Media: " + filename + "]\n", Tag::content));
    }

    // Whether the lookups a plan made still give what they gave; they are made again, with what that
    // does (a file checked once per pass, a missing emoji fetched).
    bool still_valid(const QList<Lookup>& lookups) {
        for (const Lookup& l : lookups) {
            if (l.kind == Lookup::Kind::attachment) {
                if (cached(l.key, ATTACHMENT_EXTENSIONS, attachment_file_name) != l.path) return false;
                continue;
            }
            const std::optional<Piece> now =
                l.kind == Lookup::Kind::emoji ? emoji(l.key) : decoded('m', l.key);
            if ((now ? now->image : std::nullopt) != l.seen) return false;
        }
        return true;
    }

    const QString& dir() const { return dir_; }
    const QSet<QString>& names() const { return names_; }
    MediaState media_state() { return {state_.media.version(), device_ratio(), images().failures()}; }

    // While a message is planned: where its lookups are noted.
    QList<Lookup>* noting = nullptr;

private:
    static bool looks_like_image(const QString& filename) {
        static const QStringList kImageNames{".png", ".gif", ".webp", ".jpg", ".jpeg", ".bmp", ".svg"};
        const QString lower = filename.toLower();
        for (const QString& ext : kImageNames)
            if (lower.endsWith(ext)) return true;
        return false;
    }

    void shortcode(QList<Piece>& out, const QString& emoji_id) {
        if (std::optional<Piece> image = emoji(emoji_id)) {
            image->text = ':' + emoji_id + ':';  // what the picture reads back as
            image->label = image->text;
            out.append(*image);
        } else
            out.append(text_piece(':' + emoji_id + ':', Tag::content));
    }

    // The image of a custom emoji; a missing one is fetched in the background.
    std::optional<Piece> emoji(const QString& emoji_id) {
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
        note(Lookup::Kind::emoji, emoji_id, *it);
        return *it;
    }

    void note(Lookup::Kind kind, const QString& key, const std::optional<Piece>& found) {
        if (noting) noting->append({kind, key, found ? found->image : std::nullopt, std::nullopt});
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

    // The picture of a file, looked up once per pass (inline media reduced to size).
    std::optional<Piece> decoded(char kind, const QString& path) {
        auto seen = seen_.constFind(QChar(kind) + path);
        if (seen == seen_.constEnd()) {
            std::optional<Piece> piece;
            // Pictures are made for the screen they are shown on: a window moved to a screen with
            // another pixel ratio gets them again.
            if (const auto image = images().describe(path, kind == 'm', device_ratio())) {
                piece.emplace();
                piece->image = image;
            }
            seen = seen_.insert(QChar(kind) + path, piece);
        }
        return *seen;
    }

    ImageCache& images() {
        ImageCache* shown = client_.ui ? client_.ui->view_images() : nullptr;
        return shown ? *shown : state_.images_without_view;
    }

    // Device pixels per point of the message view (2 on a doubled screen).
    qreal device_ratio() const { return client_.ui ? client_.ui->pixel_ratio() : 1.0; }

    // At most one download per emoji runs; a later redraw shows the file it brings.
    void start_download(const QString& emoji_id) {
        state_.emoji_downloads.start(
            emoji_id, dir_, client_.session_token,
            [post = client_.ui_poster(), client = &client_](const std::optional<QString>& file) {
                // Runs only while the client lives; it and its window go on the UI thread alone.
                if (file)
                    post([client] {
                        if (client->ui) client->refresh_messages();
                    });
            });
    }

    PelchClient& client_;
    MessageRendering& state_;
    const QString dir_;
    const QSet<QString>& names_;
    QHash<QString, std::optional<Piece>> emoji_;  // this pass's lookups by emoji id
    QHash<QString, std::optional<Piece>> seen_;   // this pass's decoded files by kind and path
};

namespace {

// The planning pass under way, or one of its own for as long as this lives.
class PlanningScope {
public:
    PlanningScope(PelchClient& client, MessageRendering& state) : state_(state) {
        if (state_.planner) return;
        own_.emplace(client, state);
        state_.planner = &*own_;
    }
    ~PlanningScope() {
        if (own_) state_.planner = nullptr;
    }
    PlanningScope(const PlanningScope&) = delete;
    PlanningScope& operator=(const PlanningScope&) = delete;

    Planner* operator->() { return state_.planner; }

private:
    MessageRendering& state_;
    std::optional<Planner> own_;
};

// Makes the shared lazy pass the pass under way, while it lives and no other pass is.
class LazyPass {
public:
    LazyPass(PelchClient& client, MessageRendering& state) : state_(state) {
        if (state_.planner) return;
        if (!state_.lazy_pass) {
            state_.lazy_pass = std::make_unique<Planner>(client, state);
            client.post_ui([&state] { state.lazy_pass.reset(); });
        }
        state_.planner = state_.lazy_pass.get();
        set_ = true;
    }
    ~LazyPass() {
        if (set_) state_.planner = nullptr;
    }
    LazyPass(const LazyPass&) = delete;
    LazyPass& operator=(const LazyPass&) = delete;

private:
    MessageRendering& state_;
    bool set_ = false;
};

// One message, in drawing order; the message text and the attachments through their planning steps.
// `mention` is the user's mention token, empty while the user is not known.
MessagePlan plan_message(PelchClient& client, const MessageEntry& copy, const QString& mention) {
    const MessageRecord& rec = copy.record;
    MessagePlan plan;
    plan.msg_id = rec.msg_id;
    plan.user_id = rec.user_id;
    QList<Piece>& out = plan.pieces;
    out.reserve(8);  // most messages take fewer: the list is not grown piece by piece
    if (!rec.reply_text.isEmpty())
        out.append(text_piece(cut(rec.reply_text, kShownPartChars) + '\n', Tag::content));
    out.append(text_piece('[' + cut(rec.date_str, kShownNameChars) + "] ", Tag::date));
    // A converted record knows from its raw text; an edit puts the composer's text, tokens and all,
    // into `content`.
    const bool pinged = rec.mentions_me || (!mention.isEmpty() && rec.content.contains(mention));
    plan.name_piece = out.size();
    out.append(text_piece('[' + cut(rec.name, kShownNameChars) + "] ", pinged ? Tag::ping : Tag::user));
    // Only the part laid out is scanned for shortcodes and links; the rest is counted and reads back
    // whole, so that copying the message still gives all of it.
    plan.text_first = out.size();
    const QString shown =
        rec.content.size() > kShownTextChars ? first_code_points(rec.content, kShownTextChars) : rec.content;
    client.render_content(plan, shown);
    plan.text_end = out.size();
    if (shown.size() < rec.content.size()) {
        Piece rest = text_piece(rec.content.mid(shown.size()), Tag::date);
        rest.label = QStringLiteral("\u2026 (%1 more characters)").arg(code_points(rest.text));
        out.append(rest);
    }
    QStringList parts;
    for (const auto& [emoji, users] : rec.reactions)
        if (!users.isEmpty())
            parts.append(cut(emoji, kShownNameChars) + " (" + QString::number(users.size()) + ')');
    const QString reactions = cut(parts.join(' '), kShownPartChars);
    if (!reactions.isEmpty()) out.append(text_piece(reactions + '\n', Tag::reaction));
    client.render_attachments(plan, copy.attachments);
    out.append(text_piece("\n", Tag::content));
    return plan;
}

}  // namespace

MessagePlan MadePlan::make() {
    if (!plan) {
        LazyPass shared(client, state);
        PlanningScope planner(client, state);
        planner->noting = &lookups;
        const QString mention = me.isEmpty() ? QString() : "<@" + me + '>';
        // Gone since the redraw: the next one, already asked for, drops it.
        const std::optional<MessageEntry> entry = client.timeline.entry(msg_id, nth);
        plan = entry ? plan_message(client, *entry, mention) : MessagePlan{};
        plan->msg_id = msg_id;
        planner->noting = nullptr;
    }
    return *plan;
}

}  // namespace rendering

MessageRendering& PelchClient::rendering() {
    if (!rendering_) rendering_ = std::make_shared<MessageRendering>();
    return *rendering_;
}

QSet<QString> PelchClient::_downloading_emojis() const {
    return rendering_ ? rendering_->emoji_downloads.in_flight() : QSet<QString>{};
}

void PelchClient::refresh_messages() {
    assert_ui_thread();
    if (!ui || !ui->has_view()) return;
    ++_message_counter;
    if (_refresh_pending) return;
    _refresh_pending = true;
    post_ui_later(timing().redraw_merge_ms, [this] {
        if (_refresh_pending) _do_refresh_messages();  // unless a redraw came first
    });
}

void PelchClient::refresh_messages_now() {
    assert_ui_thread();
    if (!ui || !ui->has_view()) return;
    ++_message_counter;
    _do_refresh_messages();
}

bool PelchClient::_is_user_at_bottom() const {
    return !ui || ui->view_at_bottom();
}

void PelchClient::_do_refresh_messages() {
    assert_ui_thread();
    _refresh_pending = false;
    if (!ui || !ui->has_view()) return;
    // Not mapped (hidden, or its window iconified): nothing is drawn and the request is used up.
    if (!ui->view_shown()) return;

    const QString me = directory.my_user_id();
    const QList<TimelineKey> keys = timeline.newest_keys(ChannelTimeline::kMaxMessages);

    MessageRendering& r = rendering();
    r.lazy_pass.reset();  // files may have come since
    QList<MessageSource> sources;
    sources.resize(keys.size());
    {
        PlanningScope pass(*this, r);
        // Another media directory (another user) may change any plan; files that came or went there
        // change the plans whose lookups give something else now.
        if (r.planned_dir != pass->dir()) r.plans.clear();
        r.planned_dir = pass->dir();
        const MediaState media = pass->media_state();
        const quint64 redraw = ++r.redraws;
        // Neither end of the list known: another channel. Its plans are let go after the frame.
        if (!keys.isEmpty() && !r.plans.contains(keys.first().msg_id) &&
            !r.plans.contains(keys.last().msg_id)) {
            QTimer::singleShot(0, [old = std::make_shared<decltype(r.plans)>(std::move(r.plans))] {});
            r.plans = {};
        }
        if (r.plans.isEmpty()) r.plans.reserve(keys.size());
        // Newest first: of messages that share an identifier (or have none), the newest is known by
        // it and each older one by it and its place among them, so that each shows its own record.
        QHash<QString, qsizetype> shared;
        for (qsizetype k = keys.size() - 1; k >= 0; --k) {
            const TimelineKey& key = keys[k];
            CachedPlan* cached = &r.plans[key.msg_id];
            qsizetype nth = 0;
            QString plan_key;
            if (cached->redraw == redraw) {
                nth = ++shared[key.msg_id];
                plan_key = key.msg_id + QChar(0x1f) + QString::number(nth);
                cached = &r.plans[plan_key];
            }
            bool still = cached->made && cached->timeline_revision == key.revision && cached->made->me == me;
            if (still && cached->made->plan && cached->checked != media)
                still = pass->still_valid(cached->made->lookups);
            if (!still) {
                cached->revision = ++r.next_revision;
                cached->timeline_revision = key.revision;
                // Planned only when the view first needs the message: most of a long channel is never seen.
                cached->made = std::make_shared<MadePlan>(*this, r, key.msg_id, me, nth);
            }
            cached->checked = media;
            cached->redraw = redraw;
            sources[k] = {key.msg_id, cached->revision, cached->made, std::move(plan_key)};
        }
        if (r.plans.size() > keys.size())
            r.plans.removeIf([redraw](const auto& it) { return it.value().redraw != redraw; });
    }

    if (_at_history_start()) {
        // Nothing older exists: the list begins with a mark of the channel's start.
        MessagePlan plan;
        plan.mark = Mark::start;
        plan.pieces.append(text_piece(QStringLiteral("Start of the channel\n"), Tag::date));
        sources.prepend({kStartMarkId, 0, std::make_shared<FixedPlan>(std::move(plan)), QString()});
    }
    if (timeline.detached()) {
        // The list lost the channel's newest messages to older pages: a line counts what came since
        // and takes the user there.
        const qsizetype newer = timeline.newer_count();
        const QString text = newer > 0 ? QStringLiteral("%1 newer messages. Show the newest\n").arg(newer)
                                       : QStringLiteral("Newer messages. Show the newest\n");
        MessagePlan plan;
        plan.mark = Mark::newer;
        plan.pieces.append(text_piece(text, Tag::url));
        sources.append(
            {kNewerMarkId, quint64(newer) + 1, std::make_shared<FixedPlan>(std::move(plan)), QString()});
    }
    // The view keeps its own anchor: at the bottom it follows, scrolled up its top message stays put.
    ui->set_messages(std::move(sources));
}

void PelchClient::render_content(MessagePlan& plan, const QString& text) {
    PlanningScope planner(*this, rendering());
    planner->content(plan.pieces, text);
}

void PelchClient::render_attachments(MessagePlan& plan, const QList<AttachmentInfo>& attachments) {
    PlanningScope planner(*this, rendering());
    planner->attachments(plan, attachments);
}

void PelchClient::_render_media(MessagePlan& plan, const QString& path, const QString& /*content_type*/,
                                const QString& filename) {
    PlanningScope planner(*this, rendering());
    planner->media(plan.pieces, path, filename);
}

}  // namespace pelch
