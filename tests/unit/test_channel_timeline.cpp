// The current channel's messages and what hangs off them: bounds, side entries, generations, copies.

#include "client/channel_timeline.h"
#include "support/test_main.h"

#include <QTest>

#include <functional>

using namespace pelch;
using TimelineChange = std::function<void(ChannelTimeline&)>;
Q_DECLARE_METATYPE(TimelineChange)

namespace {

MessageRecord rec(const QString& id) {
    MessageRecord r;
    r.msg_id = id;
    r.content = "text of " + id;
    return r;
}

QList<MessageRecord> page(const QString& prefix, int n) {
    QList<MessageRecord> out;
    for (int i = 0; i < n; ++i) out.append(rec(prefix + QString::number(i)));
    return out;
}

QStringList ids(const QList<MessageRecord>& records) {
    QStringList out;
    for (const MessageRecord& r : records) out.append(r.msg_id);
    return out;
}

// Every message gets a reaction and an attachment entry, as the conversion makes them.
void add_with_entries(ChannelTimeline& t, const QString& id) {
    const quint64 g = t.generation();
    ReactionMap reactions;
    reactions.insert("e1", {"u1"});
    t.put_reactions(g, id, reactions);
    t.put_attachments(g, id, {AttachmentInfo::from_id("a-" + id)});
    t.append(g, rec(id));
}

}  // namespace

class TestChannelTimeline : public QObject {
    Q_OBJECT

private slots:
    void trimming_leaves_no_orphan_entries() {
        ChannelTimeline t;
        // Entries of a conversion that never became a record, and of a reaction to an unknown message.
        t.put_reactions(t.generation(), "lost", ReactionMap());
        t.react("elsewhere", "e1", "u1");
        for (int i = 0; i < 510; ++i) add_with_entries(t, QString("m%1").arg(i));

        QCOMPARE(t.size(), ChannelTimeline::kMaxMessages);
        QCOMPARE(t.oldest_id(), QString("m10"));
        QCOMPARE(t.reaction_entries(), ChannelTimeline::kMaxMessages);
        QCOMPARE(t.attachment_entries(), ChannelTimeline::kMaxMessages);
        QVERIFY(!t.reactions_of("m9"));
        QVERIFY(!t.attachments_of("m9"));
        QVERIFY(!t.reactions_of("lost"));
        QVERIFY(!t.reactions_of("elsewhere"));
        QCOMPARE(t.attachments_of("m10")->first().id(), QString("a-m10"));
    }

    void an_id_held_twice_keeps_its_entries_until_both_records_go() {
        ChannelTimeline t;
        add_with_entries(t, "dup");
        for (int i = 0; i < 250; ++i) add_with_entries(t, QString("a%1").arg(i));
        t.append(t.generation(), rec("dup"));
        for (int i = 0; i < 250; ++i) add_with_entries(t, QString("b%1").arg(i));
        QVERIFY(t.reactions_of("dup"));  // the first copy went, the second holds the entries
        for (int i = 0; i < 251; ++i) add_with_entries(t, QString("c%1").arg(i));
        QVERIFY(!t.reactions_of("dup"));
        QCOMPARE(t.reaction_entries(), t.size());
    }

    void a_copy_does_not_follow_later_changes() {
        ChannelTimeline t;
        add_with_entries(t, "m1");
        const QList<MessageEntry> before = t.newest(200);
        const std::optional<MessageRecord> found = t.find("m1");

        t.react("m1", "e2", "u2");
        t.edit("m1", "edited");
        t.put_attachments(t.generation(), "m1", {});

        QCOMPARE(before.size(), 1);
        QCOMPARE(before[0].record.reactions.size(), 1);
        QCOMPARE(before[0].record.content, QString("text of m1"));
        QCOMPARE(before[0].attachments.size(), 1);
        QCOMPARE(found->reactions.size(), 1);
        // What is held now shows the changes.
        const MessageEntry now = t.newest(1).first();
        QCOMPARE(*now.record.reactions.find("e2"), QStringList{"u2"});
        QCOMPARE(now.record.content, QString("edited"));
        QVERIFY(now.attachments.isEmpty());
    }

