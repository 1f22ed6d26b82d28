#include "core/reconnect_backoff.h"
#include "support/test_main.h"

#include <QList>
#include <QTest>

#include <memory>

using namespace pelch;

namespace {

// A draw that returns `share` of each cap (0: the shortest wait, 1: the longest) and notes the caps.
struct Draws {
    double share = 1.0;
    QList<int> caps;
};

ReconnectBackoff::Jitter drawing(const std::shared_ptr<Draws>& draws) {
    return [draws](int cap) {
        draws->caps.append(cap);
        return static_cast<int>(cap * draws->share);
    };
}

}  // namespace

class TestReconnectBackoff : public QObject {
    Q_OBJECT

private slots:
    // Failures in a row, with no opening between them.
    void failures_in_a_row_data() {
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("max");
        QTest::addColumn<double>("share");
        QTest::addColumn<QList<int>>("delays");
        QTest::addColumn<QList<int>>("caps");
        QTest::newRow("longest draws double up to the maximum")
            << 1000 << 30000 << 1.0 << QList<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}
            << QList<int>{2000, 4000, 8000, 16000, 30000, 30000, 30000};
        QTest::newRow("shortest draws: at once after the first")
            << 1000 << 30000 << 0.0 << QList<int>{1000, 0, 0, 0, 0, 0, 0, 0}
            << QList<int>{2000, 4000, 8000, 16000, 30000, 30000, 30000};
        QTest::newRow("half of each cap")
            << 20 << 100 << 0.5 << QList<int>{20, 20, 40, 50, 50} << QList<int>{40, 80, 100, 100};
        QTest::newRow("a maximum below the base is the base")
            << 50 << 10 << 1.0 << QList<int>{50, 50, 50} << QList<int>{50, 50};
        QTest::newRow("no base delay") << 0 << 100 << 1.0 << QList<int>{0, 0, 0} << QList<int>{};
    }
    void failures_in_a_row() {
        QFETCH(int, base);
        QFETCH(int, max);
        QFETCH(double, share);
        QFETCH(QList<int>, delays);
        QFETCH(QList<int>, caps);
        auto draws = std::make_shared<Draws>();
        draws->share = share;
        ReconnectBackoff backoff(base, max, 60000, drawing(draws));
        QList<int> got;
        for (qsizetype i = 0; i < delays.size(); ++i) got.append(backoff.next_delay_ms(i * 100));
        QCOMPARE(got, delays);
        QCOMPARE(draws->caps, caps);
    }

    // Many failures in a row never overflow the cap, and a draw outside [0, cap] is clamped into it.
    void long_runs_stay_within_the_cap() {
        int asked = 0;
        ReconnectBackoff backoff(1000, 30000, 60000,
                                 [&asked](int cap) { return asked++ % 2 ? -5 : cap * 3; });
        QCOMPARE(backoff.next_delay_ms(0), 1000);
        for (int i = 0; i < 1000; ++i) {
            const int delay = backoff.next_delay_ms(0);
            QVERIFY2(delay == 0 || delay == 30000 || i < 4, qPrintable(QString::number(delay)));
            QVERIFY(delay >= 0 && delay <= 30000);
        }
    }

    // An opening resets the waits only when the connection stayed up for the reset time.
    void openings_data() {
        QTest::addColumn<qint64>("up_ms");  // how long the connection stayed up
        QTest::addColumn<int>("delay");     // the wait after its loss
        QTest::addColumn<QList<int>>("caps");
        QTest::newRow("a short connection goes on doubling")
            << qint64(59999) << 8000 << QList<int>{2000, 4000, 8000};
        QTest::newRow("a minute starts at the base again") << qint64(60000) << 1000 << QList<int>{2000, 4000};
        QTest::newRow("an hour as well") << qint64(3600000) << 1000 << QList<int>{2000, 4000};
    }
    void openings() {
        QFETCH(qint64, up_ms);
        QFETCH(int, delay);
        QFETCH(QList<int>, caps);
        auto draws = std::make_shared<Draws>();
        ReconnectBackoff backoff(1000, 30000, 60000, drawing(draws));
        qint64 now = 1000000;
        QCOMPARE(backoff.next_delay_ms(now), 1000);
        QCOMPARE(backoff.next_delay_ms(now += 1000), 2000);
        QCOMPARE(backoff.next_delay_ms(now += 2000), 4000);
        backoff.opened(now += 4000);
        QCOMPARE(backoff.next_delay_ms(now += up_ms), delay);
        QCOMPARE(draws->caps, caps);
        // After a reset, the next failure in a row draws from twice the base again.
        if (delay == 1000) {
            QCOMPARE(backoff.next_delay_ms(now += 1000), 2000);
            QCOMPARE(draws->caps.last(), 2000);
        }
    }

    // The time between failed openings does not count as time up.
    void only_an_opening_resets() {
        ReconnectBackoff backoff(1000, 30000, 60000, [](int cap) { return cap; });
        QCOMPARE(backoff.next_delay_ms(0), 1000);
        QCOMPARE(backoff.next_delay_ms(3600000), 2000);
        backoff.opened(3600000);
        QCOMPARE(backoff.next_delay_ms(3600001), 4000);
        QCOMPARE(backoff.next_delay_ms(7200000), 8000);
    }

    // The default draw covers [0, cap] and nothing outside it.
    void uniform_draws_cover_the_range() {
        QCOMPARE(ReconnectBackoff::uniform_jitter(0), 0);
        QCOMPARE(ReconnectBackoff::uniform_jitter(-3), 0);
        bool low = false;
        bool high = false;
        for (int i = 0; i < 20000 && !(low && high); ++i) {
            const int d = ReconnectBackoff::uniform_jitter(7);
            QVERIFY(d >= 0 && d <= 7);
            low = low || d == 0;
            high = high || d == 7;
        }
        QVERIFY(low && high);
    }
};

PELCH_TEST_APPLESS_MAIN(TestReconnectBackoff)
#include "test_reconnect_backoff.moc"
