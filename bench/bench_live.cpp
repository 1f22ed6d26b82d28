// The running client against the in-process devserver: its real main window, event connection and
// redraws. Prints "RESULT <name> <value>" lines.
//
//   bench_live memory [SWITCHES]   500 live messages in the current channel (50 custom-emoji images and
//                                  10 inline images among them): resident memory once drawn at the
//                                  bottom; then SWITCHES (100) channel switches, each followed by the
//                                  same 500 records and their redraw: resident memory after the first
//                                  and the last; then a switch to 500 messages with an inline image of
//                                  300 x 300 each (a file of its own), scrolled with the wheel from the
//                                  bottom to the top and back to the bottom: resident memory at its peak
//                                  and once back at the bottom.
//   bench_live flood [SECONDS] [RATE]   the devserver sends RATE (1000) "Message" frames per second to
//                                  the current channel for SECONDS (30): the UI thread's event-loop
//                                  latency (a 10 ms timer probe), the redraws, resident memory once the
//                                  list is at its cap and at the end, whether the list ends with exactly
//                                  the newest 500 in order, and whether the view shows them all in order.
//   bench_live waits [HOLD_MS]     the devserver holds back each answer HOLD_MS (5000): a login, an edit,
//                                  a delete, a reaction, an upload, an attachment download, a profile
//                                  and a search, one after the other: the UI thread's event-loop
//                                  lateness (the same probe) while each is held; then a live message
//                                  replying to an unknown message whose preview is held back 2 x
//                                  HOLD_MS, followed by a plain live message: the time from the plain
//                                  one's push until the view shows it.
//   bench_live huge [ROUNDS]       ROUNDS (5) times three messages pushed into the current channel one
//                                  after the other and drawn: one word of a million characters, an
//                                  author whose display name is a million characters long, and 100,000
//                                  mention tokens: the UI thread's event-loop latency (the same probe)
//                                  from the first push to the last message drawn, and the time from
//                                  each push until the view shows it.
//
// The platform is the one QT_QPA_PLATFORM names (scripts/bench.sh runs it on Xvfb), offscreen otherwise.

#include "../tests/support/window_access.h"
#include "app/login_window.h"
#include "client/pelch_client.h"
#include "core/files.h"
#include "core/log.h"
#include "core/media_cache.h"
#include "core/media_listing.h"
#include "core/settings.h"
#include "core/ui_thread.h"
#include "dev_server.h"
#include "paint_counter.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace pelch;

namespace {

constexpr int kEmoji = 50;
constexpr int kInlineImages = 10;
// Messages of the picture channel, each with an inline image of its own.
constexpr int kPictures = 500;
constexpr int kPictureSide = 300;

// A line of /proc/self/status in MB ("VmRSS", "RssAnon", "RssFile").
double status_mb(const QByteArray& key) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double rss_mb() {
    return status_mb("VmRSS");
}

// The mappings that hold the most resident memory, to standard error: where the figure comes from.
void print_largest_mappings() {
    QFile f("/proc/self/smaps");
    if (!f.open(QIODevice::ReadOnly)) return;
    QHash<QByteArray, double> kb;
    QByteArray name;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 5 && parts[0].contains('-') && !parts[0].endsWith(':')) {
            name = parts.size() >= 6 ? parts[5] : QByteArray("[anonymous]");
        } else if (line.startsWith("Rss:")) {
            kb[name] += parts.value(1).toDouble();
        }
    }
    QList<std::pair<double, QByteArray>> sorted;
    for (auto it = kb.cbegin(); it != kb.cend(); ++it) sorted.append({it.value(), it.key()});
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (qsizetype i = 0; i < std::min<qsizetype>(12, sorted.size()); ++i)
        std::fprintf(stderr, "  %8.1f MB  %s\n", sorted[i].first / 1024, sorted[i].second.constData());
}

void result(const char* name, double value) {
    std::printf("RESULT %s %.3f\n", name, value);
    std::fflush(stdout);
}

// Runs events until `done` holds or `ms` pass; false on time-out.
bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QImage picture(int w, int h, int seed) {
    QImage image(w, h, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 200, 250));
    g.setColorAt(1, QColor::fromHsv(seed * 91 % 360, 180, 120));
    p.fillRect(image.rect(), g);
    p.drawEllipse(QRect(w / 4, h / 4, w / 2, h / 2));
    return image;
}

