// The cached listing of the media directory: what it lists, and that a file renamed into the
// directory after a listing is in the next one.

#include "core/media_listing.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>

using pelch::MediaListing;

namespace {

void write(const QString& path) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

}  // namespace

class TestMediaListing : public QObject {
    Q_OBJECT

private slots:
    void lists_files_only() {
        QTemporaryDir dir;
        write(dir.filePath("emoji_A.png"));
        write(dir.filePath(".hidden"));
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        MediaListing listing;
        QCOMPARE(listing.names(dir.path()), (QSet<QString>{"emoji_A.png", ".hidden"}));
    }

    void missing_directory_lists_nothing() {
        QTemporaryDir dir;
        write(dir.filePath("a"));
        MediaListing listing;
        QCOMPARE(listing.names(dir.path()).size(), 1);
        QCOMPARE(listing.names(dir.filePath("gone")), QSet<QString>());
        QVERIFY(dir.remove());
        QCOMPARE(listing.names(dir.path()), QSet<QString>());
    }

    // Downloads arrive by a rename, at any moment, also right after a listing; as settled listings
    // are kept, the rename has to show through the directory's time.
    void renamed_in_file_is_seen_data() {
        QTest::addColumn<bool>("settled");
        QTest::newRow("right after a change") << false;
        QTest::newRow("long after a change") << true;
    }
    void renamed_in_file_is_seen() {
        QFETCH(bool, settled);
        QTemporaryDir dir;
        write(dir.filePath("att_1.png"));
        if (settled) {
            namespace fs = std::filesystem;
            const fs::path p(dir.path().toStdString());
            fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(5));
        }
        MediaListing listing;
        QCOMPARE(listing.names(dir.path()), QSet<QString>{"att_1.png"});
        QCOMPARE(listing.names(dir.path()), QSet<QString>{"att_1.png"});
        QTemporaryDir elsewhere;
        write(elsewhere.filePath("tmp"));
        QVERIFY(QFile::rename(elsewhere.filePath("tmp"), dir.filePath("emoji_B.gif")));
        QCOMPARE(listing.names(dir.path()), (QSet<QString>{"att_1.png", "emoji_B.gif"}));
    }

    // On a file system with coarse time stamps a rename may leave the directory's time as it was: the
    // writer's note is what makes the new file show.
    void write_within_the_same_tick_is_seen() {
        namespace fs = std::filesystem;
        QTemporaryDir dir;
        write(dir.filePath("att_1.png"));
        const fs::path p(dir.path().toStdString());
        const auto still = fs::last_write_time(p) - std::chrono::seconds(5);
        fs::last_write_time(p, still);
        MediaListing listing;
        QCOMPARE(listing.names(dir.path()), QSet<QString>{"att_1.png"});

        QTemporaryDir elsewhere;
        write(elsewhere.filePath("tmp"));
        QVERIFY(QFile::rename(elsewhere.filePath("tmp"), dir.filePath("emoji_B.gif")));
        fs::last_write_time(p, still);
        // Without the note the time alone cannot tell (this is the case the note is for).
        QCOMPARE(listing.names(dir.path()), QSet<QString>{"att_1.png"});

        pelch::note_media_written();
        QCOMPARE(listing.names(dir.path()), (QSet<QString>{"att_1.png", "emoji_B.gif"}));
        QCOMPARE(listing.names(dir.path()), (QSet<QString>{"att_1.png", "emoji_B.gif"}));
    }
};

PELCH_TEST_GUILESS_MAIN(TestMediaListing)
#include "test_media_listing.moc"
