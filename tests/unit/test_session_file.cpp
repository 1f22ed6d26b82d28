// The session file: what load_config accepts, the exact bytes save_config writes, and permissions.
#include "client/pelch_client.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace pelch;

namespace {

// Where the tests expect the session file. PelchClient is given no path, so each test creates its
// TempHome before the client, and the two must arrive at this same place.
QString config_path(const test::TempHome& home) {
    return home.path() + "/.pelch_client/config.json";
}

// Puts a file in place as a starting state, making its folder when needed. The permissions are set
// after writing because the umask could narrow those given at creation. A failed QVERIFY returns
// only from this helper: the test is marked as failed but the caller goes on.
void write_raw(const QString& path, const QByteArray& bytes, QFile::Permissions perms) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    f.setPermissions(perms);
}

// The permission bits of a path, following links. A failed stat gives 0xffff, which lies above the
// largest masked value, 0777, so a missing file can never equal an expected mode.
unsigned mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0xffff;
    return st.st_mode & 0777;
}

}  // namespace

// The tests drive PelchClient through its public session fields and its two calls, load_config and
// save_config, then look at the disk and at the log. Each works in a temporary home of its own, so
// none depends on what another has written.
class TestSessionFile : public QObject {
    Q_OBJECT

private slots:
    void load_data() {
        QTest::addColumn<QByteArray>("file");  // empty = no file at all
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("user_id");
        QTest::addColumn<QString>("username");

        QTest::newRow("no file") << QByteArray() << ""
                                 << ""
                                 << "";
        // Malformed text must leave the three fields empty without an exception, which would fail
        // the row.
        QTest::newRow("not json") << QByteArray("{token: x") << ""
                                  << ""
                                  << "";
        // Valid JSON of the wrong shape: three strings in the right order are still not taken as
        // the fields, which are found by name only.
        QTest::newRow("array") << QByteArray(R"(["t", "u", "n"])") << ""
                               << ""
                               << "";
        QTest::newRow("number") << QByteArray("42") << ""
                                << ""
                                << "";
        // Fields are read independently of each other. A null token counts as none, yet the user
        // id beside it is still loaded.
        QTest::newRow("token null") << QByteArray(R"({"token": null, "user_id": "u1"})") << ""
                                    << "u1"
                                    << "";
        QTest::newRow("token empty") << QByteArray(R"({"token": "", "username": "ann"})") << ""
                                     << ""
                                     << "ann";
        QTest::newRow("only token") << QByteArray(R"({"token": "tok"})") << "tok"
                                    << ""
                                    << "";
        QTest::newRow("extra members ignored")
            << QByteArray(R"({"theme": "x", "username": "ann", "token": "tok", "user_id": "u1", "n": 3})")
            << "tok"
            << "u1"
            << "ann";
    }

    void load() {
        QFETCH(QByteArray, file);
        QFETCH(QString, token);
        QFETCH(QString, user_id);
        QFETCH(QString, username);
        test::TempHome home;
        if (!file.isEmpty()) write_raw(config_path(home), file, QFile::ReadOwner | QFile::WriteOwner);

        PelchClient client;
        client.load_config();
        // Null and empty are treated as one here and for the two fields below; the difference
        // between them matters only when saving.
        QCOMPARE(client.session_token.isEmpty() ? QString() : client.session_token,
                 token.isEmpty() ? QString() : token);
        QCOMPARE(client.session_user_id.isEmpty() ? QString() : client.session_user_id,
                 user_id.isEmpty() ? QString() : user_id);
        QCOMPARE(client.session_username.isEmpty() ? QString() : client.session_username,
                 username.isEmpty() ? QString() : username);
        // Nothing is ever written by reading.
        if (file.isEmpty()) QVERIFY(!QFile::exists(config_path(home)));
    }

