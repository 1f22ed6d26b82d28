// The local history store against the devserver: a restarted client draws a channel's stored history
// before the service answers, a client whose connection is gone still shows the channels it has seen,
// live changes reach the store, a logout removes it, and a damaged file does not stop the client.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "store/history_store.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace pelch;

namespace {

QByteArray frame(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray history_page(const QList<QJsonObject>& newest_first) {
    QJsonArray a;
    for (const QJsonObject& m : newest_first) a.append(m);
    return frame(QJsonObject{{"messages", a}});
}

QJsonObject message(const QString& id, const QString& channel, const QString& content) {
    return {{"_id", id}, {"channel", channel}, {"author", "UALICE"}, {"content", content}};
}

}  // namespace

class TestStoredHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<PelchClient> client;

    QString db_path() const { return home->path() + "/.pelch_client/history_" + dev::kDemoUserId + ".db"; }
    QString shown() const { return test::widgets(client->ui).msg_text->text(); }
    QString general_content(int from_end) const {
        const QList<QJsonObject> list = server->channel_messages(dev::kGeneralChannelId);
        return list.at(list.size() - 1 - from_end).value("content").toString();
    }
    QString general_id(int from_end) const {
        const QList<QJsonObject> list = server->channel_messages(dev::kGeneralChannelId);
        return list.at(list.size() - 1 - from_end).value("_id").toString();
    }

    // A signed-in client with its window, connected and showing the first channel.
    void start_client() {
        client = std::make_unique<PelchClient>();
        client->session_token = dev::kDemoToken;
        client->session_user_id = dev::kDemoUserId;
        client->session_username = dev::kDemoUsername;
        client->start();
        QTRY_VERIFY_WITH_TIMEOUT(client->connected && client->current_channel() == dev::kGeneralChannelId,
                                 10000);
    }

    // Ends the client as closing the window does, with everything it recorded written.
    void stop_client() {
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(client->history_store && client->history_store->sync());
        client.reset();
    }

    QStringList held() const {
        QStringList out;
        for (const MessageRecord& r : client->messages()) out.append(r.msg_id);
        return out;
    }

    // The held list is a run of the service's history with no message missing between neighbours.
    bool held_without_gap() const {
        QStringList all;
        for (const QJsonObject& m : server->channel_messages(dev::kGeneralChannelId))
            all.append(m.value("_id").toString());
        const QStringList list = held();
        const qsizetype from = all.indexOf(list.value(0));
        if (from < 0 || all.mid(from, list.size()) != list) {
            qWarning() << "held" << list.first() << "..." << list.last() << "is no run of the history";
            return false;
        }
        return true;
    }

    int older_requests() const {
        int n = 0;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.method == "GET" && r.target.contains("/channels/CGENERAL/messages?") &&
                r.target.contains("before="))
                ++n;
        return n;
    }

    // One turn of the wheel at the top: a page from the store is in place before this returns; one from
    // the service when it has arrived.
    void page_up() {
        client->load_older_messages();
        QTRY_VERIFY_WITH_TIMEOUT(!client->_loading_older, 10000);
        QTRY_VERIFY(!client->_refresh_pending);
    }

    // The service's answer for the first channel comes late, and says only this.
    void hold_back_the_first_channel(int delay_ms) {
        dev::CannedResponse late = test::answer(
            200, history_page({message("FRESH", dev::kGeneralChannelId, "fresh from the service")}));
        late.delay_ms = delay_ms;
        server->set_override("GET", "/api/channels/CGENERAL/messages", late, 1);
    }

