// The message view in a shown main window, each case timed without and with the paint that the event
// loop makes next. Two workloads: the Tk reference program's (bench/compare_redraw.sh runs both side by
// side) and a mixed one (text, custom-emoji images, colour emoji, links, reactions, reply previews,
// mentions, inline images and placeholders). The cases:
//   Open                a channel switch to `held` messages that this view never drew (new ids)
//   OneNewMessage       one more message at the bottom
//   ReactionVisible     a reaction on the third-newest message, in sight at the bottom
//   ReactionInTheMiddle a reaction on a message halfway up the history, out of sight
//   WheelStep           one wheel step up (a real wheel event), from the bottom up to the top and again
//   WidthChange         the window's width changes between two widths
// Names read BM_<workload><case>/held:<messages held when the case starts>/paint:<0|1>. Each case
// counts the steps whose timing included a paint of the view ("painted", the share of them), and fails
// with the paint if one had none.

#include "../tests/support/window_access.h"
#include "bench_main.h"
#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "paint_counter.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pelch;

namespace {

// The two widths of the window that WidthChange goes between.
constexpr int kWidths[2] = {1000, 800};
constexpr int kHeight = 700;

QImage picture(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor("#ff8800"));
    g.setColorAt(1, QColor("#2266ff"));
    p.fillRect(image.rect(), g);
    return image;
}

QImage solid(int w, int h, const char* colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(colour));
    return image;
}

enum class Workload { mixed, reference };

class World {
public:
    explicit World(Workload workload) : workload_(workload) {
        qputenv("HOME", home_.path().toUtf8());
        make_dirs(avatar_dir(), true);
        picture(32, 32).save(avatar_dir() + "/emoji_EPARTY.png");
        picture(24, 24).save(avatar_dir() + "/emoji_EWAVE.png");
        picture(640, 400).save(avatar_dir() + "/att_ATTIMG.png");
        // The reference's two images: a 22 px emoji and a 300 x 120 inline picture.
        solid(22, 22, "#ffcc00").save(avatar_dir() + "/emoji_wave.png");
        solid(300, 120, "#3366aa").save(avatar_dir() + "/att_ATTREF.png");

        client = std::make_unique<PelchClient>();
        client->_on_ready(QJsonObject{
            {"users",
             QJsonArray{QJsonObject{{"_id", "UME"}, {"username", "me"}, {"relationship", "User"}}}}});
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        test::widgets(client->ui).root->resize(kWidths[0], kHeight);
        test::widgets(client->ui).root->show();
        QElapsedTimer t;
        t.start();
        while (!view()->isVisible() && t.elapsed() < 2000) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        view()->viewport()->installEventFilter(&counter_);
    }

    MessageView* view() { return test::widgets(client->ui).msg_text; }
    int paints() const { return counter_.paints; }

    // Another channel becomes current with `held` messages whose ids this view has never shown.
    void open(int held) {
        client->timeline.restart();
        ++channel_;
        next_ = 0;
        reacted_ = false;
        for (int i = 0; i < held; ++i) add_next();
    }

    void add_next() {
        const int i = next_++;
        const QString id = QStringLiteral("%1%2x%3")
                               .arg(workload_ == Workload::reference ? 'R' : 'M')
                               .arg(channel_, 5, 10, QChar('0'))
                               .arg(i, 6, 10, QChar('0'));
        if (workload_ == Workload::reference)
            add_reference(id, i);
        else
            add_mixed(id, i);
    }

    // Someone reacts to message i, and takes it back the next time.
    void toggle_reaction(qsizetype i) {
        ChannelTimeline& t = client->timeline;
        const QString id = client->messages().at(i).msg_id;
        if (reacted_)
            t.unreact(id, "EPARTY", "UME");
        else
            t.react(id, "EPARTY", "UME");
        reacted_ = !reacted_;
    }

    // The window takes width w of kWidths.
    void set_width(int w) {
        width_ = w;
        test::widgets(client->ui).root->resize(kWidths[w], kHeight);
    }
    void change_width() { set_width(1 - width_); }