    void stale_generation_writes_are_dropped() {
        ChannelTimeline t;
        const quint64 old = t.generation();
        add_with_entries(t, "m1");
        const quint64 fresh = t.restart();
        QVERIFY(fresh != old);
        QVERIFY(t.empty());
        QCOMPARE(t.reaction_entries(), 0);

        QVERIFY(!t.append(old, rec("late")));
        QVERIFY(!t.put_reactions(old, "late", ReactionMap()));
        QVERIFY(!t.put_attachments(old, "late", {}));
        QVERIFY(!t.prepend(old, page("p", 3)));
        QVERIFY(!t.replace_all(old, page("r", 3)));
        QVERIFY(t.empty());
        QCOMPARE(t.reaction_entries() + t.attachment_entries(), 0);

        QVERIFY(t.append(fresh, rec("now")));
        QCOMPARE(ids(t.records()), QStringList{"now"});
    }

    void bounds_data() {
        QTest::addColumn<int>("held");
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("in_front");  // a page of older history; otherwise a replacement
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        // A page in front keeps the oldest 500: the newest records go.
        QTest::newRow("495 + page of 10") << 495 << 10 << true << "p0"
                                          << "h489";
        QTest::newRow("page into empty") << 0 << 10 << true << "p0"
                                         << "p9";
        // A replacement keeps the newest 500.
        QTest::newRow("replace with 600") << 5 << 600 << false << "p100"
                                          << "p599";
        QTest::newRow("replace with 50") << 300 << 50 << false << "p0"
                                         << "p49";
    }
    void bounds() {
        QFETCH(int, held);
        QFETCH(int, added);
        QFETCH(bool, in_front);
        QFETCH(QString, first);
        QFETCH(QString, last);
        ChannelTimeline t;
        for (const MessageRecord& r : page("h", held)) add_with_entries(t, r.msg_id);
        const QList<MessageRecord> more = page("p", added);
        for (const MessageRecord& r : more) t.put_reactions(t.generation(), r.msg_id, ReactionMap());
        QVERIFY(in_front ? t.prepend(t.generation(), more) : t.replace_all(t.generation(), more));

        const QList<MessageRecord> records = t.records();
        QCOMPARE(records.size(),
                 std::min<qsizetype>(ChannelTimeline::kMaxMessages, in_front ? held + added : added));
        QCOMPARE(records.first().msg_id, first);
        QCOMPARE(records.last().msg_id, last);
        // Side entries only for what is held.
        QCOMPARE(t.reaction_entries(), records.size());
        QVERIFY(t.attachment_entries() <= records.size());
    }

    // The newest page replaces what is held, and the records that came in meanwhile follow it once.
    void fill_newest_data() {
        QTest::addColumn<QStringList>("held");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("nothing came in")
            << QStringList() << QStringList{"n1", "n2"} << QStringList{"n1", "n2"};
        QTest::newRow("live after the page")
            << QStringList{"l1", "l2"} << QStringList{"n1", "n2"} << QStringList{"n1", "n2", "l1", "l2"};
        QTest::newRow("a live one the page holds too")
            << QStringList{"n2", "l1"} << QStringList{"n1", "n2"} << QStringList{"n1", "n2", "l1"};
        QTest::newRow("empty page") << QStringList{"l1"} << QStringList() << QStringList{"l1"};
    }
    void fill_newest() {
        QFETCH(QStringList, held);
        QFETCH(QStringList, page);
        QFETCH(QStringList, expected);
        ChannelTimeline t;
        for (const QString& id : held) add_with_entries(t, id);
        QList<MessageRecord> records;
        for (const QString& id : page) records.append(rec(id));

        QVERIFY(t.fill_newest(t.generation(), records));
        QCOMPARE(ids(t.records()), expected);
        // Records that stay keep their side entries.
        for (const QString& id : held) QVERIFY(t.attachments_of(id));
    }

    void fill_newest_keeps_the_newest_and_drops_a_stale_page() {
        ChannelTimeline t;
        for (int i = 0; i < 30; ++i) add_with_entries(t, QString("l%1").arg(i));
        QVERIFY(t.fill_newest(t.generation(), page("n", 490)));
        QCOMPARE(t.size(), ChannelTimeline::kMaxMessages);
        QCOMPARE(t.oldest_id(), QString("n20"));
        QCOMPARE(t.records().last().msg_id, QString("l29"));
        QCOMPARE(t.reaction_entries(), 30);  // only the live records had any

        const quint64 old = t.generation();
        t.restart();
        QVERIFY(!t.fill_newest(old, page("n", 3)));
        QVERIFY(t.empty());
    }

