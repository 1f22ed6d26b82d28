// Paging through a channel's history in a shown main window.
//
// Older page held back: the devserver answers the older-messages request 2 s late; a 1 ms repeating
// timer on the UI thread measures how late each of its shots comes while the page is on its way (p50,
// p99, max of the lateness).
//
// Store page: a page of 50 older messages from the local store put in front of the 200 held ones and
// redrawn (the top message stays in place, so nothing in sight needs painting), timed from the request
// to the end of the redraw; with scroll:1 the view then goes a screen up into the page, which is laid
// out and painted within the timing.
//
// Wheel through the store: from the newest to the oldest of 2,000 stored messages, one wheel step every
// 1/60 s; each step (the wheel event, any page from the store it asks for, and the paint) is timed on the
// UI thread (p50, p99, max).

#include "../tests/support/window_access.h"
#include "bench_main.h"
#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "dev_server.h"
#include "paint_counter.h"
#include "store/history_store.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace pelch;

namespace {

constexpr int kStored = store::HistoryStore::kMessagesPerChannel;
constexpr int kHeld = 200;  // what a channel shows from the store when it opens
constexpr auto kStepGap = std::chrono::microseconds(16667);  // 60 wheel steps a second

const QStringList kTexts{
    "Has anyone tried the new build? https://example.org/builds/1234, works for me",
    "plain words for a while, nothing special in this one at all",
    QString::fromUtf8("hey look \U0001F600 over there \U0001F389"),
    "a longer message that goes on and on so that it has to wrap at least once in a window of "
    "ordinary width, with a link https://docs.example.org/page?x=1&y=2 in the middle of it",
};

QString stored_id(int i) {
    return QStringLiteral("M%1").arg(i, 6, 10, QChar('0'));
}

MessageEntry stored_message(int i) {
    MessageEntry e;
    MessageRecord& m = e.record;
    m.msg_id = stored_id(i);
    m.user_id = i % 2 ? "UALICE" : "UBOB";
    m.name = i % 2 ? "Alice (she/her)" : "bob";
    m.content = kTexts[i % kTexts.size()];
    m.date_str = QStringLiteral("%1:%2").arg(10 + i / 60 % 10).arg(i % 60, 2, 10, QChar('0'));
    if (i % 4 == 1)
        m.reply_text = QString::fromUtf8("\n  \u21b3 [bob] Hi all! Has anyone tried the new build?");
    if (i % 3 == 0) m.reactions.insert(QString::fromUtf8("\U0001F44D"), {"UALICE", "UME"});
    if (i % 10 == 5)
        e.attachments.append(AttachmentInfo{QJsonObject{{"_id", "ATTDOC"}, {"filename", "notes.pdf"}}});
    return e;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void report(benchmark::State& state, const std::vector<double>& samples, const char* what) {
    state.counters[std::string(what) + "_p50_ms"] = percentile(samples, 0.50);
    state.counters[std::string(what) + "_p99_ms"] = percentile(samples, 0.99);
    state.counters[std::string(what) + "_max_ms"] = percentile(samples, 1.0);
    state.counters["samples"] = double(samples.size());
}

// A signed-in client whose window is shown, its callbacks wired as in the program, showing channel
// C1 of server S1.
class World {
public:
    explicit World(bool with_store) {
        qputenv("HOME", home_.path().toUtf8());
        make_dirs(avatar_dir(), true);
        client = std::make_unique<PelchClient>();
        client->session_user_id = "UBENCH";
        if (with_store) {
            client->_open_history_store();
            for (int i = 0; i < kStored; ++i) client->history_store->append("C1", stored_message(i), i > 0);
            client->history_store->sync(60000);
        }
        // S1 and C1 become current.
        client->_on_ready(QJsonObject{
            {"servers", QJsonArray{QJsonObject{{"_id", "S1"}, {"name", "S1"}}}},
            {"channels",
             QJsonArray{QJsonObject{
                 {"_id", "C1"}, {"name", "C1"}, {"channel_type", "TextChannel"}, {"server", "S1"}}}}});
        client->ui = std::make_unique<PelchUI>(client->window_callbacks());
        test::widgets(client->ui).root->resize(1000, 700);
        test::widgets(client->ui).root->show();
        test::widgets(client->ui).msg_text->viewport()->installEventFilter(&paints_);
        QElapsedTimer t;
        t.start();
        while (!view()->isVisible() && t.elapsed() < 2000) QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    MessageView* view() const { return test::widgets(client->ui).msg_text; }
    int paints() const { return paints_.paints; }

    // The channel chosen again: its newest stored messages, drawn, the view at the bottom.
    void reopen() {
        const ChannelRef ref{"C1", client->timeline.restart("C1")};
        client->directory.select(ref);
        client->_history_start.reset();
        client->_show_stored_history(ref);
        client->_do_refresh_messages();
        view()->scroll_to_end();
        QCoreApplication::processEvents();
    }

    std::unique_ptr<PelchClient> client;

private:
    QTemporaryDir home_;
    bench::PaintCounter paints_;
};

World& stored_world() {
    static World* w = [] {
        auto* made = new World(true);
        pelch::bench::teardowns().push_back([made] { delete made; });
        return made;
    }();
    return *w;
}

void paint_pending() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// --- Older page held back by the service --------------------------------------------------------------

void BM_EventLoopWhileOlderPageWaits(benchmark::State& state) {
    const int delay_ms = int(state.range(0));
    dev::Options options;
    options.cert_dir = dev::default_cert_dir();
    dev::DevServer server(options);
    if (!server.start()) {
        state.SkipWithError("the devserver did not start");
        return;
    }
    set_endpoints_for_testing(server.endpoints());
    server.delay_answers("GET", "/api/channels/[^/]+/messages", delay_ms);
    World w(false);
    w.client->session_token = dev::kDemoToken;
    std::vector<double> late;
    for (auto _ : state) {
        state.PauseTiming();
        const quint64 g = w.client->timeline.restart(dev::kGeneralChannelId);
        w.client->directory.select({dev::kGeneralChannelId, g});
        const QList<QJsonObject> history = server.channel_messages(dev::kGeneralChannelId);
        for (qsizetype i = history.size() - 50; i < history.size(); ++i)
            w.client->timeline.append(g, w.client->convert_message(history[i], "10:00"));
        w.client->_do_refresh_messages();
        QCoreApplication::processEvents();
        state.ResumeTiming();

        w.client->load_older_messages();
        if (!w.client->_loading_older) state.SkipWithError("no page was asked for");
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        auto last = std::chrono::steady_clock::now();
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const auto now = std::chrono::steady_clock::now();
            const std::chrono::duration<double, std::milli> gap = now - last;
            last = now;
            if (w.client->_loading_older) late.push_back(std::max(0.0, gap.count() - 1.0));
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!w.client->_loading_older) loop.quit();
        });
        last = std::chrono::steady_clock::now();
        tick.start();
        poll.start(5);
        loop.exec();
        tick.stop();
        state.PauseTiming();
        if (w.client->timeline.size() != 60) state.SkipWithError("the page did not arrive");
        net::RequestRunner::wait_idle();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    report(state, late, "late");
    w.client.reset();
}
BENCHMARK(BM_EventLoopWhileOlderPageWaits)
    ->ArgName("delay_ms")
    ->Arg(2000)
    ->Iterations(1)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- A page from the store ----------------------------------------------------------------------------

void BM_StorePageDrawn(benchmark::State& state) {
    // scroll:1 also brings the page into sight: a screen up, laid out and painted.
    const bool scroll_into = state.range(0) != 0;
    World& w = stored_world();
    int painted = 0, steps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.reopen();
        w.view()->scroll_to_start();
        QCoreApplication::processEvents();
        const int paints = w.paints();
        state.ResumeTiming();

        w.client->load_older_messages();
        if (scroll_into) w.view()->scroll_by(-w.view()->viewport()->height());
        paint_pending();

        state.PauseTiming();
        ++steps;
        if (w.paints() > paints) ++painted;
        if (w.client->timeline.size() != kHeld + PelchClient::kStoredPageSize || w.client->_loading_older)
            state.SkipWithError("the page did not come from the store");
        state.ResumeTiming();
    }
    state.counters["painted"] = steps ? double(painted) / steps : 0;
}
BENCHMARK(BM_StorePageDrawn)
    ->ArgName("scroll")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(3);

