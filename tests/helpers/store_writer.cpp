// Writes batches into a history store until it is killed: batch b puts messages "b{b}-0".."b{b}-19"
// into channel "C{b}" and appends "committed {b}" to the report file once the batch is on disk.

#include "store/history_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    qputenv("QT_NO_GLIB", "1");  // the plain event dispatcher is enough here
    QCoreApplication app(argc, argv);
    std::FILE* report = std::fopen(argv[2], "a");
    if (!report) return 2;
    pelch::store::HistoryStore store(QString::fromLocal8Bit(argv[1]));
    for (int b = 0;; ++b) {
        for (int i = 0; i < 20; ++i) {
            pelch::MessageEntry m;
            m.record.msg_id = QStringLiteral("b%1-%2").arg(b).arg(i);
            m.record.content = QString(200, QChar('a' + i));
            store.append(QStringLiteral("C%1").arg(b), m);
        }
        if (!store.sync() || !store.enabled()) return 1;
        std::fprintf(report, "committed %d\n", b);
        std::fflush(report);
    }
}
