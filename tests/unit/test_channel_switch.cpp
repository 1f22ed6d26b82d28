// The channel switch with the real timeline and directory and its steps recorded: what each step sees
// of them, in which order the steps run, and what a logout leaves.
#include "client/channel_switch.h"
#include "client/directory.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QStringList>
#include <QTest>

using namespace pelch;

namespace {

// The steps as the client gives them, writing what they saw into `seen`.
struct Recorder {
    Recorder(ChannelTimeline& t, Directory& d) : timeline(t), directory(d) {}
    ChannelTimeline& timeline;
    Directory& directory;
    bool stored = false;  // what show_stored answers
    QStringList seen;

    // "{step} {channel} {whether the ref is the timeline's and the directory's current one}"
    QString note(const QString& step, const ChannelRef& ref) const {
        const bool current = ref.generation == timeline.generation() && directory.current_ref() == ref;
        return step + " " + ref.channel_id + (current ? " current" : " stale");
    }
    ChannelSwitch::Steps steps() {
        return {[this](const ChannelRef& ref) {
                    seen.append(note("stored", ref));
                    if (stored)
                        timeline.show_stored(ref.generation, {{test::record("S1", "U1", "text of S1"), {}}});
                    return stored;
                },
                [this](const ChannelRef& ref) { seen.append(note("prefill", ref)); }};
    }
};

}  // namespace

class TestChannelSwitch : public QObject {
    Q_OBJECT

private slots:
    // The timeline starts over and the directory names the channel before the store is read; the
    // redraw of stored messages is handed on before the newest page is asked for, and only when some
    // went in. The old channel's work is refused from then on.
    void switch_to_a_channel_data() {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("with_server");
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("stored messages, a server")
            << true << true << QStringList{"stored C2 current", "redraw", "prefill C2 current"};
        QTest::newRow("nothing stored, the server kept")
            << false << false << QStringList{"stored C2 current", "prefill C2 current"};
    }
    void switch_to_a_channel() {
        QFETCH(bool, stored);
        QFETCH(bool, with_server);
        QFETCH(QStringList, steps);
        ChannelTimeline timeline;
        Directory directory{ChannelRef{QString(), timeline.generation()}};
        const ChannelRef before{"C1", timeline.restart("C1")};
        QVERIFY(directory.select(before, QString("S1")));
        QVERIFY(timeline.append(before.generation, test::record("M1", "U1", "text of M1")));

        Recorder recorder{timeline, directory};
        recorder.stored = stored;
        ChannelSwitch channels(timeline, directory, recorder.steps());
        const ChannelRef ref = channels.to("C2", with_server ? std::optional<QString>("S2") : std::nullopt,
                                           [&] { recorder.seen.append("redraw"); });

        QCOMPARE(recorder.seen, steps);
        QCOMPARE(ref, directory.current_ref());
        QCOMPARE(ref.channel_id, QString("C2"));
        QCOMPARE(ref.generation, timeline.generation());
        QVERIFY(ref.generation > before.generation);
        QCOMPARE(directory.current_server(), QString(with_server ? "S2" : "S1"));
        QStringList held;
        for (const MessageRecord& r : timeline.records()) held.append(r.msg_id);
        QCOMPARE(held, stored ? QStringList{"S1"} : QStringList());
        QVERIFY(
            !timeline.append(before.generation, test::record("M2", "U1", "text of M2")));  // late work for C1
        QVERIFY(timeline.append(ref.generation, test::record("M3", "U1", "text of M3")));
    }

    // Switching crosses with an older switch's steps: a ref handed out before is stale for both.
    void each_switch_is_a_new_generation() {
        ChannelTimeline timeline;
        Directory directory{ChannelRef{QString(), timeline.generation()}};
        Recorder recorder{timeline, directory};
        ChannelSwitch channels(timeline, directory, recorder.steps());
        const ChannelRef first = channels.to("C1");
        const ChannelRef again = channels.to("C1");
        QVERIFY(again.generation > first.generation);
        QVERIFY(!directory.select(first));  // the older selection is refused
        QCOMPARE(directory.current_ref(), again);
        QCOMPARE(recorder.seen, (QStringList{"stored C1 current", "prefill C1 current", "stored C1 current",
                                             "prefill C1 current"}));
    }

    // A logout: no channel, nothing asked for, the lists and users gone, and the old channel's work
    // refused.
    void switch_to_none() {
        ChannelTimeline timeline;
        Directory directory{ChannelRef{QString(), timeline.generation()}};
        Directory::Ready ready;
        ready.users.append({"U1", UserEntry{}});
        ready.servers = QList<ServerEntry>{{"S1", "server"}};
        ready.channels.emplace().by_server["S1"].append({"C1", "general", ChannelEntry::Kind::text});
        ready.complete = true;
        directory.apply_ready(std::move(ready));
        Recorder recorder{timeline, directory};
        ChannelSwitch channels(timeline, directory, recorder.steps());
        const ChannelRef shown = channels.to("C1", QString("S1"));
        QVERIFY(timeline.append(shown.generation, test::record("M1", "U1", "text of M1")));
        recorder.seen.clear();

        channels.to_none();
        QCOMPARE(recorder.seen, QStringList());
        QVERIFY(directory.current_channel().isEmpty());
        QCOMPARE(directory.current_ref().generation, timeline.generation());
        QVERIFY(timeline.records().isEmpty());
        QVERIFY(!timeline.append(shown.generation, test::record("M2", "U1", "text of M2")));
        const Directory::State state = test::state_of(directory);
        QVERIFY(state.servers.isEmpty());
        QVERIFY(state.users.empty());
        QVERIFY(state.current_server.isEmpty());
    }
};

PELCH_TEST_APPLESS_MAIN(TestChannelSwitch)
#include "test_channel_switch.moc"