// --- Wheel from the newest to the oldest stored message ------------------------------------------------

void BM_WheelThroughStore(benchmark::State& state) {
    World& w = stored_world();
    std::vector<double> steps;
    for (auto _ : state) {
        state.PauseTiming();
        w.reopen();
        state.ResumeTiming();
        QWidget* vp = w.view()->viewport();
        const QPoint at(vp->width() / 2, vp->height() / 2);
        auto next = std::chrono::steady_clock::now();
        QElapsedTimer limit;
        limit.start();
        while (!(w.client->timeline.oldest_id() == stored_id(0) && w.view()->at_top()) &&
               limit.elapsed() < 120000) {
            next += kStepGap;
            // Between steps the event loop runs as it would: timers, posted work.
            while (std::chrono::steady_clock::now() < next) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const auto start = std::chrono::steady_clock::now();
            QWheelEvent turn(at, vp->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
            QApplication::sendEvent(vp, &turn);
            paint_pending();
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            steps.push_back(took.count());
            // The store's first message is the channel's first here: nothing older is asked of a service.
            if (w.client->timeline.oldest_id() == stored_id(0))
                w.client->_history_start =
                    PelchClient::HistoryStart{w.client->current_ref(), w.client->timeline.oldest_id()};
        }
        if (w.client->timeline.oldest_id() != stored_id(0))
            state.SkipWithError("the oldest stored message was not reached");
    }
    report(state, steps, "step");
    state.counters["held"] = double(w.client->timeline.size());
}
BENCHMARK(BM_WheelThroughStore)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

PELCH_BENCHMARK_MAIN()
