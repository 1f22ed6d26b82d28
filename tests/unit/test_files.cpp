// The program's own files: links on the way to them are found, and a file is never written through one.

#include "core/files.h"
#include "support/stand_in.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace pelch;

class TestFiles : public QObject {
    Q_OBJECT

private slots:
    // Which link on the way to a file counts: the file itself, and in the program's folder every folder
    // up to that one, never a folder of the user's around it.
    void symbolic_link_on_path_data() {
        QTest::addColumn<QString>("link");      // made under the home folder, pointing elsewhere
        QTest::addColumn<QString>("file");      // looked at, under the home folder
        QTest::addColumn<QString>("expected");  // under the home folder; empty: none
        QTest::newRow("none") << ""
                              << ".pelch_client/avatars/emoji_E.png"
                              << "";
        QTest::newRow("the file") << ".pelch_client/avatars/emoji_E.png"
                                  << ".pelch_client/avatars/emoji_E.png"
                                  << ".pelch_client/avatars/emoji_E.png";
        QTest::newRow("its folder") << ".pelch_client/avatars"
                                    << ".pelch_client/avatars/emoji_E.png"
                                    << ".pelch_client/avatars";
        QTest::newRow("the program's folder") << ".pelch_client"
                                              << ".pelch_client/avatars/emoji_E.png"
                                              << ".pelch_client";
        QTest::newRow("a link beside it") << ".pelch_client/other"
                                          << ".pelch_client/config.json"
                                          << "";
        QTest::newRow("a folder of the user's") << ".local"
                                                << ".local/share/pelch_client/version.txt"
                                                << "";
        QTest::newRow("a file outside the program's folder") << ".local/share/pelch_client/version.txt"
                                                             << ".local/share/pelch_client/version.txt"
                                                             << ".local/share/pelch_client/version.txt";
    }

    void symbolic_link_on_path() {
        QFETCH(QString, link);
        QFETCH(QString, file);
        QFETCH(QString, expected);
        test::TempHome home;
        QTemporaryDir elsewhere;
        const QString at = home.path() + '/' + link;
        if (!link.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(at).path()));
            QVERIFY(QFile::link(elsewhere.filePath("gone"), at));  // dangling
        }
        const std::optional<QString> found = pelch::symbolic_link_on_path(home.path() + '/' + file);
        QCOMPARE(found.value_or(QString()), expected.isEmpty() ? QString() : home.path() + '/' + expected);
    }

    // The home folder itself may be a link (as on systems whose /home is one): that is no refusal.
    void home_folder_link_is_fine() {
        QTemporaryDir real;
        QTemporaryDir links;
        const QString home_link = links.filePath("home");
        QVERIFY(QFile::link(real.path(), home_link));
        test::ScopedEnv env("HOME", home_link.toUtf8());
        QVERIFY(!pelch::symbolic_link_on_path(home_link + "/.pelch_client/config.json"));
        write_file_atomically(home_link + "/written", "x");
        QVERIFY(QFile::exists(real.filePath("written")));
    }

    // An atomic file refuses a link with one line; the link and its target stay as they were.
    void atomic_file_refuses_a_link() {
        QTemporaryDir dir;
        const QString target = dir.filePath("target");
        const QString link = dir.filePath("link");
        QVERIFY(QFile::link(target, link));
        test::LogCapture log;
        AtomicFile file(link);
        QVERIFY(!file.is_open());
        QVERIFY(!file.write("x", 1));
        QVERIFY(!file.commit());
        QCOMPARE(file.error(), link + " is a symbolic link");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, write_file_atomically(link, "y"));
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo(link).isSymbolicLink());
        QCOMPARE(log.lines(),
                 (QStringList{"[ERROR] not writing " + link + ": " + link + " is a symbolic link",
                              "[ERROR] not writing " + link + ": " + link + " is a symbolic link"}));
        QCOMPARE(
            QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"link"});
    }

    void printable_escapes_control_characters() {
        QCOMPARE(printable(QString::fromUtf8("a\nb\x1b[2J\tc\u0085d\u00e9")),
                 QString::fromUtf8("a\\x0ab\\x1b[2J\\x09c\\x85d\u00e9"));
    }
};

PELCH_TEST_GUILESS_MAIN(TestFiles)
#include "test_files.moc"
