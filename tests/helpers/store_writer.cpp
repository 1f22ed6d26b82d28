// Writes batches into a history store until it is killed: batch b puts messages "b{b}-0".."b{b}-19"
// into channel "C{b}" and prints "committed {b}" once the batch is on disk.

#include "store/history_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    pelch::store::HistoryStore store(QString::fromLocal8Bit(argv[1]));
    for (int b = 0;; ++b) {
        for (int i = 0; i < 20; ++i) {
            pelch::store::StoredMessage m;
            m.msg_id = QStringLiteral("b%1-%2").arg(b).arg(i);
            m.content = QString(200, QChar('a' + i));
            store.append(QStringLiteral("C%1").arg(b), m);
        }
        if (!store.sync() || !store.enabled()) return 1;
        std::printf("committed %d\n", b);
        std::fflush(stdout);
    }
}
