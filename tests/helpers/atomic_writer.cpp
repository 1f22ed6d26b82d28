// Writes the program's kinds of files over and over through its atomic writers, until it is killed:
// the crash-safety test kills it at random moments and then reads what it left. Each version of a
// file is told by its first line and can be rebuilt from it, so a reader can tell a whole file from a
// torn one. Usage: pelch_atomic_writer DIR FIRST_VERSION
#include "atomic_writer_content.h"
#include "core/files.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The session file and the version file are written whole; downloads arrive in pieces.
struct Target {
    const char* name;
    bool streamed;
};
constexpr Target kTargets[] = {
    {"config.json", false}, {"emoji_E1.png", true}, {"att_A1.bin", true}, {"version", false}};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR FIRST_VERSION\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    std::puts("ready");
    std::fflush(stdout);
    for (int version = std::atoi(argv[2]);; ++version) {
        for (const Target& t : kTargets) {
            const QString path = dir + '/' + t.name;
            const QByteArray data = pelch::test::atomic_writer_content(t.name, version);
            if (!t.streamed) {
                pelch::write_file_atomically(path, data);
                continue;
            }
            pelch::AtomicFile file(path);
            constexpr qsizetype kPiece = 16 * 1024;
            for (qsizetype at = 0; at < data.size(); at += kPiece)
                if (!file.write(data.constData() + at, std::min(kPiece, data.size() - at))) return 1;
            if (!file.commit()) return 1;
        }
    }
}