    void save_writes_exact_bytes_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("user_id");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("plain") << "tok"
                               << "u1"
                               << "ann"
                               << QByteArray(R"({"token": "tok", "user_id": "u1", "username": "ann"})");
        // A null QString is written as JSON null, while the next row's empty one is written as "".
        // Testing isEmpty() instead of isNull() when saving would merge the two.
        QTest::newRow("absent fields are null")
            << "tok" << QString() << QString()
            << QByteArray(R"({"token": "tok", "user_id": null, "username": null})");
        QTest::newRow("empty stays text")
            << "tok"
            << ""
            << "" << QByteArray(R"({"token": "tok", "user_id": "", "username": ""})");
        QTest::newRow("non-ascii escaped") << "t/\"k"
                                           << "u1" << QString::fromUtf8("Zoë 😀")
                                           << QByteArray(
                                                  "{\"token\": \"t/\\\"k\", \"user_id\": \"u1\", "
                                                  "\"username\": \"Zo\\u00eb \\ud83d\\ude00\"}");
    }

    void save_writes_exact_bytes() {
        QFETCH(QString, token);
        QFETCH(QString, user_id);
        QFETCH(QString, username);
        QFETCH(QByteArray, expected);
        test::TempHome home;
        PelchClient client;
        client.session_token = token;
        client.session_user_id = user_id;
        client.session_username = username;
        client.save_config();

        QFile f(config_path(home));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);

        // A second client holds nothing in memory, so what it reports must have come from the
        // file.
        PelchClient reread;
        reread.load_config();
        QCOMPARE(reread.session_token, token);
        // A null name was saved as null and comes back as empty text.
        QCOMPARE(reread.session_username, username.isNull() ? QString("") : username);
    }

    void save_creates_owner_only_folder_and_file() {
        test::TempHome home;
        PelchClient client;
        client.session_token = "tok";
        client.save_config();
        // Exact modes are compared, so both too many and too few bits fail. The owner needs the
        // execute bit to enter the folder.
        QCOMPARE(mode_of(home.path() + "/.pelch_client"), 0700u);
        QCOMPARE(mode_of(config_path(home)), 0600u);
        // No temporary file is left beside it.
        QCOMPARE(QDir(home.path() + "/.pelch_client").entryList(QDir::Files), QStringList{"config.json"});
    }

    // The old file starts at mode 0646. Writing new bytes into an existing file keeps its mode, so
    // the save has to bring about 0600 itself rather than rely on how new files are created.
    void save_over_world_readable_file_narrows_it() {
        test::TempHome home;
        write_raw(
            config_path(home), R"({"token": "old", "user_id": "x", "username": "y", "extra": 1})",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOther);
        PelchClient client;
        client.session_token = "new";
        client.session_user_id = "u";
        client.session_username = "n";
        client.save_config();
        QCOMPARE(mode_of(config_path(home)), 0600u);
        QFile f(config_path(home));
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The old "extra" member is gone: a save replaces the whole content and merges nothing
        // from the previous file.
        QCOMPARE(f.readAll(), QByteArray(R"({"token": "new", "user_id": "u", "username": "n"})"));
    }

    // At start a session folder and file that others may read are narrowed back to their owner, and
    // the session is still taken.
    void start_narrows_a_readable_session() {
        test::TempHome home;
        write_raw(config_path(home), R"({"token": "tok", "user_id": "u1", "username": "ann"})",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Set explicitly, as the mode mkpath gives a new folder depends on the umask of whoever
        // runs the test.
        QVERIFY(QFile::setPermissions(home.path() + "/.pelch_client", QFile::ReadOwner | QFile::WriteOwner |
                                                                          QFile::ExeOwner | QFile::ReadGroup |
                                                                          QFile::ExeGroup | QFile::ReadOther |
                                                                          QFile::ExeOther));
        // These two checks prove that the start state really is wide. Without them the checks
        // after loading could pass although load_config had changed nothing.
        QCOMPARE(mode_of(config_path(home)), 0644u);
        QCOMPARE(mode_of(home.path() + "/.pelch_client"), 0755u);
        PelchClient client;
        // Loading alone both narrows the modes and reads the token; no save takes part.
        client.load_config();
        QCOMPARE(client.session_token, QString("tok"));
        QCOMPARE(mode_of(config_path(home)), 0600u);
        QCOMPARE(mode_of(home.path() + "/.pelch_client"), 0700u);
    }

    // A session file that is a link is neither read nor written through, whether it dangles or names a
    // file; one line says why each time.
    void session_file_link_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("dangling") << false;
        QTest::newRow("to a file") << true;
    }
    void session_file_link() {
        QFETCH(bool, existing);
        test::TempHome home;
        QTemporaryDir elsewhere;
        // Only a name so far. In the dangling row nothing is ever created under it, so its later
        // absence shows that the save did not follow the link.
        const QString target = elsewhere.filePath("stolen.json");
        const QByteArray planted = R"({"token": "planted", "user_id": "x", "username": "y"})";
        if (existing) write_raw(target, planted, QFile::ReadOwner | QFile::WriteOwner);
        // write_raw is not used for the config path here, so the folder has to be made by hand
        // before a link can be placed in it.
        QVERIFY(QDir().mkpath(home.path() + "/.pelch_client"));
        // The first argument is what the link points to, the second is the link itself.
        QVERIFY(QFile::link(target, config_path(home)));
        test::LogCapture log;

        PelchClient client;
        client.load_config();
        // In the row with a real file this shows that its readable, well-formed content was not
        // taken.
        QCOMPARE(client.session_token, QString());
        // The refused load left no token, so one is set to give the save something to write.
        client.session_token = "secret";
        client.save_config();

        if (existing) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), planted);
        } else {
            QVERIFY(!QFileInfo::exists(target));
        }
        // The link must survive too. A save that renamed a new file over it would leave the target
        // alone yet replace the link.
        QVERIFY(QFileInfo(config_path(home)).isSymbolicLink());
        QCOMPARE(log.count_starting_with("[ERROR] session file not read: "), 1);
        QCOMPARE(log.count_starting_with("[ERROR] not writing "), 1);
        // One line from the load and one from the save, and nothing else.
        QCOMPARE(log.lines().size(), 2);
        // The refusal may name the path and the reason but must not carry the token into the log.
        for (const QString& line : log.lines()) QVERIFY(!line.contains("secret"));
    }

    // A session file that another user owns is not taken, nor changed.
    void session_file_of_another_user() {
        // Changing a file's owner needs privilege, so an ordinary run skips this test instead of
        // failing it.
        if (::geteuid() != 0) QSKIP("only the superuser can give a file to another user");
        test::TempHome home;
        write_raw(config_path(home), R"({"token": "theirs"})",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // The ids only have to differ from the running user's, which is 0 at this point.
        QCOMPARE(::chown(QFile::encodeName(config_path(home)).constData(), 65534, 65534), 0);
        test::LogCapture log;
        PelchClient client;
        client.load_config();
        QCOMPARE(client.session_token, QString());
        // The superuser could read and change this file, so an empty token and an unchanged 0644
        // come from a check of the owner, not from a lack of rights. Narrowing as in
        // start_narrows_a_readable_session must not happen here.
        QCOMPARE(mode_of(config_path(home)), 0644u);
        QCOMPARE(log.count_starting_with("[ERROR] session file not read: "), 1);
    }

    void save_failure_is_silent() {
        test::TempHome home;
        // A file where the folder should be makes the save impossible.
        write_raw(home.path() + "/.pelch_client", "x", QFile::ReadOwner | QFile::WriteOwner);
        PelchClient client;
        client.session_token = "tok";
        // An exception leaving this call would fail the test; the caller gets no sign that nothing
        // was saved.
        client.save_config();  // must not throw
        // The obstacle is left as it was: the save does not delete it to make room for its folder.
        QVERIFY(QFileInfo(home.path() + "/.pelch_client").isFile());
    }
};

PELCH_TEST_GUILESS_MAIN(TestSessionFile)
#include "test_session_file.moc"
