// The event path without the redraw.
//  - Ready of a large account (5,000 users, 200 servers, 1,000 channels, 300 emoji): from the frame's
//    text to the server and channel lists of a shown main window being filled.
//  - Ready of ten times that account (50,000 users, 2,000 servers, 10,000 channels, 3,000 emoji), a
//    refresh of the lists with its server of 1,000 channels current, the mention query over its users,
//    and the resident memory of a process holding it.
//  - "Message" frames for the current channel through the listener's work (handle_event_frames: decode,
//    find the handler by type), the handler (conversion, user cache, timeline, history store queue) and
//    the hand-off to the UI thread (one per read), with the handed-off callbacks run there. A connection
//    thread of its own feeds the frames while the benchmark's thread is the UI thread; the client has no
//    window, so nothing is redrawn.
// `bench_events --write-inputs DIR` writes the Ready texts and the frames for the reference program.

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
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <malloc.h>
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

// The size of an account: users (the first is the signed-in one), servers with four text channels each
// (a voice channel among them), direct messages, emoji; and the channels of the first server, which
// is current (more than four: a server with a long channel list).
struct Account {
    int users, servers, dms, emoji, first_server_channels;
};
constexpr Account kLarge{5000, 200, 200, 300, 4};
// Ten times that: 2,000 servers holding 1,000 + 1,999 x 4 channels, and direct messages up to 10,000
// channels in all.
constexpr Account kHuge{50000, 2000, 10000 - 1000 - 1999 * 4, 3000, 1000};

