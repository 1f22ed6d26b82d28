// The event path without the redraw.
//  - Ready of a large account (5,000 users, 200 servers, 1,000 channels, 300 emoji): from the frame's
//    text to the server and channel lists of a shown main window being filled.
//  - "Message" frames for the current channel through the listener's work (handle_event_frames: decode,
//    find the handler by type), the handler (conversion, user cache, timeline, history store queue) and
//    the hand-off to the UI thread (one per read), with the handed-off callbacks run there. A connection
//    thread of its own feeds the frames while the benchmark's thread is the UI thread; the client has no
//    window, so nothing is redrawn.

#include "../tests/support/window_access.h"
#include "bench_main.h"
#include "client/pelch_client.h"
#include "core/ui_thread.h"
#include "net/pelch_ws.h"
#include "store/history_store.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

using namespace pelch;

namespace {

QString id(char kind, int n) {
    return QStringLiteral("%1%2").arg(QChar(kind)).arg(n, 5, 10, QChar('0'));
}

QJsonObject user_object(int n) {
    return QJsonObject{
        {"_id", id('U', n)},
        {"username", QStringLiteral("user%1").arg(n)},
        {"discriminator", QStringLiteral("%1").arg(n % 10000, 4, 10, QChar('0'))},
        {"display_name", n % 3 ? QJsonValue(QStringLiteral("User Number %1").arg(n)) : QJsonValue()},
        {"avatar", QJsonObject{{"_id", QStringLiteral("AV%1").arg(n)},
                               {"tag", "avatars"},
                               {"filename", "avatar.png"},
                               {"content_type", "image/png"},
                               {"size", 20480}}},
        {"relationship", n == 0 ? "User" : (n % 4 ? "None" : "Friend")},
        {"online", n % 2 == 0}};
}

// 5,000 users (the first is the signed-in one), 200 servers with four text channels each, 200
// direct messages, 300 emoji.
QByteArray large_ready() {
    QJsonArray users, servers, channels, emojis;
    for (int n = 0; n < 5000; ++n) users.append(user_object(n));
    for (int s = 0; s < 200; ++s) {
        QJsonArray ids;
        for (int c = 0; c < 4; ++c) {
            const int n = s * 4 + c;
            ids.append(id('C', n));
            channels.append(QJsonObject{{"_id", id('C', n)},
                                        {"channel_type", c == 3 ? "VoiceChannel" : "TextChannel"},
                                        {"server", id('S', s)},
                                        {"name", QStringLiteral("channel-%1").arg(n)},
                                        {"description", "what this channel is for, in a few words"},
                                        {"last_message_id", id('M', n)}});
        }
        servers.append(QJsonObject{{"_id", id('S', s)},
                                   {"owner", id('U', s + 1)},
                                   {"name", QStringLiteral("Server %1").arg(s)},
                                   {"channels", ids},
                                   {"default_permissions", 4000000}});
    }
    for (int d = 0; d < 200; ++d)
        channels.append(QJsonObject{{"_id", id('D', d)},
                                    {"channel_type", "DirectMessage"},
                                    {"active", true},
                                    {"recipients", QJsonArray{id('U', 0), id('U', d + 1)}}});
    for (int e = 0; e < 300; ++e)
        emojis.append(QJsonObject{{"_id", id('E', e)},
                                  {"parent", QJsonObject{{"type", "Server"}, {"id", id('S', e % 200)}}},
                                  {"creator_id", id('U', e + 1)},
                                  {"name", QStringLiteral("emoji%1").arg(e)}});
    const QJsonObject ready{{"type", "Ready"},
                            {"users", users},
                            {"servers", servers},
                            {"channels", channels},
                            {"emojis", emojis}};
    return QJsonDocument(ready).toJson(QJsonDocument::Compact);
}

// The signed-in user and the channel C00000, current in the server S00000: its messages go into the
// timeline, and through it to the history store when there is one.
void sign_in(PelchClient& client) {
    client._on_ready(QJsonObject{
        {"users", QJsonArray{user_object(0)}},
        {"channels", QJsonArray{QJsonObject{
                         {"_id", id('C', 0)}, {"channel_type", "TextChannel"}, {"name", "channel-0"}}}}});
    client.directory.select({id('C', 0), client.timeline.restart(id('C', 0))}, id('S', 0));
}

// The listener's own work for one frame: decode, find the handler by type, call it. Its log lines
// (an unknown type, a parse error) are counted: any would make the figure meaningless.
std::atomic<int> unexpected_log_lines{0};

void dispatch(const PelchWS::Handlers& handlers, const QByteArray& frame) {
    static const std::function<void(const QString&)> log = [](const QString&) { ++unexpected_log_lines; };
    handle_event_frame(frame, handlers, log);
}

// Runs the UI thread's events until everything posted before this call has run.
void drain_ui() {
    bool done = false;
    post_to_ui([&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Argument: 0 = the steady case, one client for every Ready (as after a reconnect: the users are
// known already); 1 = the first Ready of a session, a new client with an empty user directory each time
// (made outside the timing).
void BM_ReadyLargeAccount(benchmark::State& state) {
    const bool first_of_session = state.range(0) != 0;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QByteArray frame = large_ready();
    std::unique_ptr<PelchClient> client;
    // The first Ready chose the selection (the later ones keep it), so no run starts the
    // newest-messages request of a newly chosen channel.
    const auto make_client = [&client] {
        if (client) client->ui.reset();
        client = std::make_unique<PelchClient>();
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        test::widgets(client->ui).root->resize(1000, 700);
        test::widgets(client->ui).root->show();
        QCoreApplication::processEvents();
        client->directory.select({id('C', 0), client->timeline.generation()}, id('S', 0));
    };
    make_client();
    const PelchWS::Handlers handlers{{"Ready", [&client](const json::Node& d) { client->_on_ready(d); }}};
    for (auto _ : state) {
        if (first_of_session) {
            state.PauseTiming();
            make_client();
            state.ResumeTiming();
        }
        dispatch(handlers, frame);
        drain_ui();  // refresh_ui fills the lists
    }
    if (test::widgets(client->ui).server_listbox->count() != 200)
        state.SkipWithError("the server list was not filled");
    if (unexpected_log_lines) state.SkipWithError("the listener logged a failure");
    state.counters["frame_MB"] = double(frame.size()) / 1e6;
    state.counters["channel_rows"] = test::widgets(client->ui).channel_listbox->count();
    client->ui.reset();
}
// Repetitions come from --benchmark_repetitions (scripts/bench.sh).
BENCHMARK(BM_ReadyLargeAccount)
    ->ArgName("first_of_session")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// "Message" frames for the current channel: a mix of plain text, a mention of the user, a link and
// a custom emoji, reactions, an attachment, and every tenth a reply whose preview is cached.
std::vector<QByteArray> message_frames(int count) {
    std::vector<QByteArray> frames;
    frames.reserve(count);
    static const char* const texts[] = {
        "plain words for a while, nothing special in this one at all",
        "hey <@U00000>, the build in <#C00000> is up: https://example.org/b/42 :E00007:",
        "a longer message that goes on and on so that it has to wrap at least once in a window of "
        "ordinary width, with a link https://docs.example.org/page?x=1&y=2 in the middle of it",
        "short",
    };
    for (int i = 0; i < count; ++i) {
        const int author = 1 + i % 50;
        QJsonObject msg{{"type", "Message"},
                        {"_id", QStringLiteral("M%1").arg(i, 8, 10, QChar('0'))},
                        {"nonce", QStringLiteral("N%1").arg(i)},
                        {"channel", id('C', 0)},
                        {"author", id('U', author)},
                        {"content", texts[i % 4]},
                        {"user", user_object(author)}};
        if (i % 4 == 1) msg.insert("mentions", QJsonArray{id('U', 0)});
        if (i % 3 == 0)
            msg.insert("reactions",
                       QJsonArray{QJsonObject{{"emoji_id", QString::fromUtf8("\U0001F44D")},
                                              {"users", QJsonArray{QJsonObject{{"_id", id('U', 2)}},
                                                                   QJsonObject{{"_id", id('U', 3)}}}}}});
        if (i % 5 == 2)
            msg.insert("attachments", QJsonArray{QJsonObject{{"_id", QStringLiteral("ATT%1").arg(i)},
                                                             {"tag", "attachments"},
                                                             {"filename", "sunset.png"},
                                                             {"content_type", "image/png"},
                                                             {"size", 48213}}});
        if (i % 10 == 9) msg.insert("replies", QJsonArray{"MREPLIED"});
        frames.push_back(QJsonDocument(msg).toJson(QJsonDocument::Compact));
    }
    return frames;
}

// The connection thread hands the frames over as the socket gives them: in reads of `frames_per_read`
// frames (handle_event_frames, one hand-off to the UI thread per read). With `with_store`, the client
// has its history store, which every message is queued to; the store's own thread writes them, and its
// backlog is waited for between iterations, outside the timing (counter store_sync_ms).
void BM_MessageEventPath(benchmark::State& state) {
    constexpr int kBatch = 20000;
    const int frames_per_read = int(state.range(0));
    const bool with_store = state.range(1) != 0;
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    PelchClient client;
    sign_in(client);
    if (with_store) {
        client.session_user_id = id('U', 0);
        client._open_history_store();
    }
    client.timeline.put_reply_preview("MREPLIED", {"User Number 1", "the message that is being answered"});
    const std::vector<QByteArray> frames = message_frames(kBatch);
    std::vector<std::vector<QByteArray>> reads;
    for (size_t i = 0; i < frames.size(); i += size_t(frames_per_read))
        reads.emplace_back(frames.begin() + long(i),
                           frames.begin() + long(std::min(frames.size(), i + size_t(frames_per_read))));
    const PelchWS::Handlers handlers{
        {"Ready", [&client](const json::Node& d) { client._on_ready(d); }},
        {"Message", [&client](const json::Node& d) { client._on_message(d); }},
        {"MessageDelete", [&client](const json::Node& d) { client._on_message_delete(d); }},
    };
    const std::function<void(const QString&)> log = [](const QString&) { ++unexpected_log_lines; };
    double connection_cpu_s = 0;
    double store_sync_s = 0;
    for (auto _ : state) {
        // The UI thread waits in its event loop as the program's does; the connection thread's last
        // hand-off ends it, after every earlier one has run.
        QEventLoop loop;
        std::thread connection([&] {
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            for (const std::vector<QByteArray>& read : reads) handle_event_frames(read, handlers, log);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            connection_cpu_s += double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) / 1e9;
            post_to_ui([&loop] { loop.quit(); });
        });
        loop.exec();
        connection.join();
        if (with_store) {
            state.PauseTiming();
            QElapsedTimer waited;
            waited.start();
            if (!client.history_store->sync(60000)) state.SkipWithError("the store did not catch up");
            store_sync_s += double(waited.nsecsElapsed()) / 1e9;
            state.ResumeTiming();
        }
    }
    // Load-independent: what the connection thread itself spent per frame.
    state.counters["conn_cpu_us_per_frame"] = connection_cpu_s * 1e6 / (double(state.iterations()) * kBatch);
    state.counters["store_sync_ms"] = store_sync_s * 1e3 / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
    if (client.timeline.size() != 500) state.SkipWithError("the timeline does not hold the newest 500");
    if (with_store && !client.history_store->enabled()) state.SkipWithError("the store turned itself off");
    if (with_store && client.history_store->newest(id('C', 0), 1).isEmpty())
        state.SkipWithError("nothing reached the store");
    if (unexpected_log_lines) state.SkipWithError("the listener logged a failure");
}
// Arguments: frames per read, history store (1) or none (0).
BENCHMARK(BM_MessageEventPath)
    ->ArgNames({"per_read", "store"})
    ->Args({16, 1})
    ->Args({1, 1})
    ->Args({16, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// Its parts, one at a time on this thread: decoding a frame, and the handler with its hand-offs
// (run outside the timing).
void BM_MessageFrameDecode(benchmark::State& state) {
    const std::vector<QByteArray> frames = message_frames(1000);
    size_t i = 0;
    for (auto _ : state) {
        const json::Document doc(frames[i++ % frames.size()]);
        benchmark::DoNotOptimize(doc.root().members().size());
    }
}
BENCHMARK(BM_MessageFrameDecode)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MessageHandler(benchmark::State& state) {
    PelchClient client;
    sign_in(client);
    client.timeline.put_reply_preview("MREPLIED", {"User Number 1", "the message that is being answered"});
    std::vector<json::Document> events;
    for (const QByteArray& f : message_frames(1000)) events.emplace_back(f);
    size_t i = 0;
    for (auto _ : state) {
        client._on_message(events[i++ % events.size()].root());
        if (i % 1000 == 0) {
            state.PauseTiming();
            drain_ui();
            state.ResumeTiming();
        }
    }
    drain_ui();
}
BENCHMARK(BM_MessageHandler)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

PELCH_BENCHMARK_MAIN()