// The n-th live message: words, a link now and then, custom emoji (all 50 among any 200 in a row),
// reactions, and every twentieth an inline image (all 10 among any 200 in a row).
QJsonObject live_message(int n) {
    QString text = QStringLiteral("message %1: some words of an ordinary chat line").arg(n);
    if (n % 2 == 0)
        text += QStringLiteral(" :EM%1: and :EM%2:").arg(n / 2 % kEmoji).arg((n / 2 + 25) % kEmoji);
    if (n % 3 == 0) text += QStringLiteral(" see https://example.org/p/%1").arg(n);
    QJsonObject msg{
        {"type", "Message"},
        {"_id", QStringLiteral("MLIVE%1").arg(n, 8, 10, QChar('0'))},
        {"channel", dev::kGeneralChannelId},
        {"author", "UALICE"},
        {"content", text},
        {"user", QJsonObject{{"_id", "UALICE"}, {"username", "alice"}, {"display_name", "Alice"}}}};
    if (n % 4 == 0)
        msg.insert("reactions", QJsonArray{QJsonObject{{"emoji_id", QString::fromUtf8("\U0001F44D")},
                                                       {"users", QJsonArray{QJsonObject{{"_id", "UBOB"}}}}}});
    if (n % 20 == 10)
        msg.insert("attachments",
                   QJsonArray{QJsonObject{{"_id", QStringLiteral("IMG%1").arg(n / 20 % kInlineImages)},
                                          {"tag", "attachments"},
                                          {"filename", "photo.png"},
                                          {"content_type", "image/png"}}});
    return msg;
}

// The attachment of the picture channel's message i.
QString picture_id(int i) {
    return QStringLiteral("PIC%1").arg(i, 3, 10, QChar('0'));
}

