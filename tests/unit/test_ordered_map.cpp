// The insertion-ordered map, on both sides of the size where it starts to keep an index by key, and the
// quick hash of the ids that index it.

#include "core/id_key.h"
#include "core/ordered_map.h"
#include "support/test_main.h"

#include <QSet>
#include <QStringList>
#include <QTest>

using pelch::OrderedMap;
using Map = OrderedMap<QString, int>;

namespace {

QString keys(const Map& m) {
    QStringList out;
    for (const auto& [k, v] : m) out.append(k + '=' + QString::number(v));
    return out.join(' ');
}

// Keys k0..k(n-1) with values 0..n-1.
Map counting(int n) {
    Map m;
    for (int i = 0; i < n; ++i) m.insert(QStringLiteral("k%1").arg(i), i);
    return m;
}

}  // namespace

class TestOrderedMap : public QObject {
    Q_OBJECT

private slots:
    // The same operations on a map searched in order and on an indexed one, and across the size where
    // the index is built.
    void operations_data() {
        QTest::addColumn<int>("size");
        for (int n : {2, int(Map::kIndexedFrom) - 1, int(Map::kIndexedFrom), 40})
            QTest::newRow(qPrintable(QStringLiteral("%1 keys").arg(n))) << n;
    }
    void operations() {
        QFETCH(int, size);
        Map m = counting(size);
        QCOMPARE(m.size(), size);
        for (int i = 0; i < size; ++i) QCOMPARE(*m.find(QStringLiteral("k%1").arg(i)), i);
        QVERIFY(!m.contains("absent"));

        // Replacing keeps the place; erasing from the middle keeps the order of the rest, and every
        // key is still found at its value afterwards.
        m.insert("k0", 100);
        QVERIFY(m.erase("k1"));
        QVERIFY(!m.erase("k1"));
        QCOMPARE(m.items().first().first, QString("k0"));
        QCOMPARE(*m.find("k0"), 100);
        QVERIFY(!m.contains("k1"));
        for (int i = 2; i < size; ++i) QCOMPARE(*m.find(QStringLiteral("k%1").arg(i)), i);

        // Erased, then inserted again: at the end. slot() tells whether it made the entry.
        QVERIFY(m.slot("k1").second);
        QVERIFY(!m.slot("k1").second);
        QCOMPARE(m.items().last().first, QString("k1"));
        QCOMPARE(m.size(), size);
        m["k1"] = 7;
        QCOMPARE(*m.find("k1"), 7);
    }

    // A copy is a value of its own, however it was made.
    void copies_do_not_share_changes() {
        for (int n : {3, 20}) {
            Map a = counting(n);
            const Map b = a;
            *a.find("k2") = -1;
            a.insert("new", 1);
            a.erase("k0");
            QCOMPARE(*b.find("k2"), 2);
            QVERIFY(!b.contains("new"));
            QVERIFY(b.contains("k0"));
            QCOMPARE(keys(b), keys(counting(n)));
            QVERIFY(!(a == b));
        }
    }

    // Shrinking below the index size, and a map reserved large from empty, still find every key.
    void shrinking_and_reserved() {
        Map m = counting(12);
        for (int i = 0; i < 10; ++i) QVERIFY(m.erase(QStringLiteral("k%1").arg(i)));
        QCOMPARE(keys(m), QString("k10=10 k11=11"));
        m.insert("k3", 3);
        QCOMPARE(keys(m), QString("k10=10 k11=11 k3=3"));
        m.clear();
        QVERIFY(m.empty());
        QVERIFY(!m.contains("k10"));

        Map r;
        r.reserve(100);
        for (int i = 0; i < 30; ++i) r.insert(QStringLiteral("k%1").arg(i), i);
        QCOMPARE(keys(r), keys(counting(30)));
        QCOMPARE(*r.find("k29"), 29);
    }

    // Tables take the low bits of the hash: ids that differ only in a digit or two (as the service's do)
    // must still spread over them, whatever the seed.
    void ids_spread_over_the_low_bits_data() {
        QTest::addColumn<QString>("pattern");
        QTest::newRow("message ids") << "M%1";
        QTest::newRow("user ids") << "01HZX3Q8K9T2%1";
        QTest::newRow("short") << "%1";
    }
    void ids_spread_over_the_low_bits() {
        QFETCH(QString, pattern);
        constexpr int kIds = 4096;
        for (size_t seed : {size_t(0), size_t(0x5eed), ~size_t(0)}) {
            QList<int> buckets(kIds, 0);
            QSet<size_t> hashes;
            for (int i = 0; i < kIds; ++i) {
                const size_t h = pelch::id_hash(pattern.arg(i, 8, 10, QChar('0')), seed);
                hashes.insert(h);
                ++buckets[int(h % kIds)];
            }
            QCOMPARE(hashes.size(), kIds);
            // About one id per bucket on average; a weak mix piles them up in a few.
            QVERIFY2(*std::max_element(buckets.cbegin(), buckets.cend()) <= 10, qPrintable(pattern));
            QCOMPARE(int(std::count(buckets.cbegin(), buckets.cend(), 0)) < kIds / 2, true);
        }
        QVERIFY(pelch::id_hash(u"M1", 1) != pelch::id_hash(u"M1", 2));
        QCOMPARE(pelch::id_hash(QString("M1"), 7), pelch::id_hash(u"M1", 7));
    }
};

PELCH_TEST_APPLESS_MAIN(TestOrderedMap)
#include "test_ordered_map.moc"
