// The media cache's plain rules: the content-type tables, the lookups over the extension lists, the
// identifiers that may become file names, and the test of image paths.

#include "core/media_cache.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pelch;

namespace {

// Needs the parent folder to exist, as QFile creates no directories. A failed QVERIFY2 returns
// from this helper only: the test is marked failed, but the caller runs on.
void touch(const QString& path) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write("x");
}

}  // namespace

// Qt Test runs the private slots. One ending in "_data" fills the table for the slot of the same
// name, which then runs once per row; the fetched names and types must match the columns.
class TestMediaCache : public QObject {
    Q_OBJECT

private slots:
    // One header goes through two tables that differ in their known types and in their defaults:
    // ".png" for an emoji, ".bin" for an attachment.
    void content_type_extension_data() {
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QString>("emoji");
        QTest::addColumn<QString>("attachment");
        QTest::newRow("gif") << QByteArray("image/gif") << ".gif"
                             << ".gif";
        QTest::newRow("webp") << QByteArray("image/webp") << ".webp"
                              << ".webp";
        QTest::newRow("jpeg") << QByteArray("image/jpeg") << ".jpg"
                              << ".jpg";
        QTest::newRow("jpg") << QByteArray("image/jpg") << ".jpg"
                             << ".jpg";
        QTest::newRow("png") << QByteArray("image/png") << ".png"
                             << ".png";
        // Video types are known to the attachment table only, so the emoji side falls to its
        // default.
        QTest::newRow("webm") << QByteArray("video/webm") << ".png"
                              << ".webm";
        QTest::newRow("mp4") << QByteArray("video/mp4") << ".png"
                             << ".mp4";
        QTest::newRow("svg") << QByteArray("image/svg+xml") << ".png"
                             << ".svg";
        // Case-sensitive: upper case matches nothing and takes the default.
        QTest::newRow("upper-case gif") << QByteArray("IMAGE/GIF") << ".png"
                                        << ".bin";
        QTest::newRow("pdf") << QByteArray("application/pdf") << ".png"
                             << ".bin";
        // No content type gives ".mp3" or ".wav", although the lookups list them.
        QTest::newRow("mpeg audio") << QByteArray("audio/mpeg") << ".png"
                                    << ".bin";
        QTest::newRow("mp3 audio") << QByteArray("audio/mp3") << ".png"
                                   << ".bin";
        QTest::newRow("wav audio") << QByteArray("audio/wav") << ".png"
                                   << ".bin";
        // A null array, as opposed to an unknown type, must also reach the defaults.
        QTest::newRow("missing header") << QByteArray() << ".png"
                                        << ".bin";
        // The first row that holds decides, whatever comes later in the text.
        QTest::newRow("png before gif in text") << QByteArray("image/png; name=a.gif") << ".gif"
                                                << ".gif";
        // The attachment table tries webm before mp4, so the later word in the text wins.
        QTest::newRow("mp4 before webm in text") << QByteArray("video/mp4; x=webm") << ".png"
                                                 << ".webm";
        // The match is on any part of the text: "jpg" in the parameter beats svg for the
        // attachment and keeps the emoji from its default.
        QTest::newRow("svg with jpg") << QByteArray("image/svg+xml; x=jpg") << ".jpg"
                                      << ".jpg";
    }
    void content_type_extension() {
        QFETCH(QByteArray, content_type);
        QFETCH(QString, emoji);
        QFETCH(QString, attachment);
        QCOMPARE(emoji_extension_for(content_type), emoji);
        QCOMPARE(attachment_extension_for(content_type), attachment);
    }