// One notch of a mouse wheel turned up, over the middle of the messages.
void wheel_up(MessageView* view) {
    QWidget* vp = view->viewport();
    const QPointF pos(vp->width() / 2.0, vp->height() / 2.0);
    QWheelEvent e(pos, vp->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(vp, &e);
}

QByteArray frame(const QJsonObject& msg) {
    return QJsonDocument(msg).toJson(QJsonDocument::Compact);
}

// A free local port (taken and given back at once).
quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class Session {
public:
    ~Session() {
        if (external_) {
            external_->kill();
            external_->waitForFinished(2000);
        }
    }

    // `in_process`: the devserver runs in this process (it can push frames); otherwise the devserver
    // program runs beside it, so that this process holds the client alone.
    bool open(bool in_process) {
        qputenv("HOME", home_.path().toUtf8());
        make_dirs(avatar_dir(), true);
        for (int e = 0; e < kEmoji; ++e)
            picture(64, 64, e).save(avatar_dir() + QStringLiteral("/emoji_EM%1.png").arg(e));
        // Reduced by 3 when drawn, to 334 x 234.
        for (int i = 0; i < kInlineImages; ++i)
            picture(1000, 700, 100 + i).save(avatar_dir() + QStringLiteral("/att_IMG%1.png").arg(i));

        const QString cert_dir = dev::default_cert_dir();
        if (in_process) {
            dev::Options options;
            options.cert_dir = cert_dir;
            server = std::make_unique<dev::DevServer>(options);
            if (!server->start()) return false;
            set_endpoints_for_testing(server->endpoints());
        } else {
            const quint16 port = free_port();
            const quint16 ws_port = free_port();
            external_ = std::make_unique<QProcess>();
            external_->setProgram(QCoreApplication::applicationDirPath() + "/../devserver/pelch_devserver");
            external_->setArguments({"--cert-dir", cert_dir, "--port", QString::number(port), "--ws-port",
                                     QString::number(ws_port)});
            external_->setStandardOutputFile(QProcess::nullDevice());
            external_->start();
            if (!external_->waitForStarted(5000)) return false;
            const bool listening = wait_until(
                [&] {
                    QTcpSocket s;
                    s.connectToHost(QHostAddress::LocalHost, ws_port);
                    return s.waitForConnected(100);
                },
                10000);
            if (!listening) return false;
            const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(port);
            Endpoints e;
            e.web_origin = origin;
            e.api_base = origin + "/api";
            e.post_api_base = origin + "/post";
            e.auth_api_base = origin + "/auth-api";
            e.cdn_base = origin + "/cdn";
            e.ws_url = QStringLiteral("wss://127.0.0.1:%1/events?version=1&format=json").arg(ws_port);
            e.update_base_url = origin + "/updates";
            e.ca_bundle = cert_dir + "/ca.pem";
            set_endpoints_for_testing(e);
        }

        client = std::make_unique<PelchClient>();
        client->session_token = dev::kDemoToken;
        client->start();
        test::widgets(client->ui).root->resize(1000, 700);
        // Connected, Ready applied, and the current channel's newest messages in.
        return wait_until(
            [&] {
                return client->connected && test::widgets(client->ui).server_listbox->count() > 0 &&
                       net::RequestRunner::idle() && client->current_channel() == dev::kGeneralChannelId;
            },
            20000);
    }

    MessageView* view() const { return test::widgets(client->ui).msg_text; }

    // Waits until the view shows what the timeline holds (no redraw pending or under way).
    bool drawn(int ms = 20000) {
        return wait_until(
            [&] {
                const QList<MessageRecord> all = client->messages();
                const qsizetype n = view()->count();
                return !client->_refresh_pending && n > 0 && n == all.size() &&
                       view()->plan(n - 1).msg_id == all.last().msg_id;
            },
            ms);
    }

    // The channel of row `row` becomes current and holds `records` with their attachments, drawn.
    bool show(int row, const QList<MessageRecord>& records,
              const QList<std::pair<QString, QList<AttachmentInfo>>>& files) {
        client->select_channel(row);
        wait_until([] { return net::RequestRunner::idle(); }, 10000);
        const ChannelRef ref = client->current_ref();
        client->timeline.replace_all(ref.generation, records);
        for (const auto& [id, list] : files) client->timeline.put_attachments(ref.generation, id, list);
        for (const MessageRecord& r : records)
            client->timeline.put_reactions(ref.generation, r.msg_id, r.reactions);
        client->refresh_messages();
        return drawn();
    }

    QTemporaryDir home_;
    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<QProcess> external_;
    std::unique_ptr<PelchClient> client;
};

// A channel of 500 messages with a picture of its own each, becomes current (row `row`) and is scrolled
// through with the wheel, a paint after each step, then shown from the bottom again.
int run_pictures(Session& s, int row) {
    for (int i = 0; i < kPictures; ++i)
        picture(kPictureSide, kPictureSide, 200 + i).save(avatar_dir() + "/att_" + picture_id(i) + ".png");
    note_media_written();
    QList<MessageRecord> records;
    QList<std::pair<QString, QList<AttachmentInfo>>> files;
    for (int i = 0; i < kPictures; ++i) {
        MessageRecord r;
        r.msg_id = QStringLiteral("MPIC%1").arg(i, 4, 10, QChar('0'));
        r.user_id = "UALICE";
        r.name = "Alice";
        r.content = QStringLiteral("picture %1 of the trip").arg(i);
        r.date_str = "10:00";
        records.append(r);
        AttachmentInfo a = AttachmentInfo::from_id(picture_id(i));
        a.object.insert("filename", "photo.png");
        a.object.insert("content_type", "image/png");
        files.append({r.msg_id, {a}});
    }
    settle(200);
    result("pictures_rss_before_mb", rss_mb());
    MessageView* view = s.view();
    if (!s.show(row, records, files) || view->count() != kPictures) {
        std::fprintf(stderr, "bench_live: the picture channel was not drawn\n");
        return 1;
    }
    settle(300);
    result("pictures_rss_at_bottom_mb", rss_mb());

    bench::PaintCounter counter;
    view->viewport()->installEventFilter(&counter);
    const auto mb = [](qint64 bytes) { return double(bytes) / (1 << 20); };
    double peak = rss_mb();
    double peak_pixels = 0;
    qsizetype peak_images = 0;
    qsizetype peak_documents = 0;
    int steps = 0;
    // Stops at the top: a turn there would ask the server for older messages.
    while (!view->at_top() && steps < 100000) {
        wheel_up(view);
        QCoreApplication::processEvents();
        ++steps;
        peak = std::max(peak, rss_mb());
        peak_pixels = std::max(peak_pixels, mb(view->images().bytes_held()));
        peak_images = std::max(peak_images, view->images().images_held());
        peak_documents = std::max(peak_documents, view->documents_held());
    }
    if (!view->at_top()) {
        std::fprintf(stderr, "bench_live: the wheel did not reach the top\n");
        return 1;
    }
    result("pictures_wheel_steps", steps);
    result("pictures_paints", counter.paints);
    result("pictures_rss_peak_mb", peak);
    result("pictures_pixels_peak_mb", peak_pixels);
    result("pictures_images_held_peak", double(peak_images));
    result("pictures_documents_held_peak", double(peak_documents));

    view->scroll_to_end();
    settle(300);
    result("pictures_rss_back_at_bottom_mb", rss_mb());
    result("pictures_pixels_back_at_bottom_mb", mb(view->images().bytes_held()));
    result("pictures_images_held_back_at_bottom", double(view->images().images_held()));
    result("pictures_documents_held_back_at_bottom", double(view->documents_held()));
    print_largest_mappings();
    return 0;
}

int run_memory(int switches) {
    Session s;
    if (!s.open(false)) {
        std::fprintf(stderr, "bench_live: the client did not connect\n");
        return 1;
    }
    result("memory_rss_connected_mb", rss_mb());
    result("memory_rss_connected_file_mb", status_mb("RssFile"));
    // The 500 messages go through the live handler on a thread of their own, as from the connection.
    std::thread connection([&] {
        for (int n = 0; n < 500; ++n) s.client->_on_message(live_message(n));
    });
    connection.join();
    if (!wait_until(
            [&] {
                return s.client->messages().size() == 500 &&
                       s.client->messages().last().msg_id == live_message(499)["_id"].toString();
            },
            30000) ||
        !s.drawn()) {
        std::fprintf(stderr, "bench_live: the 500 messages were not drawn\n");
        return 1;
    }
    settle(300);
    result("memory_images_drawn", double(s.view()->images().images_held()));
    result("memory_rss_500_mb", rss_mb());
    // Of which mapped files (libraries, fonts, locale data) and the process's own heap and buffers.
    result("memory_rss_500_file_mb", status_mb("RssFile"));
    result("memory_rss_500_anon_mb", status_mb("RssAnon"));
    print_largest_mappings();

    // What the timeline held, to give each newly chosen channel the same load.
    const QList<MessageRecord> records = s.client->messages();
    QList<std::pair<QString, QList<AttachmentInfo>>> files;
    for (const MessageRecord& r : records)
        if (const auto a = s.client->attachments(r.msg_id)) files.append({r.msg_id, *a});

    double after_first = 0;
    for (int k = 1; k <= switches; ++k) {
        if (!s.show(k % 2, records, files)) {  // random, general, random, ...
            std::fprintf(stderr, "bench_live: switch %d was not drawn\n", k);
            return 1;
        }
        if (k == 1) {
            settle(200);
            after_first = rss_mb();
        }
    }
    settle(300);
    const double after_last = rss_mb();
    result("memory_rss_after_first_switch_mb", after_first);
    result("memory_rss_after_last_switch_mb", after_last);
    result("memory_switch_growth_percent", (after_last / after_first - 1) * 100);
    result("memory_switches", switches);
    return run_pictures(s, (switches + 1) % 2);
}

int run_flood(int seconds, int rate) {
    Session s;
    if (!s.open(true)) {
        std::fprintf(stderr, "bench_live: the client did not connect\n");
        return 1;
    }
    // Redraws: every one in a flood shows a newer last message. Looked at after each turn of the event
    // loop, which runs at most one: they are merged over 30 ms, and a turn ends after 5 ms.
    int redraws = 0;
    QString last_shown;
    const auto note_redraw = [&] {
        const qsizetype n = s.view()->count();
        const QString last = n ? s.view()->plan(n - 1).msg_id : QString();
        if (last == last_shown) return;
        last_shown = last;
        ++redraws;
    };
    note_redraw();
    // The probe: a 10 ms timer on the UI thread; its lateness is the event loop's latency.
    std::vector<double> late_ms;
    late_ms.reserve(size_t(seconds) * 120);
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = 0;  // set when the probe starts: building the frames is not the program's time
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late_ms.push_back(std::max(0.0, (now - last_tick) / 1e6 - 10.0));
        last_tick = now;
    });

    const int total = seconds * rate;
    std::vector<QByteArray> frames;
    frames.reserve(total);
    for (int n = 0; n < total; ++n) frames.push_back(frame(live_message(n)));
    std::atomic<int> sent{0};
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        // On a schedule: every millisecond the frames that are due by then, so that a slow moment is
        // caught up rather than lowering the rate.
        const auto start = std::chrono::steady_clock::now();
        while (sent < total && !stop) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int due = std::min(total, int(elapsed * rate));
            while (sent < due) s.server->push_frame(frames[size_t(sent++)]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    last_tick = clock.nsecsElapsed();
    probe.start();
    const int redraws_before = redraws;
    double rss_at_cap = -1;
    std::vector<double> rss_samples;
    QElapsedTimer run;
    run.start();
    while (sent < total) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        note_redraw();
        if (rss_at_cap < 0 && run.elapsed() > 5000) rss_at_cap = rss_mb();
        if (run.elapsed() / 1000 > qint64(rss_samples.size())) rss_samples.push_back(rss_mb());
        if (run.elapsed() > (seconds + 60) * 1000) break;
    }
    const double push_seconds = run.elapsed() / 1000.0;
    stop = true;
    pusher.join();
    const QString last_id = live_message(total - 1)["_id"].toString();
    const bool arrived = wait_until(
        [&] {
            note_redraw();
            const QList<MessageRecord> all = s.client->messages();
            return !all.isEmpty() && all.last().msg_id == last_id;
        },
        60000);
    const bool drew = s.drawn();
    probe.stop();
    const double rss_end = rss_mb();

    const QList<MessageRecord> all = s.client->messages();
    bool newest_500 = arrived && all.size() == 500;
    for (int i = 0; newest_500 && i < 500; ++i)
        newest_500 = all[i].msg_id == live_message(total - 500 + i)["_id"].toString();
    bool view_ok = drew && s.view()->count() == all.size();
    for (qsizetype i = 0; view_ok && i < all.size(); ++i) view_ok = s.view()->plan(i).msg_id == all[i].msg_id;

    std::sort(late_ms.begin(), late_ms.end());
    const auto pct = [&](double p) {
        return late_ms.empty() ? -1 : late_ms[std::min(late_ms.size() - 1, size_t(p * late_ms.size()))];
    };
    result("flood_frames_sent", sent);
    result("flood_push_seconds", push_seconds);
    result("flood_probe_samples", double(late_ms.size()));
    result("flood_latency_p50_ms", pct(0.50));
    result("flood_latency_p99_ms", pct(0.99));
    result("flood_latency_max_ms", late_ms.empty() ? -1 : late_ms.back());
    result("flood_redraws", redraws - redraws_before);
    result("flood_redraws_per_second", (redraws - redraws_before) / push_seconds);
    result("flood_rss_at_5s_mb", rss_at_cap);
    // The highest of the once-a-second samples after that point.
    double rss_max = rss_at_cap;
    for (size_t i = 5; i < rss_samples.size(); ++i) rss_max = std::max(rss_max, rss_samples[i]);
    result("flood_rss_max_after_5s_mb", rss_max);
    result("flood_rss_end_mb", rss_end);
    result("flood_rss_growth_percent", (rss_end / rss_at_cap - 1) * 100);
    result("flood_list_is_newest_500_in_order", newest_500 ? 1 : 0);
    result("flood_view_shows_all_held_in_order", view_ok ? 1 : 0);
    return 0;
}