private slots:
    void init() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        Timing t;
        t.connect_delay_ms = 10;
        t.logout_close_ms = 100;
        t.ws_stop_wait_ms = 300;
        set_timing_for_testing(t);
        home = std::make_unique<test::TempHome>();
    }
    void cleanup() {
        QVERIFY(net::RequestRunner::wait_idle());
        client.reset();
        home.reset();
        server.reset();
        set_timing_for_testing(Timing{});
    }

    // After a restart the channel shows what it showed before, until the service's answer replaces it.
    void restart_draws_stored_history_before_the_service_answers() {
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        server->push_frame(frame(QJsonObject{{"type", "Message"},
                                             {"_id", "LIVE1"},
                                             {"channel", dev::kGeneralChannelId},
                                             {"author", "UALICE"},
                                             {"content", "said while running"}}));
        QTRY_VERIFY(shown().contains("said while running"));
        stop_client();

        hold_back_the_first_channel(2000);
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains("said while running"), 5000);
        QVERIFY(shown().contains(general_content(0)));
        QVERIFY(shown().contains(general_content(5)));
        QVERIFY(!shown().contains("fresh from the service"));
        QVERIFY(!net::RequestRunner::idle());  // the answer is still on its way

        QTRY_VERIFY_WITH_TIMEOUT(shown().contains("fresh from the service"), 10000);
        QVERIFY(!shown().contains("said while running"));
        QVERIFY(!shown().contains(general_content(5)));
    }

    // With the connection gone and the service away, channels seen before still show their history, and
    // the failed request leaves it in place.
    void channels_seen_before_show_while_the_service_is_away() {
        server->add_message("CRANDOM", message("R1", "CRANDOM", "random one"));
        server->add_message("CRANDOM", message("R2", "CRANDOM", "random two"));
        start_client();
        const QString newest_general = general_content(0);
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(newest_general), 10000);
        client->select_channel(1);  // random
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains("random two"), 10000);
        QVERIFY(net::RequestRunner::wait_idle());

        test::LogCapture log;
        server->refuse_next_handshakes(1000);
        server->close_sockets_abruptly();
        QTRY_VERIFY_WITH_TIMEOUT(!client->connected, 10000);
        server.reset();  // nothing answers any more

        client->select_channel(0);  // general
        QTRY_VERIFY(shown().contains(newest_general));
        client->select_channel(1);
        QTRY_VERIFY(shown().contains("random one") && shown().contains("random two"));
        QVERIFY(!shown().contains(newest_general));
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(log.count_starting_with("[ERROR] load history: ") >= 1);
        QTest::qWait(100);  // a redraw after the failure would show in this time
        QVERIFY(shown().contains("random one") && shown().contains("random two"));
    }

    // A live message, an edit, a deletion and a reaction, then a restart: the stored history has them all.
    void live_changes_survive_a_restart() {
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        const QString edited_id = general_id(1), deleted_id = general_id(2), reacted_id = general_id(0);
        const QString deleted_text = general_content(2);
        QVERIFY(net::RequestRunner::wait_idle());

        server->push_frame(frame(QJsonObject{{"type", "Message"},
                                             {"_id", "LIVE2"},
                                             {"channel", dev::kGeneralChannelId},
                                             {"author", "UBOB"},
                                             {"content", "a live one"}}));
        QTRY_VERIFY(shown().contains("a live one"));
        client->composer.editing_msg_id = edited_id;
        client->send_text("words after the edit");  // the service takes it, then the list changes
        server->push_frame(frame(QJsonObject{{"type", "MessageDelete"}, {"id", deleted_id}}));
        server->push_frame(frame(QJsonObject{
            {"type", "MessageReact"}, {"id", reacted_id}, {"user_id", "UBOB"}, {"emoji_id", "ESTORED"}}));
        QTRY_VERIFY(shown().contains("ESTORED (1)") && !shown().contains(deleted_text) &&
                    shown().contains("words after the edit"));
        stop_client();

        hold_back_the_first_channel(1000);
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains("a live one"), 5000);
        QVERIFY(shown().contains("words after the edit"));
        QVERIFY(!shown().contains(deleted_text));
        QVERIFY(shown().contains("ESTORED (1)"));
        QVERIFY(!shown().contains("fresh from the service"));
    }

    void logout_removes_the_database() {
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(client->history_store->sync());
        QVERIFY(QFile::exists(db_path()));
        client->logout();
        QVERIFY(client->history_store->sync());
        QVERIFY(!QFile::exists(db_path()));
        QVERIFY(!QFile::exists(db_path() + "-wal"));
        QVERIFY(!QFile::exists(db_path() + "-shm"));
    }

    // After a restart, older messages the store holds in one run with the list's oldest come from the
    // store, drawn at once with the top message in place, without asking the service; where the run ends
    // the service is asked.
    void a_continuous_store_page_makes_no_service_request() {
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        page_up();
        page_up();
        QCOMPARE(held().size(), 70);
        QCOMPARE(older_requests(), 2);
        stop_client();

        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        QTRY_COMPARE(held().size(), 50);  // the service's newest page replaced the stored ones
        QTRY_VERIFY(!client->_refresh_pending);
        MessageView* view = test::widgets(client->ui).msg_text;
        view->scroll_to_start();
        const QString top = view->plan(view->top_message()).msg_id;
        const qreal offset = view->top_offset();
        server->clear_requests();

        client->load_older_messages();  // no event is handled before the checks
        QCOMPARE(held().size(), 70);
        QVERIFY(!client->_loading_older);
        QVERIFY(!client->_refresh_pending);
        QCOMPARE(view->count(), 70);
        QCOMPARE(view->plan(view->top_message()).msg_id, top);
        QCOMPARE(view->top_offset(), offset);
        QVERIFY(held_without_gap());
        QCoreApplication::processEvents();
        QCOMPARE(older_requests(), 0);

        page_up();  // the stored run has ended
        QCOMPARE(older_requests(), 1);
        QCOMPARE(held().size(), 80);
        QVERIFY(held_without_gap());
    }

    // Stored messages, then an hour offline while others were posted: after the reconnect the list shows
    // the newest page, and paging up crosses the hole through the service until it meets the stored run
    // again, which the store gives; the list never misses a message between neighbours.
    void paging_across_a_stored_hole() {
        Timing t = timing();
        t.ws_reconnect_ms = 100;
        t.ws_reconnect_max_ms = 400;  // the refusals in a row must not push the next attempt far out
        set_timing_for_testing(t);
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(client->history_store->sync());

        server->refuse_next_handshakes(1000);
        server->close_sockets_abruptly();
        QTRY_VERIFY_WITH_TIMEOUT(!client->connected, 10000);
        for (int i = 1; i <= 60; ++i)
            server->add_message(dev::kGeneralChannelId, message(QStringLiteral("HOUR%1").arg(i),
                                                                dev::kGeneralChannelId, "meanwhile"));
        server->refuse_next_handshakes(0);
        QTRY_VERIFY_WITH_TIMEOUT(client->connected, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(held().value(0), QString("HOUR11"), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        QCOMPARE(held().last(), QString("HOUR60"));
        const QJsonObject live = message("AFTER", dev::kGeneralChannelId, "back again");
        server->add_message(dev::kGeneralChannelId, live);
        QJsonObject event = live;
        event.insert("type", "Message");
        server->push_frame(frame(event));
        QTRY_COMPARE(held().last(), QString("AFTER"));
        QVERIFY(held_without_gap());
        QVERIFY(client->history_store->sync());

        // Two pages from the service across the hole, the stored run (40 more), then the service again.
        const QList<int> asked{1, 1, 0, 1};
        const QList<int> sizes{61, 71, 111, 121};
        for (qsizetype i = 0; i < asked.size(); ++i) {
            server->clear_requests();
            page_up();
            QCOMPARE(older_requests(), asked[i]);
            QCOMPARE(held().size(), sizes[i]);
            QVERIFY(held_without_gap());
        }
    }

    // Paged up past the cap, the list has lost its newest messages, and a live one came meanwhile. The
    // store holds what was pushed out in one run: turning the wheel down at the bottom brings it back
    // page by page with the top message in place, then the live one, and asks the service for nothing.
    void paging_down_from_the_store_attaches_again() {
        for (int i = 1; i <= 600; ++i)
            server->add_message(dev::kGeneralChannelId,
                                message(QStringLiteral("BULK%1").arg(i), dev::kGeneralChannelId, "bulk"));
        start_client();
        QTRY_COMPARE_WITH_TIMEOUT(held().value(held().size() - 1), QString("BULK600"), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        for (int pages = 0; pages < 100 && (!client->timeline.detached() || held().contains("BULK541"));
             ++pages)
            page_up();
        QCOMPARE(held().last(), QString("BULK540"));
        QCOMPARE(held().size(), ChannelTimeline::kMaxMessages);
        const QJsonObject live = message("AFTER", dev::kGeneralChannelId, "while paged up");
        server->add_message(dev::kGeneralChannelId, live);
        QJsonObject event = live;
        event.insert("type", "Message");
        server->push_frame(frame(event));
        QTRY_COMPARE(client->timeline.newer_count(), 1);
        QVERIFY(client->history_store->sync());
        server->clear_requests();

        MessageView* view = test::widgets(client->ui).msg_text;
        QTRY_VERIFY(!client->_refresh_pending);
        view->scroll_to_end();
        const QString top = view->plan(view->top_message()).msg_id;
        const qreal offset = view->top_offset();
        client->load_newer_messages();  // no event is handled before the checks
        QCOMPARE(held().last(), QString("BULK590"));
        QVERIFY(held_without_gap());
        QCOMPARE(view->plan(view->top_message()).msg_id, top);
        QCOMPARE(view->top_offset(), offset);
        QVERIFY(client->timeline.detached());

        // The wheel at the bottom, as a user turns it.
        QWidget* vp = view->viewport();
        const QPoint at(vp->width() / 2, vp->height() / 2);
        for (int turn = 0; turn < 3 && client->timeline.detached(); ++turn) {
            view->scroll_to_end();
            QWheelEvent down(at, vp->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                             Qt::NoScrollPhase, false);
            QApplication::sendEvent(vp, &down);
        }
        QVERIFY(!client->timeline.detached());
        QCOMPARE(held().last(), QString("AFTER"));
        QVERIFY(held_without_gap());
        QCoreApplication::processEvents();
        for (const dev::RecordedRequest& r : server->requests())
            QVERIFY2(!r.target.contains("/messages"), qPrintable(r.target));
    }

    void damaged_file_is_moved_aside_and_the_client_works() {
        QVERIFY(QDir().mkpath(home->path() + "/.pelch_client"));
        QFile f(db_path());
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < 8192; ++i) {
            const quint32 word = QRandomGenerator::global()->generate();
            f.write(reinterpret_cast<const char*>(&word), sizeof word);
        }
        f.close();

        test::LogCapture log;
        start_client();
        QTRY_VERIFY_WITH_TIMEOUT(shown().contains(general_content(0)), 10000);
        QVERIFY(net::RequestRunner::wait_idle());
        QVERIFY(client->history_store->sync());
        QCOMPARE(log.count_starting_with("[ERROR] history store: "), 1);
        QVERIFY(client->history_store->enabled());
        const QList<MessageEntry> kept = client->history_store->newest(dev::kGeneralChannelId, 5);
        QCOMPARE(kept.size(), 5);
        QCOMPARE(kept.last().record.content, general_content(0));
    }
};

PELCH_TEST_MAIN(TestStoredHistory)
#include "test_stored_history.moc"
