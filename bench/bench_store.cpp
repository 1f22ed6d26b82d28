// The local history store in a shown main window.
//
// Opening a channel with 2,000 stored messages: from the selection to the end of the first redraw with
// its stored history (the store's read, the list and the redraw of the newest 200), beside the redraw
// of the same 200 messages alone and the store's read alone. The redraw merge delay (30 ms of an idle
// event loop) is left out of all three: the selection's redraw is run at once.
//
// Live messages: 10,000 messages arriving at 1,000 per second through the live handler, with and
// without the store; a probe thread measures how long the UI thread's event loop takes to run a posted
// call (p50, p99, max), and the database's size after trimming is reported.

#include "../tests/support/window_access.h"
#include "bench_main.h"
#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "core/ui_thread.h"
#include "store/history_store.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace pelch;

namespace {

constexpr int kStored = store::HistoryStore::kMessagesPerChannel;
constexpr int kDrawn = 200;

const QStringList kTexts{
    "Has anyone tried the new build? https://example.org/builds/1234, works for me",
    "plain words for a while, nothing special in this one at all",
    QString::fromUtf8("hey look \U0001F600 over there \U0001F389"),
    "a longer message that goes on and on so that it has to wrap at least once in a window of "
    "ordinary width, with a link https://docs.example.org/page?x=1&y=2 in the middle of it",
};

MessageEntry stored_message(const QString& channel, int i) {
    MessageEntry e;
    MessageRecord& m = e.record;
    m.msg_id = QStringLiteral("%1-%2").arg(channel).arg(i, 6, 10, QChar('0'));
    m.user_id = i % 2 ? "UALICE" : "UBOB";
    m.name = i % 2 ? "Alice (she/her)" : "bob";
    m.content = channel + ": " + kTexts[i % kTexts.size()];
    m.date_str = QStringLiteral("%1:%2").arg(10 + i / 60 % 10).arg(i % 60, 2, 10, QChar('0'));
    if (i % 4 == 1)
        m.reply_text = QString::fromUtf8("\n  \u21b3 [bob] Hi all! Has anyone tried the new build?");
    if (i % 3 == 0) m.reactions.insert(QString::fromUtf8("\U0001F44D"), {"UALICE", "UME"});
    if (i % 10 == 5)
        e.attachments.append(AttachmentInfo{QJsonObject{{"_id", "ATTDOC"}, {"filename", "notes.pdf"}}});
    return e;
}

QJsonObject channel_object(const QString& id) {
    return {{"_id", id}, {"name", id}, {"channel_type", "TextChannel"}, {"server", "S1"}};
}

// A signed-in client with its window shown and a server of two channels.
class World {
public:
    explicit World(bool with_store) {
        qputenv("HOME", home_.path().toUtf8());
        make_dirs(avatar_dir(), true);
        client = std::make_unique<PelchClient>();
        client->session_user_id = "UBENCH";  // no token: nothing is asked of a service
        if (with_store) client->_open_history_store();
        // S1 and its first channel become current.
        client->_on_ready(QJsonObject{{"servers", QJsonArray{QJsonObject{{"_id", "S1"}, {"name", "S1"}}}},
                                      {"channels", QJsonArray{channel_object("C1"), channel_object("C2")}}});
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        test::widgets(client->ui).root->resize(1000, 700);
        test::widgets(client->ui).root->show();
        QElapsedTimer t;
        t.start();
        while (!test::widgets(client->ui).msg_text->isVisible() && t.elapsed() < 2000)
            QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QString db_path() const { return store::HistoryStore::path_for_user("UBENCH"); }
    qint64 db_bytes() const {
        qint64 n = 0;
        for (const char* suffix : {"", "-wal", "-shm"}) n += QFileInfo(db_path() + suffix).size();
        return n;
    }

    std::unique_ptr<PelchClient> client;

private:
    QTemporaryDir home_;
};

// Two channels of 2,000 stored messages each; selections alternate, so every redraw is a full one.
World& opening_world() {
    static World* w = [] {
        auto* made = new World(true);
        for (const QString channel : {"C1", "C2"})
            for (int i = 0; i < kStored; ++i)
                made->client->history_store->append(channel, stored_message(channel, i), i > 0);
        made->client->history_store->sync(60000);
        pelch::bench::teardowns().push_back([made] { delete made; });
        return made;
    }();
    return *w;
}

void settle() {
    // The merged redraw that the selection asked for is already done; let its timer go by unnoticed.
    QCoreApplication::processEvents();
}

void BM_SelectStoredChannel(benchmark::State& state) {
    World& w = opening_world();
    int row = 0;
    for (auto _ : state) {
        w.client->select_channel(row);
        w.client->_do_refresh_messages();
        state.PauseTiming();
        if (w.client->timeline.size() != kDrawn) state.SkipWithError("the stored history was not shown");
        row = 1 - row;
        settle();
        state.ResumeTiming();
    }
    state.counters["drawn"] = double(test::widgets(w.client->ui).msg_text->count());
}
BENCHMARK(BM_SelectStoredChannel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_RedrawAlone(benchmark::State& state) {
    World& w = opening_world();
    QList<MessageEntry> entries[2];
    for (int c = 0; c < 2; ++c) {
        const QString channel = c ? "C2" : "C1";
        for (int i = kStored - kDrawn; i < kStored; ++i) {
            entries[c].append(stored_message(channel, i));
        }
    }
    int c = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const quint64 g = w.client->timeline.restart();
        w.client->timeline.show_stored(g, entries[c]);
        c = 1 - c;
        state.ResumeTiming();
        w.client->_do_refresh_messages();
    }
}
BENCHMARK(BM_RedrawAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_StoreReadNewest200(benchmark::State& state) {
    World& w = opening_world();
    int c = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.client->history_store->newest(c ? "C2" : "C1", kDrawn));
        c = 1 - c;
    }
}
BENCHMARK(BM_StoreReadNewest200)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// --- Live messages ---------------------------------------------------------------------------------

constexpr int kLiveMessages = 10000;
constexpr auto kLiveGap = std::chrono::microseconds(1000);  // 1,000 per second
constexpr auto kProbeGap = std::chrono::microseconds(2000);

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void BM_LiveMessages(benchmark::State& state) {
    const bool with_store = state.range(0) != 0;
    for (auto _ : state) {
        World w(with_store);
        w.client->directory.select({"C1", w.client->timeline.restart("C1")});
        std::atomic<bool> done{false};
        std::mutex samples_mutex;
        std::vector<double> samples;

        // The connection thread's part: the live handler, one message a millisecond.
        std::thread feeder([&] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < kLiveMessages; ++i) {
                next += kLiveGap;
                std::this_thread::sleep_until(next);
                w.client->_on_message(QJsonObject{{"_id", QStringLiteral("L%1").arg(i, 6, 10, QChar('0'))},
                                                  {"channel", "C1"},
                                                  {"author", i % 2 ? "UALICE" : "UBOB"},
                                                  {"content", kTexts[i % kTexts.size()]}});
            }
            done = true;
        });
        // How long a call posted to the UI thread waits for its turn.
        std::thread probe([&] {
            while (!done) {
                const auto posted = std::chrono::steady_clock::now();
                post_to_ui([posted, &samples_mutex, &samples] {
                    const std::chrono::duration<double, std::milli> waited =
                        std::chrono::steady_clock::now() - posted;
                    std::lock_guard lock(samples_mutex);
                    samples.push_back(waited.count());
                });
                std::this_thread::sleep_for(kProbeGap);
            }
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done) loop.quit();
        });
        poll.start(10);
        loop.exec();
        feeder.join();
        probe.join();
        QCoreApplication::processEvents();

        std::lock_guard lock(samples_mutex);
        state.counters["p50_ms"] = percentile(samples, 0.50);
        state.counters["p99_ms"] = percentile(samples, 0.99);
        state.counters["max_ms"] = percentile(samples, 1.0);
        if (with_store) {
            w.client->history_store->sync(60000);
            state.counters["stored"] = double(w.client->history_store->newest("C1", kLiveMessages).size());
            state.counters["db_kib"] = double(w.db_bytes()) / 1024;
        }
    }
}
// Without and with the store, twice each in turn: other load on the machine shows as a difference
// between the two rounds of one kind.
BENCHMARK(BM_LiveMessages)
    ->ArgName("store")
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

PELCH_BENCHMARK_MAIN()