// The three hostile messages of round `round`.
QList<std::pair<const char*, QJsonObject>> huge_messages(int round) {
    const auto message = [&](const char* kind, const QString& display_name, const QString& content) {
        return QJsonObject{{"type", "Message"},
                           {"_id", QStringLiteral("HUGE%1%2").arg(kind).arg(round)},
                           {"channel", dev::kGeneralChannelId},
                           {"author", QStringLiteral("UHUGE%1").arg(round)},
                           {"content", content},
                           {"user", QJsonObject{{"username", "huge"}, {"display_name", display_name}}}};
    };
    constexpr int kMillion = 1000000;
    return {{"word", message("word", "Ann", QString(kMillion, QChar('a' + round % 26)))},
            {"name", message("name", QString(kMillion, QChar('n')), "hello")},
            {"mentions", message("mentions", "Ann", QString("<@UDEMO> ").repeated(100000))}};
}

int run_huge(int rounds) {
    Session s;
    if (!s.open(true)) {
        std::fprintf(stderr, "bench_live: the client did not connect\n");
        return 1;
    }
    if (!test::widgets(s.client->ui).root->isVisible()) test::widgets(s.client->ui).root->show();
    settle(300);
    std::vector<double> late_ms;
    QElapsedTimer clock;
    clock.start();
    qint64 last_tick = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        late_ms.push_back(std::max(0.0, (now - last_tick) / 1e6 - 10.0));
        last_tick = now;
    });
    QHash<QString, std::vector<double>> shown_ms;
    // The frames are made before the probe starts: making them is no work of the client's.
    QList<QList<std::pair<const char*, QByteArray>>> frames;
    for (int r = 0; r < rounds; ++r) {
        QList<std::pair<const char*, QByteArray>> round;
        for (const auto& [kind, msg] : huge_messages(r)) round.append({kind, frame(msg)});
        frames.append(round);
    }
    probe.start();
    last_tick = clock.nsecsElapsed();
    for (int r = 0; r < rounds; ++r) {
        for (const auto& [kind, bytes] : frames[r]) {
            const QString id = QStringLiteral("HUGE%1%2").arg(kind).arg(r);
            QElapsedTimer t;
            t.start();
            s.server->push_frame(bytes);
            const bool in_view = wait_until(
                [&] {
                    const qsizetype n = s.view()->count();
                    return n > 0 && s.view()->plan(n - 1).msg_id == id;
                },
                120000);
            if (!in_view) {
                std::fprintf(stderr, "bench_live: %s was not drawn\n", qPrintable(id));
                return 1;
            }
            // Painted too, by the event loop as it comes.
            s.view()->viewport()->update();
            settle(50);
            shown_ms[kind].push_back(t.elapsed());
        }
    }
    probe.stop();
    std::sort(late_ms.begin(), late_ms.end());
    const auto pct = [&](double p) {
        return late_ms.empty() ? -1 : late_ms[std::min(late_ms.size() - 1, size_t(p * late_ms.size()))];
    };
    result("huge_rounds", rounds);
    result("huge_probe_samples", double(late_ms.size()));
    result("huge_latency_p50_ms", pct(0.50));
    result("huge_latency_p99_ms", pct(0.99));
    result("huge_latency_max_ms", late_ms.empty() ? -1 : late_ms.back());
    for (const char* kind : {"word", "name", "mentions"}) {
        std::vector<double>& v = shown_ms[kind];
        std::sort(v.begin(), v.end());
        result(qPrintable(QStringLiteral("huge_%1_push_to_shown_median_ms").arg(kind)), v[v.size() / 2]);
    }
    return 0;
}

