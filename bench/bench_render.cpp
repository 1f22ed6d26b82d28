// Redrawing the message view: 200 records drawn into the real view of a shown main window.
// Two workloads: a mixed one (text, custom-emoji images, colour emoji, links, reactions, reply
// previews, mentions, inline images and placeholders), with three cases: a full rebuild (another
// channel), the usual one new message, and a reaction on a message in the middle of the view; and the
// workload of the Tk reference program (bench/compare_redraw.sh runs both side by side), with a full
// rebuild and one new message, and a switch between two channels of that workload (a full rebuild
// whose messages were not drawn just before).
// Each can include the paint that the event loop makes next.

#include "bench_main.h"
#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextCursor>

#include <functional>
#include <memory>

using namespace pelch;

namespace {

constexpr int kRecords = 200;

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
        client->my_user_id = "UME";
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        client->ui->root->resize(1000, 700);
        client->ui->root->show();
        QElapsedTimer t;
        t.start();
        while (!view()->isVisible() && t.elapsed() < 2000) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (int i = 0; i < kRecords; ++i) add_next();
    }

    MessageView* view() { return client->ui->msg_text; }

    void add_next() {
        if (workload_ == Workload::reference) {
            add_reference(next_++);
            return;
        }
        const int i = next_++;
        static const QStringList texts{
            "Has anyone tried the new build? https://example.org/builds/1234, works for me :EPARTY:",
            "plain words for a while, nothing special in this one at all",
            QString::fromUtf8("hey <@UME> look \U0001F600 :EWAVE: :EWAVE:"),
            "a longer message that goes on and on so that it has to wrap at least once in a window of "
            "ordinary width, with a link https://docs.example.org/page?x=1&y=2 in the middle of it",
            QString::fromUtf8("see https://docs.example.org/page and \U0001F389\U0001F389 :EPARTY:"),
        };
        MessageRecord r;
        r.msg_id = QStringLiteral("M%1").arg(i, 6, 10, QChar('0'));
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
        // As the message conversion and the live handler store them; the timeline keeps the newest 500.
        ChannelTimeline& t = client->timeline;
        t.put_reactions(t.generation(), r.msg_id, r.reactions);
        t.put_attachments(t.generation(), r.msg_id, files);
        t.append(t.generation(), r);
    }

    // Record i of the Tk reference program, as the conversion would store it.
    void add_reference(int i) {
        MessageRecord r;
        r.msg_id = QStringLiteral("R%1").arg(i, 6, 10, QChar('0'));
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
        ChannelTimeline& t = client->timeline;
        t.put_reactions(t.generation(), r.msg_id, r.reactions);
        t.put_attachments(t.generation(), r.msg_id, files);
        t.append(t.generation(), r);
    }

    // Another channel of the same workload becomes current, and the next time the first one again.
    void switch_channel() {
        client->timeline.restart();
        first_ = first_ == 0 ? 1000000 : 0;
        next_ = first_;
        for (int i = 0; i < kRecords; ++i) add_next();
    }

    // An edit the redraw did not make: its next run cannot take the append shortcut.
    void touch_document() {
        QTextCursor c(view()->document());
        c.movePosition(QTextCursor::End);
        c.insertText("x");
        c.deletePreviousChar();
    }

    std::unique_ptr<PelchClient> client;

private:
    Workload workload_;
    QTemporaryDir home_;
    int next_ = 0;
    int first_ = 0;
};

// One world per workload, made on first use; only one is shown at a time.
World& world(Workload workload = Workload::mixed) {
    static World* worlds[2] = {nullptr, nullptr};
    World*& w = worlds[int(workload)];
    if (!w) {
        for (World* other : worlds)
            if (other) other->client->ui->root->hide();
        w = new World(workload);
        pelch::bench::teardowns().push_back([made = w] { delete made; });
    }
    if (!w->view()->isVisible()) {
        w->client->ui->root->show();
        QElapsedTimer t;
        t.start();
        while (!w->view()->isVisible() && t.elapsed() < 2000) QCoreApplication::processEvents();
    }
    return *w;
}

// Paints what the event loop would paint next: the parts of the window marked for painting since the
// last paint (after a redraw that only moved the view, the part that came into sight).
void paint_pending() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// Times the redraw that follows each `change` (made outside the timing); with the argument 1 the view
// is also painted at once, as the event loop would paint it.
void time_redraws(benchmark::State& state, const std::function<void(World&)>& change,
                  Workload workload = Workload::mixed) {
    World& w = world(workload);
    const bool paint = state.range(0) != 0;
    w.client->_do_refresh_messages();
    paint_pending();
    for (auto _ : state) {
        state.PauseTiming();
        change(w);
        state.ResumeTiming();
        w.client->_do_refresh_messages();
        if (paint) paint_pending();
    }
    state.counters["messages"] = double(w.view()->user_ids.size());
}

void without_and_with_paint(benchmark::internal::Benchmark* b) {
    b->ArgName("paint")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
}

void BM_RedrawFull(benchmark::State& state) {
    time_redraws(state, [](World& w) { w.touch_document(); });
}
BENCHMARK(BM_RedrawFull)->Apply(without_and_with_paint);

void BM_RedrawOneNewMessage(benchmark::State& state) {
    time_redraws(state, [](World& w) { w.add_next(); });
}
BENCHMARK(BM_RedrawOneNewMessage)->Apply(without_and_with_paint);

// Someone reacts to a message in the middle of the view, and takes it back the next time.
void BM_RedrawReactionInTheMiddle(benchmark::State& state) {
    bool add = true;
    time_redraws(state, [&add](World& w) {
        ChannelTimeline& t = w.client->timeline;
        const QString id = w.client->messages().at(t.size() - kRecords / 2).msg_id;
        if (add)
            t.react(id, "EPARTY", "UME");
        else
            t.unreact(id, "EPARTY", "UME");
        add = !add;
    });
}
BENCHMARK(BM_RedrawReactionInTheMiddle)->Apply(without_and_with_paint);

// The reference's workload. No repetition count of their own: the comparison script sets it.
// PELCH_BENCH_ITERATIONS fixes the number of redraws, for counting instructions under callgrind.
void reference_cases(benchmark::internal::Benchmark* b) {
    b->ArgName("paint")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (const int n = qEnvironmentVariableIntValue("PELCH_BENCH_ITERATIONS"); n > 0) b->Iterations(n);
}

void BM_ReferenceFull(benchmark::State& state) {
    time_redraws(
        state, [](World& w) { w.touch_document(); }, Workload::reference);
}
BENCHMARK(BM_ReferenceFull)->Apply(reference_cases);

void BM_ReferenceOneNewMessage(benchmark::State& state) {
    time_redraws(
        state, [](World& w) { w.add_next(); }, Workload::reference);
}
BENCHMARK(BM_ReferenceOneNewMessage)->Apply(reference_cases);

void BM_ChannelSwitchReferenceWorkload(benchmark::State& state) {
    time_redraws(
        state, [](World& w) { w.switch_channel(); }, Workload::reference);
}
BENCHMARK(BM_ChannelSwitchReferenceWorkload)->Apply(reference_cases);

}  // namespace

PELCH_BENCHMARK_MAIN()