    std::unique_ptr<PelchClient> client;

private:
    void add_mixed(const QString& id, int i) {
        static const QStringList texts{
            "Has anyone tried the new build? https://example.org/builds/1234, works for me :EPARTY:",
            "plain words for a while, nothing special in this one at all",
            QString::fromUtf8("hey <@UME> look \U0001F600 :EWAVE: :EWAVE:"),
            "a longer message that goes on and on so that it has to wrap at least once in a window of "
            "ordinary width, with a link https://docs.example.org/page?x=1&y=2 in the middle of it",
            QString::fromUtf8("see https://docs.example.org/page and \U0001F389\U0001F389 :EPARTY:"),
        };
        MessageRecord r;
        r.msg_id = id;
        r.user_id = i % 2 ? "UALICE" : "UBOB";
        r.name = i % 2 ? "Alice (she/her)" : "bob";
        r.content = texts[i % texts.size()];
        r.date_str = QStringLiteral("%1:%2").arg(10 + i / 60 % 10).arg(i % 60, 2, 10, QChar('0'));
        if (i % 4 == 1)
            r.reply_text = QString::fromUtf8("\n  \u21b3 [bob] Hi all! Has anyone tried the new build?");
        if (i % 3 == 0) {
            r.reactions.insert(QString::fromUtf8("\U0001F44D"), {"UALICE", "UME"});
            r.reactions.insert("EWAVE", {"UCAROL"});
        }
        QList<AttachmentInfo> files;
        if (i % 10 == 5) files.append(AttachmentInfo::from_id("ATTIMG"));
        if (i % 10 == 7) {
            AttachmentInfo a = AttachmentInfo::from_id("ATTPIC");
            a.object.insert("filename", "holiday.png");
            a.object.insert("content_type", "image/png");
            files.append(a);
        }
        if (i % 25 == 3) {
            AttachmentInfo a = AttachmentInfo::from_id("ATTDOC");
            a.object.insert("filename", "notes.pdf");
            a.object.insert("content_type", "application/pdf");
            files.append(a);
        }
        put(r, files);
    }

    // Record i of the Tk reference program, as the conversion would store it.
    void add_reference(const QString& id, int i) {
        MessageRecord r;
        r.msg_id = id;
        r.user_id = QStringLiteral("U%1").arg(i % 7);
        r.name = QStringLiteral("User%1").arg(i % 7);
        r.content = QStringLiteral(
                        "message number %1 with some words :wave: and a link https://example.org/p/%1, "
                        "then more words to wrap the line a bit further")
                        .arg(i);
        r.date_str = "03:04pm";
        if (i % 5 == 0)
            r.reply_text = QString::fromUtf8("\n  \u21b3 [Ann] an earlier message that is being answered");
        if (i % 3 == 0) {
            r.reactions.insert(QString::fromUtf8("\U0001F600"), {"a", "b"});
            r.reactions.insert(QString::fromUtf8("\U0001F44D"), {"c"});
        }
        QList<AttachmentInfo> files;
        if (i % 10 == 0) files.append(AttachmentInfo::from_id("ATTREF"));
        put(r, files);
    }

    // As the message conversion and the live handler store them; the timeline keeps the newest 500.
    void put(const MessageRecord& r, const QList<AttachmentInfo>& files) {
        ChannelTimeline& t = client->timeline;
        t.put_reactions(t.generation(), r.msg_id, r.reactions);
        t.put_attachments(t.generation(), r.msg_id, files);
        t.append(t.generation(), r);
    }

    Workload workload_;
    QTemporaryDir home_;
    bench::PaintCounter counter_;
    int channel_ = 0;
    int next_ = 0;
    bool reacted_ = false;
    int width_ = 0;
};

// One world per workload, made on first use; only one is shown at a time.
World& world(Workload workload) {
    static World* worlds[2] = {nullptr, nullptr};
    World*& w = worlds[int(workload)];
    if (!w) {
        for (World* other : worlds)
            if (other) test::widgets(other->client->ui).root->hide();
        w = new World(workload);
        pelch::bench::teardowns().push_back([made = w] { delete made; });
    }
    if (!w->view()->isVisible()) {
        for (World* other : worlds)
            if (other && other != w) test::widgets(other->client->ui).root->hide();
        test::widgets(w->client->ui).root->show();
        QElapsedTimer t;
        t.start();
        while (!w->view()->isVisible() && t.elapsed() < 2000) QCoreApplication::processEvents();
    }
    return *w;
}

// Paints what the event loop would paint next: the parts of the window marked for painting since the
// last paint.
void paint_pending() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

void redraw(World& w) {
    w.client->_do_refresh_messages();
}

// One notch of a mouse wheel turned up, over the middle of the messages.
void wheel_up(World& w) {
    QWidget* vp = w.view()->viewport();
    const QPointF pos(vp->width() / 2.0, vp->height() / 2.0);
    QWheelEvent e(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &e);
}

// The messages that the reaction cases change: one in sight at the bottom, one out of sight.
qsizetype third_newest(World& w) {
    return w.view()->count() - 3;
}
qsizetype middle(World& w) {
    return w.view()->count() / 2;
}

struct Case {
    const char* name;
    Workload workload;
    std::vector<int> held;
    // Made before each timed step, untimed; given the number of messages the case holds.
    std::function<void(World&, int)> change;
    // What is timed, before the paint.
    std::function<void(World&)> step;
    // Checked once before the timing: empty, or why the case would not measure what it says.
    std::function<QString(World&)> check;
};

QString wheel_moves(World& w) {
    const qsizetype top = w.view()->top_message();
    const qreal offset = w.view()->top_offset();
    wheel_up(w);
    const bool moved = w.view()->top_message() != top || w.view()->top_offset() != offset;
    w.view()->scroll_to_end();
    paint_pending();
    return moved ? QString() : QStringLiteral("a wheel step did not move the view");
}