// The UI thread's lateness (10 ms timer probe) while each kind of answer is held back `hold_ms`.
int run_waits(int hold_ms) {
    Session s;
    if (!s.open(true)) {
        std::fprintf(stderr, "bench_live: the client did not start\n");
        return 1;
    }
    const QString own = s.client->messages().last().msg_id;
    QTemporaryDir files;
    const QString upload = files.filePath("up.png");
    picture(1000, 700, 7).save(upload);  // beyond the upload minimum
    LoginWindow login;
    login.email_entry->setText(dev::kDemoEmail);
    login.password_entry->setText(dev::kDemoPassword);
    struct Held {
        const char* name;
        QByteArray method;
        QString path;
        std::function<void()> start;
    };
    PelchClient& c = *s.client;
    const std::vector<Held> held{
        {"login", "POST", "/auth-api/.*", [&] { login.do_login(); }},
        {"edit", "PATCH", ".*",
         [&] {
             c.composer.start_edit(own, QString());
             c.send_text("edited while held");
         }},
        {"delete", "DELETE", ".*", [&] { c._delete_message(own); }},
        {"react", "PUT", ".*", [&] { c._do_react(own, "x"); }},
        {"upload", "POST", ".*", [&] { c.add_attachment(upload); }},
        {"attachment", "GET", "/cdn/attachments/.*", [&] { c._open_attachment("ATTSUNSET", std::nullopt); }},
        {"profile", "GET", "/api/users/.*", [&] { c._show_user_profile("UALICE"); }},
        {"search", "POST", "/api/channels/.*/search", [&] { c.open_search("Welcome"); }},
    };
    for (const Held& h : held) {
        std::vector<double> late_ms;
        QElapsedTimer clock;
        clock.start();
        qint64 last_tick = clock.nsecsElapsed();
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            late_ms.push_back(std::max(0.0, (now - last_tick) / 1e6 - 10.0));
            last_tick = now;
        });
        s.server->delay_answers(h.method, h.path, hold_ms);
        probe.start();
        last_tick = clock.nsecsElapsed();
        QElapsedTimer answered;
        answered.start();
        QTimer::singleShot(0, h.start);
        settle(50);
        wait_until([] { return net::RequestRunner::idle(); }, hold_ms + 20000);
        settle(20);
        probe.stop();
        // A UI thread that was held the whole time gave the probe no turn: the wait counts too.
        late_ms.push_back(std::max(0.0, (clock.nsecsElapsed() - last_tick) / 1e6 - 10.0));
        result(qPrintable(QStringLiteral("held_%1_until_answered_ms").arg(h.name)),
               double(answered.elapsed()));
        s.server->delay_answers(h.method, h.path, 0);
        std::sort(late_ms.begin(), late_ms.end());
        const double p99 =
            late_ms.empty() ? -1 : late_ms[std::min(late_ms.size() - 1, size_t(0.99 * late_ms.size()))];
        result(qPrintable(QStringLiteral("held_%1_latency_p99_ms").arg(h.name)), p99);
        result(qPrintable(QStringLiteral("held_%1_latency_max_ms").arg(h.name)),
               late_ms.empty() ? -1 : late_ms.back());
    }

    // A reply to a message the client does not know, whose preview is held back, then a plain message.
    s.server->delay_answers("GET", "/api/channels/.*/messages/QHELD", 2 * hold_ms);
    const auto message = [](const QString& id, const QJsonArray& replies) {
        return frame(QJsonObject{{"type", "Message"},
                                 {"_id", id},
                                 {"channel", dev::kGeneralChannelId},
                                 {"author", "UALICE"},
                                 {"content", "a live line"},
                                 {"replies", replies}});
    };
    s.server->push_frame(message("MREPLYHELD", QJsonArray{"QHELD"}));
    QElapsedTimer t;
    t.start();
    s.server->push_frame(message("MPLAIN", QJsonArray{}));
    const bool in_view = wait_until(
        [&] {
            const qsizetype n = s.view()->count();
            return n > 0 && s.view()->plan(n - 1).msg_id == "MPLAIN";
        },
        4 * hold_ms + 20000);
    result("held_preview_plain_push_to_shown_ms", in_view ? double(t.elapsed()) : -1);
    wait_until([] { return net::RequestRunner::idle(); }, 2 * hold_ms + 20000);
    return in_view ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    // The client's own log lines (connection, Ready) are not what this program reports.
    set_log_observer([](const QString&) {});
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    int rc = 2;
    if (mode == "memory") {
        rc = run_memory(argc > 2 ? std::atoi(argv[2]) : 100);
    } else if (mode == "flood") {
        rc = run_flood(argc > 2 ? std::atoi(argv[2]) : 30, argc > 3 ? std::atoi(argv[3]) : 1000);
    } else if (mode == "waits") {
        rc = run_waits(argc > 2 ? std::atoi(argv[2]) : 5000);
    } else if (mode == "huge") {
        rc = run_huge(argc > 2 ? std::atoi(argv[2]) : 5);
    } else {
        std::fprintf(stderr,
                     "usage: bench_live memory [SWITCHES] | flood [SECONDS] [RATE] | waits [HOLD_MS] | huge "
                     "[ROUNDS]\n");
    }
    std::fflush(stdout);
    // Like the program: the connection thread is a background thread.
    std::_Exit(rc);
}