    // Which of the cached files a lookup takes: the first extension of its list, spelled exactly.
    void lookup_order_data() {
        QTest::addColumn<QString>("kind");  // emoji, view (ATTACHMENT_EXTENSIONS), open (OPEN_EXTENSIONS)
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("expected");  // empty: nothing found
        QTest::newRow("emoji gif before jpg")
            << "emoji" << QStringList{"emoji_E1.jpg", "emoji_E1.gif"} << "emoji_E1.gif";
        // The jpeg is made first and also sorts first by name, yet the png wins: neither creation
        // order nor name order may decide.
        QTest::newRow("emoji png first")
            << "emoji" << QStringList{"emoji_E1.jpeg", "emoji_E1.png"} << "emoji_E1.png";
        QTest::newRow("emoji webp before jpeg")
            << "emoji" << QStringList{"emoji_E1.jpeg", "emoji_E1.webp"} << "emoji_E1.webp";
        QTest::newRow("emoji bmp unknown") << "emoji" << QStringList{"emoji_E1.bmp"} << "";
        // The identifier has to match whole. "emoji_E10.png" begins with "emoji_E1" and
        // "emoji_E.png" is one character short; neither belongs to E1.
        QTest::newRow("emoji other id") << "emoji" << QStringList{"emoji_E10.png", "emoji_E.png"} << "";
        // On a file system that ignores case, a bare existence check for "emoji_E1.png" would
        // succeed here, so the spelling itself has to be compared.
        QTest::newRow("emoji upper-case ext") << "emoji" << QStringList{"emoji_E1.PNG"} << "";
        QTest::newRow("emoji attachment name") << "emoji" << QStringList{"att_E1.png"} << "";
        QTest::newRow("view image before video")
            << "view" << QStringList{"att_A1.mp4", "att_A1.jpeg"} << "att_A1.jpeg";
        QTest::newRow("view audio") << "view" << QStringList{"att_A1.wav", "att_A1.mp3"} << "att_A1.mp3";
        // attachment_extension_for can give ".svg", but neither extension list leads to such a
        // file; the open row below expects the same.
        QTest::newRow("view svg unseen") << "view" << QStringList{"att_A1.svg"} << "";
        QTest::newRow("view bin unseen") << "view" << QStringList{"att_A1.bin"} << "";
        // ".bin", the default for unknown types, is found through OPEN_EXTENSIONS but not through
        // ATTACHMENT_EXTENSIONS.
        QTest::newRow("open bin") << "open" << QStringList{"att_A1.bin"} << "att_A1.bin";
        // The default ending comes after the known ones, so a file with a telling extension is
        // preferred.
        QTest::newRow("open bin last") << "open" << QStringList{"att_A1.bin", "att_A1.wav"} << "att_A1.wav";
        QTest::newRow("open svg unseen") << "open" << QStringList{"att_A1.svg"} << "";
        // A folder under a cache name is no cached file.
        QTest::newRow("folder skipped") << "open" << QStringList{"att_A1.png/", "att_A1.gif"} << "att_A1.gif";
    }
    void lookup_order() {
        QFETCH(QString, kind);
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString& f : files) {
            // A trailing slash in a row's name asks for a folder instead of a file; chopped(1)
            // takes the slash off for mkdir.
            if (f.endsWith('/'))
                QVERIFY(QDir(dir.path()).mkdir(f.chopped(1)));
            else
                touch(dir.filePath(f));
        }
        // The identifiers are fixed, so a row's files count only if they are named for E1 (emoji)
        // or A1 (attachments). A kind other than "emoji" or "view" is treated as "open".
        const std::optional<QString> found =
            kind == "emoji"  ? find_cached_emoji(dir.path(), "E1")
            : kind == "view" ? find_cached_attachment(dir.path(), "A1", ATTACHMENT_EXTENSIONS)
                             : find_cached_attachment(dir.path(), "A1", OPEN_EXTENSIONS);
        // Lookups return the path inside the folder, not the bare name. An empty expectation is
        // turned into an empty string first, since filePath("") would give the folder's own path
        // and never equal a missing result.
        QCOMPARE(found.value_or(QString()), expected.isEmpty() ? QString() : dir.filePath(expected));
    }

    // An identifier that could leave the folder or name the folder itself finds nothing, even when a
    // file of the name it would make exists.
    void unusable_identifiers_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("planted");  // relative to the cache folder
        // Prefix, identifier and extension join to "att_sub/x.png", a real file in a subfolder,
        // which a lookup without the identifier check would reach.
        QTest::newRow("slash") << "sub/x"
                               << "att_sub/x.png";
        QTest::newRow("leading slash") << "/x"
                                       << "att_/x.png";
        // "att_" + "." + ".png" makes "att_..png", a harmless name in itself; the identifier is
        // refused all the same.
        QTest::newRow("dot") << "."
                             << "att_..png";
        QTest::newRow("dot dot") << ".."
                                 << "att_...png";
        // No file is planted for this one; the empty name skips that step below.
        QTest::newRow("up and out") << "../../x"
                                    << "";
        QTest::newRow("empty") << ""
                               << "att_.png";
        // The string is joined from parts because a literal would end at the NUL. A C path ends
        // there too, which would cut the name to "att_x", the file planted here.
        QTest::newRow("nul") << QString("x") + QChar(0) + "y"
                             << "att_x";
    }
    void unusable_identifiers() {
        QFETCH(QString, id);
        QFETCH(QString, planted);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        if (!planted.isEmpty()) {
            // Makes the parent folder, needed for names such as "att_sub/x.png"; for a plain name
            // it is the cache folder, which is already there.
            QDir(dir.path()).mkpath(QFileInfo(dir.filePath(planted)).path());
            touch(dir.filePath(planted));
            QString emoji = planted;
            // Swaps the four characters of "att_" for the emoji prefix, so "att_sub/x.png" also
            // gives "emoji_sub/x.png" and both lookups have something to find. Planted names
            // therefore have to begin with "att_".
            emoji.replace(0, 4, "emoji_");
            QDir(dir.path()).mkpath(QFileInfo(dir.filePath(emoji)).path());
            touch(dir.filePath(emoji));
        }
        // The lookups are tried as well as the check, since they must refuse the identifier on
        // their own. Where a file was planted, an empty result cannot be put down to a missing
        // file.
        QVERIFY(!is_usable_identifier(id));
        QVERIFY(!find_cached_attachment(dir.path(), id, OPEN_EXTENSIONS));
        QVERIFY(!find_cached_emoji(dir.path(), id));
    }

    void usable_identifiers_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("letters and digits") << "01HXYZ9";
        // Only one and two dots name folders; three are an ordinary file name.
        QTest::newRow("three dots") << "...";
        QTest::newRow("dot inside") << "a.b";
        QTest::newRow("non-ASCII") << QString::fromUtf8("caf\u00e9");
