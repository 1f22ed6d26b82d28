#include "atomic_writer_content.h"

namespace pelch::test {

// Sizes vary so that a kill lands in writes of every length.
QByteArray atomic_writer_content(const QByteArray& name, int version) {
    QByteArray out = name + ' ' + QByteArray::number(version) + '\n';
    const qsizetype size = 100 + (static_cast<qint64>(version) * 7919 + name.size() * 104729) % 400000;
    quint32 x = static_cast<quint32>(version) * 2654435761u + static_cast<quint32>(name.size());
    out.reserve(out.size() + size + 16);
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out.append(static_cast<char>(x >> 24));
    }
    out += "\nend " + QByteArray::number(version) + '\n';
    return out;
}

}  // namespace pelch::test