    // Stored messages go in front of what came in meanwhile, and give way to the service's page; live
    // messages that arrived after them stay.
    void stored_records_give_way_to_the_service_data() {
        QTest::addColumn<QStringList>("live");
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("live after the store")
            << QStringList() << QStringList{"s2", "n1"} << QStringList{"s1", "s2", "s3", "l1", "l2"}
            << QStringList{"s2", "n1", "l2"};
        QTest::newRow("live before and after the store")
            << QStringList{"l1"} << QStringList{"s3", "l1"} << QStringList{"s1", "s2", "s3", "l1", "l2"}
            << QStringList{"s3", "l1", "l2"};
    }
    void stored_records_give_way_to_the_service() {
        QFETCH(QStringList, live);
        QFETCH(QStringList, page);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, after);
        ChannelTimeline t;
        const quint64 g = t.restart("C1");
        for (const QString& id : live) add_with_entries(t, id);
        QList<MessageEntry> stored;
        for (const QString id : {"s1", "s2", "s3", "l1"}) {
            MessageEntry e{rec(id), {AttachmentInfo::from_id("stored-" + id)}};
            e.record.reactions.insert("e9", {"u9"});
            stored.append(e);
        }
        QVERIFY(t.show_stored(g, stored));
        t.append(g, rec("l2"));
        QCOMPARE(ids(t.records()), shown);
        QCOMPARE(t.attachments_of("s1")->first().id(), QString("stored-s1"));
        QCOMPARE(t.find("s2")->reactions.size(), 1);

