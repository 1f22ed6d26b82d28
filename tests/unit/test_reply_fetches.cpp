/*
 * Tests two limits on fetching by id. A list of named ids is reduced to its first five distinct
 * ones, and a key noted as failed is held back until the retry time has passed. That time comes
 * from process-wide settings, which a test may replace while it runs.
 */
#include "core/reply_fetches.h"
#include "core/settings.h"
#include "support/test_main.h"

#include <QTest>

using namespace pelch;

class TestReplyFetches : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test, also a failed one, so changed timing does not leak into
    // the next.
    void cleanup() { set_timing_for_testing(Timing{}); }

    void ids_to_fetch_data() {
        QTest::addColumn<QStringList>("named");
        QTest::addColumn<QStringList>("fetched");
        QTest::newRow("none") << QStringList() << QStringList();
        QTest::newRow("fewer than five") << QStringList{"a", "b"} << QStringList{"a", "b"};
        QTest::newRow("the first five of seven")
            << QStringList{"a", "b", "c", "d", "e", "f", "g"} << QStringList{"a", "b", "c", "d", "e"};
        QTest::newRow("repeats count once, in the order first named")
            << QStringList{"b", "a", "b", "b", "c", "a", "d", "e", "f"}
            << QStringList{"b", "a", "c", "d", "e"};
        // The limit counts distinct ids, not entries.
        QTest::newRow("one id a hundred times") << QStringList(100, "a") << QStringList{"a"};
    }
    void ids_to_fetch() {
        QFETCH(QStringList, named);
        QFETCH(QStringList, fetched);
        QCOMPARE(reply_ids_to_fetch(named), fetched);
    }

    void failures_are_remembered_until_the_retry_time() {
        FailedLookups failed;
        QVERIFY(!failed.recently_failed("c1/r1"));
        failed.note_failure("c1/r1");
        QVERIFY(failed.recently_failed("c1/r1"));
        QVERIFY(!failed.recently_failed("c2/r1"));
        Timing at_once;
        // With no retry time, a failure noted just now has already run out.
        at_once.reply_retry_ms = 0;
        set_timing_for_testing(at_once);
        QVERIFY(!failed.recently_failed("c1/r1"));
        set_timing_for_testing(Timing{});
        QVERIFY(!failed.recently_failed("c1/r1"));  // the run-out entry was dropped
    }
};

PELCH_TEST_APPLESS_MAIN(TestReplyFetches)
#include "test_reply_fetches.moc"