QString width_follows(World& w) {
    const int before = w.view()->viewport()->width();
    w.change_width();
    const int after = w.view()->viewport()->width();
    w.change_width();
    QCoreApplication::processEvents();
    return after != before ? QString() : QStringLiteral("the view's width did not follow the window's");
}

const std::vector<Case>& cases() {
    using Change = std::function<void(World&, int)>;
    // The event loop turns between two channel switches: what the last one left to free is freed then.
    const Change open = [](World& w, int held) {
        QCoreApplication::processEvents();
        w.open(held);
    };
    const Change next_message = [](World& w, int) { w.add_next(); };
    const Change react_third_newest = [](World& w, int) { w.toggle_reaction(third_newest(w)); };
    const Change react_middle = [](World& w, int) { w.toggle_reaction(middle(w)); };
    // From the bottom up, and down again at once when the top is reached.
    const Change down_at_top = [](World& w, int) {
        if (!w.view()->at_top()) return;
        w.view()->scroll_to_end();
        paint_pending();
    };
    // What the window system answers to a resize comes in before the next one.
    const Change run_events = [](World&, int) { QCoreApplication::processEvents(); };
    const auto in_sight = [](World& w) {
        return w.view()->message_rect(third_newest(w))
                   ? QString()
                   : QStringLiteral("the third-newest message is out of sight");
    };
    const auto out_of_sight = [](World& w) {
        return w.view()->message_rect(middle(w)) ? QStringLiteral("the middle message is in sight")
                                                 : QString();
    };
    const auto resize = [](World& w) { w.change_width(); };
    static const std::vector<Case> list{
        {"Open", Workload::reference, {50, 200, 500}, open, redraw, nullptr},
        {"OneNewMessage", Workload::reference, {200}, next_message, redraw, nullptr},
        {"ReactionVisible", Workload::reference, {200}, react_third_newest, redraw, in_sight},
        {"WheelStep", Workload::reference, {200}, down_at_top, wheel_up, wheel_moves},
        {"WidthChange", Workload::reference, {500}, run_events, resize, width_follows},
        {"Open", Workload::mixed, {200}, open, redraw, nullptr},
        {"OneNewMessage", Workload::mixed, {200}, next_message, redraw, nullptr},
        {"ReactionVisible", Workload::mixed, {200}, react_third_newest, redraw, in_sight},
        {"ReactionInTheMiddle", Workload::mixed, {200}, react_middle, redraw, out_of_sight},
        {"WheelStep", Workload::mixed, {200}, down_at_top, wheel_up, wheel_moves},
        {"WidthChange", Workload::mixed, {500}, run_events, resize, width_follows},
    };
    return list;
}

void run_case(benchmark::State& state, const Case& c) {
    World& w = world(c.workload);
    const int held = int(state.range(0));
    const bool paint = state.range(1) != 0;
    // The channel as it is opened: its messages drawn, the view at the bottom.
    w.set_width(0);
    w.open(held);
    redraw(w);
    w.view()->scroll_to_end();
    paint_pending();
    QCoreApplication::processEvents();
    if (w.view()->count() != held) {
        state.SkipWithError("the view does not show every held message");
        return;
    }
    if (const QString why = c.check ? c.check(w) : QString(); !why.isEmpty()) {
        state.SkipWithError(why.toUtf8().constData());
        return;
    }

    // Counted per step: whether the viewport received a paint between the start and the end of the timing.
    int painted = 0;
    int paints_at_start = -1;
    const auto count_paint = [&] {
        if (paints_at_start >= 0 && w.paints() > paints_at_start) ++painted;
    };
    for (auto _ : state) {
        state.PauseTiming();
        count_paint();
        c.change(w, held);
        paints_at_start = w.paints();
        state.ResumeTiming();
        c.step(w);
        if (paint) paint_pending();
    }
    count_paint();
    const double painted_share = state.iterations() ? double(painted) / double(state.iterations()) : 0;
    if (paint && painted_share < 1) state.SkipWithError("a step was not painted");
    state.counters["held"] = double(w.view()->count());
    state.counters["painted"] = painted_share;
}

// The reference's workload has no repetition count of its own: the comparison script sets it.
// PELCH_BENCH_ITERATIONS fixes the number of steps, for counting instructions under callgrind.
const bool registered = [] {
    for (const Case& c : cases()) {
        const std::string name =
            std::string("BM_") + (c.workload == Workload::reference ? "Reference" : "Mixed") + c.name;
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [&c](benchmark::State& s) { run_case(s, c); });
        b->ArgNames({"held", "paint"})->Unit(benchmark::kMillisecond)->UseRealTime();
        for (const int held : c.held) b->Args({held, 0})->Args({held, 1});
        if (c.workload == Workload::mixed) {
            b->Repetitions(10)->ReportAggregatesOnly(true);
        } else if (const int n = qEnvironmentVariableIntValue("PELCH_BENCH_ITERATIONS"); n > 0) {
            b->Iterations(n);
        }
    }
    return true;
}();

}  // namespace

PELCH_BENCHMARK_MAIN()