#ifndef _WIN32
        // On Windows the backslash separates folders, so this identifier is expected to be usable
        // only elsewhere.
        QTest::newRow("backslash outside Windows") << "a\\b";
#endif
    }
    void usable_identifiers() {
        QFETCH(QString, id);
        QVERIFY(is_usable_identifier(id));
        QTemporaryDir dir;
        // The file is named by emoji_file_name but expected under a name spelled out here, which
        // ties the writing side and the lookup to the same form: "a.b" gives "emoji_a.b.gif".
        touch(dir.filePath(emoji_file_name(id, ".gif")));
        QCOMPARE(find_cached_emoji(dir.path(), id).value_or(QString()), dir.filePath("emoji_" + id + ".gif"));
    }

    void image_path_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        for (const char* ext : {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg"})
            QTest::addRow("%s", ext) << QString("/tmp/a.%1").arg(ext) << true;
        QTest::newRow("mixed case") << "shot.PnG" << true;
        // ASCII case is ignored, and the backslashes have no effect on the result.
        QTest::newRow("upper case") << "C:\\Users\\x\\PIC.JPEG" << true;
        // Nothing is required before the dot.
        QTest::newRow("dot only name") << ".png" << true;
        QTest::newRow("tiff") << "a.tiff" << false;
        // Ends in "png", but the dot belongs to the extension.
        QTest::newRow("no dot") << "apng" << false;
        // Only the end of the whole path counts, not an extension on a folder along the way.
        QTest::newRow("image folder") << "/tmp/pics.png/notes.txt" << false;
        // A regular expression closed with "$" can match before a final newline and would wrongly
        // accept this.
        QTest::newRow("trailing newline") << "a.png\n" << false;
        QTest::newRow("trailing blank") << "a.png " << false;
        QTest::newRow("jpg extra letter") << "a.jpgx" << false;
        // Unicode case folding would take the long s for an "s".
        QTest::newRow("long s") << QString::fromUtf8("a.\u017Fvg") << false;
    }
    void image_path() {
        QFETCH(QString, path);
        QFETCH(bool, image);
        QCOMPARE(is_image_path(path), image);
    }
};

PELCH_TEST_GUILESS_MAIN(TestMediaCache)
#include "test_media_cache.moc"