QByteArray account_ready(const Account& a) {
    QJsonArray users, servers, channels, emojis;
    for (int n = 0; n < a.users; ++n) users.append(user_object(n));
    int n = 0;
    for (int s = 0; s < a.servers; ++s) {
        QJsonArray ids;
        const int count = s == 0 ? a.first_server_channels : 4;
        for (int c = 0; c < count; ++c, ++n) {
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
    for (int d = 0; d < a.dms; ++d)
        channels.append(QJsonObject{{"_id", id('D', d)},
                                    {"channel_type", "DirectMessage"},
                                    {"active", true},
                                    {"recipients", QJsonArray{id('U', 0), id('U', d + 1)}}});
    for (int e = 0; e < a.emoji; ++e)
        emojis.append(QJsonObject{{"_id", id('E', e)},
                                  {"parent", QJsonObject{{"type", "Server"}, {"id", id('S', e % a.servers)}}},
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

// A client with a shown main window, whose selection the first Ready chose (the later ones keep it),
// so that no run starts the newest-messages request of a newly chosen channel.
std::unique_ptr<PelchClient> windowed_client() {
    auto client = std::make_unique<PelchClient>();
    client->ui = std::make_unique<PelchUI>(UiCallbacks{});
    test::widgets(client->ui).root->resize(1000, 700);
    test::widgets(client->ui).root->show();
    QCoreApplication::processEvents();
    client->directory.select({id('C', 0), client->timeline.generation()}, id('S', 0));
    return client;
}

// From the Ready frame's text to the lists of the shown window filled. `first_of_session`: a new
// client with an empty user directory each time (made outside the timing); otherwise the steady case,
// one client for every Ready (as after a reconnect: the users are known already).
void ready_case(benchmark::State& state, const Account& account, bool first_of_session) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QByteArray frame = account_ready(account);
    std::unique_ptr<PelchClient> client = windowed_client();
    const PelchWS::Handlers handlers{{"Ready", [&client](const json::Node& d) { client->_on_ready(d); }}};
    for (auto _ : state) {
        if (first_of_session) {
            state.PauseTiming();
            client->ui.reset();
            client = windowed_client();
            state.ResumeTiming();
        }
        dispatch(handlers, frame);
        drain_ui();  // refresh_ui fills the lists
    }
    if (test::widgets(client->ui).server_listbox->count() != account.servers)
        state.SkipWithError("the server list was not filled");
    if (unexpected_log_lines) state.SkipWithError("the listener logged a failure");
    state.counters["frame_MB"] = double(frame.size()) / 1e6;
    state.counters["channel_rows"] = test::widgets(client->ui).channel_listbox->count();
    client->ui.reset();
}

// Argument: 0 = the steady case; 1 = the first Ready of a session.
void BM_ReadyLargeAccount(benchmark::State& state) {
    ready_case(state, kLarge, state.range(0) != 0);
}
// Repetitions come from --benchmark_repetitions (scripts/bench.sh).
BENCHMARK(BM_ReadyLargeAccount)
    ->ArgName("first_of_session")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

void BM_ReadyHugeAccount(benchmark::State& state) {
    ready_case(state, kHuge, state.range(0) != 0);
}
BENCHMARK(BM_ReadyHugeAccount)
    ->ArgName("first_of_session")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// The ten-times account applied, its first server (1,000 channels) current: the lists refilled
// (refresh_ui) and painted.
void BM_ListRefreshHugeAccount(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    std::unique_ptr<PelchClient> client = windowed_client();
    dispatch({{"Ready", [&client](const json::Node& d) { client->_on_ready(d); }}}, account_ready(kHuge));
    drain_ui();
    for (auto _ : state) {
        client->refresh_ui();
        QCoreApplication::processEvents();  // the paint
    }
    state.counters["server_rows"] = test::widgets(client->ui).server_listbox->count();
    state.counters["channel_rows"] = test::widgets(client->ui).channel_listbox->count();
    if (test::widgets(client->ui).server_listbox->count() != kHuge.servers)
        state.SkipWithError("the server list was not filled");
    client->ui.reset();
}
BENCHMARK(BM_ListRefreshHugeAccount)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// The mention list for what is typed after "@", over the users of the ten-times account. "u" is the
// most a query can match here (every user), "number 12" a few hundred display names, "user4999" three
// account names.
void BM_MentionQueryHugeAccount(benchmark::State& state) {
    static const char* const queries[] = {"u", "number 12", "user4999"};
    const QString query = QString::fromLatin1(queries[state.range(0)]);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    PelchClient client;
    dispatch({{"Ready", [&client](const json::Node& d) { client._on_ready(d); }}}, account_ready(kHuge));
    drain_ui();
    qsizetype shown = 0;
    for (auto _ : state) {
        const QList<MentionCandidate> found = client._on_mention_query(query);
        shown = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["shown"] = double(shown);
    if (shown == 0) state.SkipWithError("the query found nobody");
}
BENCHMARK(BM_MentionQueryHugeAccount)
    ->ArgName("query")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// Resident memory of a process that holds the ten-times account: a shown window, that Ready applied
// and its frame text gone (as the program holds no more once the frame is handled). Run alone
// (--benchmark_filter=MemoryAfterHugeReady) so that no other case's memory is counted.
double rss_mb() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

void BM_MemoryAfterHugeReady(benchmark::State& state) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const double before = rss_mb();
    std::unique_ptr<PelchClient> client;
    for (auto _ : state) {
        if (client) client->ui.reset();
        client = windowed_client();
        {
            const QByteArray frame = account_ready(kHuge);
            // The JSON objects the frame was made from are no part of the program's memory.
            malloc_trim(0);
            dispatch({{"Ready", [&client](const json::Node& d) { client->_on_ready(d); }}}, frame);
        }
        drain_ui();
    }
    state.counters["rss_mb"] = rss_mb();
    state.counters["rss_before_mb"] = before;
    if (test::widgets(client->ui).server_listbox->count() != kHuge.servers)
        state.SkipWithError("the server list was not filled");
    client->ui.reset();
}
BENCHMARK(BM_MemoryAfterHugeReady)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The texts the reference program (bench/tk_event_reference.py) reads, written into DIR: the Ready of
// both accounts and the "Message" frames, one a line.
int write_inputs(const QString& dir) {
    const auto write = [&dir](const char* name, const QByteArray& text) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    QByteArray frames;
    for (const QByteArray& f : message_frames(20000)) frames += f + '\n';
    return write("ready_large.json", account_ready(kLarge)) &&
                   write("ready_huge.json", account_ready(kHuge)) && write("messages.jsonl", frames)
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--write-inputs") == 0)
        return write_inputs(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