        QList<MessageRecord> records;
        for (const QString& id : page) records.append(rec(id));
        QVERIFY(t.fill_newest(g, records));
        QCOMPARE(ids(t.records()), after);
        QVERIFY(!t.attachments_of("s1"));
        QVERIFY(!t.show_stored(g - 1, stored));
    }

    // The journal hears every change in the order it happened, with the channel where it has one.
    void journal_follows_every_change() {
        struct Log : TimelineJournal {
            QStringList lines;
            void appended(const QString& c, const MessageEntry& e, bool) override {
                lines << c + " append " + e.record.msg_id + " " + QString::number(e.attachments.size());
            }
            void filled(const QString& c, const QList<MessageEntry>& list) override {
                QStringList i;
                for (const MessageEntry& e : list) i << e.record.msg_id;
                lines << c + " fill " + i.join(',');
            }
            void prepended(const QString& c, const QString& before,
                           const QList<MessageEntry>& list) override {
                lines << c + " prepend " + QString::number(list.size()) + " before " + before;
            }
            void removed(const QString& id) override { lines << "remove " + id; }
            void edited(const QString& id, const QString& content) override {
                lines << "edit " + id + " " + content;
            }
            void reaction_changed(const QString& id, const QString& e, const QString& u,
                                  bool added) override {
                lines << (added ? "react " : "unreact ") + id + " " + e + " " + u;
            }
        };
        auto log = std::make_shared<Log>();
        ChannelTimeline t;
        t.set_journal(log);
        const quint64 g = t.restart("C1");
        QVERIFY(t.show_stored(g, {MessageEntry{rec("s1"), {}}}));  // from the store: not written back
        add_with_entries(t, "m1");
        t.prepend(g, page("p", 2));
        t.fill_newest(g, {rec("m1"), rec("m2")});
        t.edit("m2", "new");
        t.react("m2", "e", "u");
        t.unreact("m2", "e", "u");
        t.remove("m1");
        t.restart();  // no channel: list changes are not written
        t.append(t.generation(), rec("x"));
        t.set_journal(nullptr);
        t.remove("m2");
        QCOMPARE(log->lines, QStringList({"C1 append m1 1", "C1 prepend 2 before s1", "C1 fill m1,m2",
                                          "edit m2 new", "react m2 e u", "unreact m2 e u", "remove m1"}));
    }

    // Pages of newer messages below a detached list (as the store gives them) attach it again once they
    // reach the newest message known: the last one held before it was detached, then the live messages
    // kept aside, which follow it unless the connection broke meanwhile. Steps: "live x" a live message,
    // "link" the connection changed, "remove x" a deletion, "page a b" a newer page. The list starts as
    // p0..p9, h0..h489 with h490..h494 pushed out.
    void newer_pages_attach_at_the_newest_known_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("newest");  // the last ids held
        QTest::addColumn<QString>("oldest");
        QTest::addColumn<bool>("detached");
        QTest::newRow("short of the present")
            << QStringList{"page h490 h491"} << QStringList{"h489", "h490", "h491"} << "p2" << true;
        QTest::newRow("up to the present")
            << QStringList{"page h490 h491 h492 h493 h494"} << QStringList{"h493", "h494"} << "p5" << false;
        QTest::newRow("held ones left out")
            << QStringList{"page h489 h490"} << QStringList{"h489", "h490"} << "p1" << true;
        QTest::newRow("live ones kept aside follow the present")
            << QStringList{"live live1", "live live2", "page h490 h491 h492 h493 h494"}
            << QStringList{"h494", "live1", "live2"} << "p7" << false;
        QTest::newRow("aside after a break: only a page that reaches them")
            << QStringList{"live live1", "link",      "live live2", "page h490 h491 h492 h493 h494",
                           "page live1", "page live2"}
            << QStringList{"h494", "live1", "live2"} << "p7" << false;
        QTest::newRow("a message aside deleted")
            << QStringList{"live live1", "live live2", "remove live1", "page h490 h491 h492 h493 h494"}
            << QStringList{"h494", "live2"} << "p6" << false;
        QTest::newRow("aside after a break, page short of them")
            << QStringList{"live live1", "link", "live live2", "page h490 h491 h492 h493 h494 live1"}
            << QStringList{"h494", "live1"} << "p6" << true;
    }
    void newer_pages_attach_at_the_newest_known() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, newest);
        QFETCH(QString, oldest);
        QFETCH(bool, detached);
        ChannelTimeline t;
        const quint64 g = t.restart("C1");
        for (const MessageRecord& r : page("h", 495)) t.append(g, r);
        t.prepend(g, page("p", 10));
        QVERIFY(t.detached());
        for (const QString& step : steps) {
            QStringList words = step.split(' ');
            const QString what = words.takeFirst();
            if (what == "live") {
                add_with_entries(t, words.first());
            } else if (what == "link") {
                t.link_changed();
            } else if (what == "remove") {
                t.remove(words.first());
            } else {
                QList<MessageEntry> entries;
                for (const QString& id : words)
                    entries.append({rec(id), {AttachmentInfo::from_id("a-" + id)}});
                QVERIFY(t.append_newer(g, entries));
            }
        }
        const QStringList held = ids(t.records());
        QCOMPARE(held.mid(held.size() - newest.size()), newest);
        QCOMPARE(t.oldest_id(), oldest);
        QCOMPARE(held.size(), ChannelTimeline::kMaxMessages);
        QCOMPARE(t.detached(), detached);
        QCOMPARE(t.attachments_of(t.newest_id())->size(), 1);
        if (!detached) QCOMPARE(t.newer_count(), 0);
        QVERIFY(!t.append_newer(g - 1, {{rec("stale"), {}}}));
    }

    // A page past the cap pushes the newest out: the list is detached, live records go aside (with their
    // side entries) and to the journal, and the newest page brings them back after itself.
    void paging_past_the_cap_detaches_until_the_newest_page() {
        struct Log : TimelineJournal {
            QStringList appends;
            void appended(const QString&, const MessageEntry& e, bool) override {
                appends << e.record.msg_id;
            }
            void filled(const QString&, const QList<MessageEntry>&) override {}
            void prepended(const QString&, const QString&, const QList<MessageEntry>&) override {}
            void removed(const QString&) override {}
            void edited(const QString&, const QString&) override {}
            void reaction_changed(const QString&, const QString&, const QString&, bool) override {}
        };
        auto log = std::make_shared<Log>();
        ChannelTimeline t;
        t.set_journal(log);
        const quint64 g = t.restart("C1");
        for (const MessageRecord& r : page("h", 495)) t.append(g, r);
        t.prepend(g, page("p", 5));
        QVERIFY(!t.detached());  // exactly at the cap: nothing was pushed out
        t.prepend(g, page("q", 1));
        QVERIFY(t.detached());
        QCOMPARE(t.records().last().msg_id, QString("h493"));

        add_with_entries(t, "live1");
        add_with_entries(t, "live2");
        QCOMPARE(t.newer_count(), 2);
        QVERIFY(!t.find("live1"));
        QCOMPARE(t.records().size(), 500);
        QVERIFY(!t.reactions_of("live1"));  // no orphan entries while aside
        QCOMPARE(log->appends.mid(log->appends.size() - 2), (QStringList{"live1", "live2"}));

        // The newest page carries live1 but not live2, which came after it was made.
        QVERIFY(t.fill_newest(g, {rec("n1"), rec("live1")}));
        QVERIFY(!t.detached());
        QCOMPARE(t.newer_count(), 0);
        QCOMPARE(ids(t.records()), (QStringList{"n1", "live1", "live2"}));
        QCOMPARE(t.attachments_of("live2")->size(), 1);
        QVERIFY(t.reactions_of("live2")->contains("e1"));
        t.append(g, rec("live3"));
        QCOMPARE(t.records().last().msg_id, QString("live3"));
    }

    // A redraw lays out again exactly the messages whose key changed: a change that keeps a key hides
    // itself, one that changes a key it should not lays out for nothing.
    void keys_change_with_what_the_view_shows_data() {
        QTest::addColumn<TimelineChange>("change");
        QTest::addColumn<QStringList>("changed");
        using Change = TimelineChange;
        QTest::newRow("react") << Change([](ChannelTimeline& t) { t.react("m1", "e", "u"); })
                               << QStringList{"m1"};
        QTest::newRow("unreact") << Change([](ChannelTimeline& t) { t.unreact("m2", "e1", "u1"); })
                                 << QStringList{"m2"};
        QTest::newRow("edit") << Change([](ChannelTimeline& t) { t.edit("m0", "new text"); })
                              << QStringList{"m0"};
        QTest::newRow("attachments") << Change([](ChannelTimeline& t) {
            t.put_attachments(t.generation(), "m1", {AttachmentInfo::from_id("other")});
        }) << QStringList{"m1"};
        QTest::newRow("append") << Change([](ChannelTimeline& t) { t.append(t.generation(), rec("m3")); })
                                << QStringList{"m3"};
        QTest::newRow("page in front")
            << Change([](ChannelTimeline& t) { t.prepend(t.generation(), {rec("p0")}); })
            << QStringList{"p0"};
        QTest::newRow("same newest page") << Change([](ChannelTimeline& t) {
            t.fill_newest(t.generation(), {rec("m0"), rec("m1"), rec("m2")});
        }) << QStringList{};
        QTest::newRow("newest page with an edit") << Change([](ChannelTimeline& t) {
            MessageRecord edited = rec("m1");
            edited.content = "edited elsewhere";
            t.fill_newest(t.generation(), {rec("m0"), edited, rec("m2")});
        }) << QStringList{"m1"};
    }
    void keys_change_with_what_the_view_shows() {
        QFETCH(TimelineChange, change);
        QFETCH(QStringList, changed);
        ChannelTimeline t;
        for (const char* id : {"m0", "m1", "m2"}) add_with_entries(t, id);
        const auto revisions = [&t] {
            QHash<QString, quint64> out;
            for (const TimelineKey& k : t.newest_keys(ChannelTimeline::kMaxMessages))
                out.insert(k.msg_id, k.revision);
            return out;
        };
        const QHash<QString, quint64> before = revisions();
        change(t);
        const QHash<QString, quint64> after = revisions();
        QStringList differ;
        for (auto it = after.constBegin(); it != after.constEnd(); ++it)
            if (before.value(it.key()) != it.value()) differ.append(it.key());
        differ.sort();
        QCOMPARE(differ, changed);
        // What a key names is the message as it is now.
        for (const QString& id : after.keys()) QCOMPARE(t.entry(id)->record, *t.find(id));
    }

    // With the mark taken when the newest page was asked for, only records that came live since follow
    // the page; records the page continues stay in front of it, the rest are older than it or gone.
    void fill_newest_after_a_mark_data() {
        QTest::addColumn<QStringList>("before");  // live records taken in before the mark
        QTest::addColumn<QStringList>("since");   // and after it
        QTest::addColumn<bool>("detached");       // the list was paged away from the present first
        QTest::addColumn<QStringList>("newest");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("older live records the page lacks")
            << QStringList{"a1", "a2"} << QStringList{"a3"} << false << QStringList{"n1", "n2"}
            << QStringList{"n1", "n2", "a3"};
        QTest::newRow("the page continues the list")
            << QStringList{"a1", "a2", "a3"} << QStringList{"a4"} << false << QStringList{"a2", "a3", "n1"}
            << QStringList{"a1", "a2", "a3", "n1", "a4"};
        QTest::newRow("detached, aside before and after the ask")
            << QStringList{"a1", "a2"} << QStringList{"a3"} << true << QStringList{"n1", "a2"}
            << QStringList{"n1", "a2", "a3"};
    }
    void fill_newest_after_a_mark() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, since);
        QFETCH(bool, detached);
        QFETCH(QStringList, newest);
        QFETCH(QStringList, expected);
        ChannelTimeline t;
        const quint64 g = t.restart("C1");
        if (detached) {
            for (const MessageRecord& r : page("h", 10)) t.append(g, r);
            t.prepend(g, page("p", int(ChannelTimeline::kMaxMessages)));
            QVERIFY(t.detached());
        }
        for (const QString& id : before) add_with_entries(t, id);
        const LiveMark mark = t.live_mark();
        for (const QString& id : since) add_with_entries(t, id);
        QList<MessageRecord> records;
        for (const QString& id : newest) records.append(rec(id));

        QVERIFY(t.fill_newest(g, records, mark));
        QVERIFY(!t.detached());
        QCOMPARE(ids(t.records()), expected);
    }

    // A message deleted while a page that still holds it is on its way stays deleted when the page
    // comes, whichever page it is; the journal (the store) is not given it back either. A new channel
    // starts with no deletions remembered.
    void deleted_while_a_page_is_on_its_way_data() {
        QTest::addColumn<TimelineChange>("page_comes");
        QTest::addColumn<QStringList>("expected");
        const auto entries = [](const QStringList& ids) {
            QList<MessageEntry> out;
            for (const QString& id : ids) out.append(MessageEntry{rec(id), {}});
            return out;
        };
        const auto records = [](const QStringList& ids) {
            QList<MessageRecord> out;
            for (const QString& id : ids) out.append(rec(id));
            return out;
        };
        QTest::newRow("the newest page, asked before") << TimelineChange([=](ChannelTimeline& t) {
            t.fill_newest(t.generation(), records({"m1", "d", "m2"}), LiveMark{});
        }) << QStringList{"m1", "m2"};
        QTest::newRow("the newest page without a mark") << TimelineChange([=](ChannelTimeline& t) {
            t.fill_newest(t.generation(), records({"d", "m2"}));
        }) << QStringList{"m1", "m2"};
        QTest::newRow("the whole list") << TimelineChange([=](ChannelTimeline& t) {
            t.replace_all(t.generation(), records({"d", "m1"}));
        }) << QStringList{"m1"};
        QTest::newRow("an older page") << TimelineChange([=](ChannelTimeline& t) {
            t.prepend(t.generation(), records({"o1", "d"}));
        }) << QStringList{"o1", "m1", "m2"};
        QTest::newRow("from the store") << TimelineChange([=](ChannelTimeline& t) {
            t.show_stored(t.generation(), entries({"d", "o1"}));
        }) << QStringList{"o1", "m1", "m2"};
        QTest::newRow("a newer page while detached") << TimelineChange([=](ChannelTimeline& t) {
            t.prepend(t.generation(), page("p", int(ChannelTimeline::kMaxMessages)));
            t.append_newer(t.generation(), entries({"m1", "d", "m2"}));
        }) << QStringList{"m1", "m2"};
    }
    void deleted_while_a_page_is_on_its_way() {
        QFETCH(TimelineChange, page_comes);
        QFETCH(QStringList, expected);
        struct Log : TimelineJournal {
            QStringList told;
            void appended(const QString&, const MessageEntry& e, bool) override { told << e.record.msg_id; }
            void filled(const QString&, const QList<MessageEntry>& list) override {
                for (const MessageEntry& e : list) told << e.record.msg_id;
            }
            void prepended(const QString&, const QString&, const QList<MessageEntry>& list) override {
                for (const MessageEntry& e : list) told << e.record.msg_id;
            }
            void removed(const QString&) override {}
            void edited(const QString&, const QString&) override {}
            void reaction_changed(const QString&, const QString&, const QString&, bool) override {}
        };
        auto log = std::make_shared<Log>();
        ChannelTimeline t;
        t.set_journal(log);
        const quint64 g = t.restart("C1");
        add_with_entries(t, "m1");
        add_with_entries(t, "d");
        t.remove("d");
        add_with_entries(t, "m2");
        log->told.clear();
        page_comes(t);
        QStringList newest = ids(t.records());
        newest = newest.mid(newest.size() - expected.size());
        QCOMPARE(newest, expected);
        QVERIFY(!t.find("d"));
        QVERIFY(!t.reactions_of("d") && !t.attachments_of("d"));
        QVERIFY(!log->told.contains("d"));

        // Another channel: an id deleted before it is not held against it.
        QVERIFY(t.restart("C2") != g);
        QVERIFY(t.fill_newest(t.generation(), {rec("d")}));
        QCOMPARE(ids(t.records()), QStringList{"d"});
    }

    // The journal hears whether a live message follows the one it was told of before without any
    // missed between: not for the first of a channel, nor after the connection changed, until a newest
    // page asked for since then has filled the list.
    void journal_knows_which_live_messages_follow() {
        struct Log : TimelineJournal {
            QStringList appends;
            void appended(const QString&, const MessageEntry& e, bool follows) override {
                appends << e.record.msg_id + (follows ? "+" : "");
            }
            void filled(const QString&, const QList<MessageEntry>&) override {}
            void prepended(const QString&, const QString&, const QList<MessageEntry>&) override {}
            void removed(const QString&) override {}
            void edited(const QString&, const QString&) override {}
            void reaction_changed(const QString&, const QString&, const QString&, bool) override {}
        };
        auto log = std::make_shared<Log>();
        ChannelTimeline t;
        t.set_journal(log);
        quint64 g = t.restart("C1");
        t.append(g, rec("l1"));
        t.append(g, rec("l2"));
        t.link_changed();  // down
        t.link_changed();  // up again
        t.append(g, rec("l3"));
        const LiveMark asked = t.live_mark();
        t.append(g, rec("l4"));
        t.fill_newest(g, {rec("l3"), rec("n1")}, asked);
        t.append(g, rec("l5"));
        const LiveMark stale = t.live_mark();
        t.link_changed();
        t.fill_newest(g, {rec("n2")}, stale);  // asked before the connection changed
        t.append(g, rec("l6"));
        t.fill_newest(g, {rec("n3")});  // no mark: nothing known
        t.append(g, rec("l7"));
        g = t.restart("C2");
        t.append(g, rec("m1"));
        QCOMPARE(log->appends, (QStringList{"l1", "l2+", "l3", "l4+", "l5+", "l6", "l7", "m1"}));
    }

    void unreact_removes_one_occurrence_and_empty_emoji() {
        ChannelTimeline t;
        t.react("m1", "e1", "u1");
        t.react("m1", "e1", "u1");
        t.unreact("m1", "e1", "u1");
        QCOMPARE(*t.reactions_of("m1")->find("e1"), QStringList{"u1"});
        t.unreact("m1", "e1", "u1");
        QVERIFY(t.reactions_of("m1")->empty());
        t.unreact("m2", "e1", "u1");  // no entry: none is made
        QVERIFY(!t.reactions_of("m2"));
    }

    void reply_previews_outlive_a_change_of_channel() {
        ChannelTimeline t;
        t.put_reply_preview("r1", {"Ann", "hello"});
        t.restart();
        QCOMPARE(t.reply_preview("r1"), std::optional<ReplyPreview>(ReplyPreview("Ann", "hello")));
        t.clear_reply_previews();
        QVERIFY(!t.reply_preview("r1"));
    }
};

PELCH_TEST_GUILESS_MAIN(TestChannelTimeline)
#include "test_channel_timeline.moc"
