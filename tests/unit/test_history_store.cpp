// The local history store on its own: what it keeps and gives back after a reopen, how the list's
// changes land in it, trimming, files that are no database of ours, refusals, removal, and a writer
// killed in the middle of a batch.

#include "store/history_store.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>

using namespace pelch;
using store::HistoryStore;
using store::StoredUser;

namespace {

MessageEntry msg(const QString& id, const QString& content = QString()) {
    MessageEntry m;
    m.record.msg_id = id;
    m.record.user_id = "U1";
    m.record.name = "Alice";
    m.record.content = content.isNull() ? "text of " + id : content;
    m.record.date_str = "03:07pm";
    return m;
}

QList<MessageEntry> msgs(const QString& prefix, int first, int last) {
    QList<MessageEntry> out;
    for (int i = first; i <= last; ++i) out.append(msg(prefix + QString::number(i)));
    return out;
}

QStringList ids(const QList<MessageEntry>& list) {
    QStringList out;
    for (const MessageEntry& m : list) out.append(m.record.msg_id);
    return out;
}

QStringList numbered(const QString& prefix, int first, int last) {
    QStringList out;
    for (int i = first; i <= last; ++i) out.append(prefix + QString::number(i));
    return out;
}

int mode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

QList<StoredUser> users_of(HistoryStore& s) {
    auto got = std::make_shared<QList<StoredUser>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    s.load_users([got, done](const QList<StoredUser>& users) {
        *got = users;
        *done = true;
    });
    s.sync();
    return *done ? *got : QList<StoredUser>();
}

}  // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempHome> home;
    QString path() const { return home->path() + "/.pelch_client/history_UME.db"; }

private slots:
    void init() { home = std::make_unique<test::TempHome>(); }
    void cleanup() { home.reset(); }

    void path_is_beside_the_media_folder_and_safe_for_any_id() {
        QCOMPARE(HistoryStore::path_for_user("UME"), path());
        QVERIFY(HistoryStore::path_for_user("").isEmpty());
        const QString odd = HistoryStore::path_for_user("../x/y");
        QCOMPARE(QFileInfo(odd).path(), home->path() + "/.pelch_client");
        QVERIFY(!QFileInfo(odd).fileName().contains(".."));
    }

    // Everything a message view needs comes back after the program starts again, owner-only on disk.
    void messages_and_users_survive_a_reopen() {
        MessageEntry full = msg("m2", QString::fromUtf8("hi \U0001F600 <@UME>"));
        full.record.reply_text = QString::fromUtf8("\n  \u21b3 [bob] earlier");
        full.record.mentions_me = true;
        full.record.reactions.insert(QString::fromUtf8("\U0001F44D"), {"U2", "U3", "U2"});
        full.record.reactions.insert("EPARTY", {"U4"});
        full.attachments = {AttachmentInfo{QJsonObject{{"_id", "A1"},
                                                       {"tag", "attachments"},
                                                       {"filename", "a.png"},
                                                       {"content_type", "image/png"},
                                                       {"size", 123}}}};
        const StoredUser alice{"U1", {"alice", "0001", "Alice", QJsonValue("av1"), "she/her"}};
        const StoredUser bob{"U2", {"bob", "0002", "bob", std::nullopt, QString()}};
        {
            HistoryStore s(path());
            s.append("C1", msg("m1"));
            s.append("C1", full);
            s.append("C2", msg("other"));
            s.put_users({alice, bob});
            QVERIFY(s.sync());
            QCOMPARE(mode_of(path()), 0600);
            QCOMPARE(mode_of(path() + "-wal"), 0600);
        }
        HistoryStore s(path());
        QVERIFY(s.sync());  // reads find nothing until the store's thread has opened the file
        QCOMPARE(ids(s.newest("C1", 10)), QStringList({"m1", "m2"}));
        QCOMPARE(s.newest("C1", 10).at(1), full);
        QCOMPARE(ids(s.newest("C1", 1)), QStringList({"m2"}));
        QCOMPARE(ids(s.newest("C2", 10)), QStringList({"other"}));
        QCOMPARE(users_of(s), QList<StoredUser>({alice, bob}));
    }

    // Live messages, edits, deletions and reactions, as the message list applies them.
    void live_changes_are_applied_in_order() {
        HistoryStore s(path());
        for (const MessageEntry& m : msgs("m", 1, 4)) s.append("C1", m);
        s.append("C2", msg("x1"));
        s.edit("m2", "edited");
        s.remove("m1");
        s.react("m3", "E", "U1");
        s.react("m3", "E", "U1");
        s.react("m3", "F", "U2");
        s.unreact("m3", "E", "U1");
        s.unreact("m3", "F", "U2");  // its last user: the emoji goes
        s.react("x1", "E", "U9");    // a message of another channel
        s.react("unknown", "E", "U9");
        s.append("C1", msg("m4", "sent again"));  // a message seen twice stays in its place
        QVERIFY(s.sync());

        const QList<MessageEntry> c1 = s.newest("C1", 10);
        QCOMPARE(ids(c1), QStringList({"m2", "m3", "m4"}));
        QCOMPARE(c1[0].record.content, QString("edited"));
        QCOMPARE(c1[1].record.reactions.items(), (QList<std::pair<QString, QStringList>>{{"E", {"U1"}}}));
        QCOMPARE(c1[2].record.content, QString("sent again"));
        QCOMPARE(s.newest("C2", 10).at(0).record.reactions.items(),
                 (QList<std::pair<QString, QStringList>>{{"E", {"U9"}}}));
    }

    // The service's newest messages replace what is stored from their first one on. A page that does
    // not reach what is stored goes after it behind a hole: the older messages stay for paging, but the
    // newest run, what a channel shows before the service answers, ends at the hole.
    void newest_from_the_service_data() {
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("run");
        QStringList overlap = numbered("m", 6, 12);
        overlap.removeAll("m8");  // deleted while the program was away
        const QStringList after_overlap = numbered("m", 1, 7) + numbered("m", 9, 12);
        QTest::newRow("overlap") << overlap << after_overlap << after_overlap;
        QTest::newRow("gap") << numbered("m", 20, 25) << numbered("m", 1, 10) + numbered("m", 20, 25)
                             << numbered("m", 20, 25);
        QTest::newRow("same") << numbered("m", 1, 10) << numbered("m", 1, 10) << numbered("m", 1, 10);
    }
    void newest_from_the_service() {
        QFETCH(QStringList, page);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, run);
        HistoryStore s(path());
        for (const MessageEntry& m : msgs("m", 1, 10)) s.append("C1", m, true);
        QList<MessageEntry> list;
        for (const QString& id : page) list.append(msg(id, "fresh " + id));
        s.replace_newest("C1", list);
        s.append("C1", msg("live"), true);
        QVERIFY(s.sync());
        QCOMPARE(ids(s.newest("C1", 100)), kept + QStringList{"live"});
        QCOMPARE(ids(s.newest_run("C1", 100)), run + QStringList{"live"});
        QCOMPARE(s.newest("C1", 100).at(kept.indexOf(page.last())).record.content, "fresh " + page.last());
    }

    // Which stored messages a page of older ("<x": before x) or newer (">x": after x) history may take:
    // only as far as each is known to be the predecessor of the next. Steps: "+a b" live messages of one
    // connection (the first follows nothing known), "=a b" the service's newest page, "<x: a b" an older page
    // before x, "-a" a deletion.
    void runs_stop_at_holes_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("n");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one connection")
            << QStringList{"+a1 a2 a3 a4"} << "<a4" << 50 << QStringList{"a1", "a2", "a3"};
        QTest::newRow("at most n") << QStringList{"+a1 a2 a3 a4"} << "<a4" << 2 << QStringList{"a2", "a3"};
        QTest::newRow("after a reconnect")
            << QStringList{"+a1 a2", "+b1 b2 b3"} << "<b3" << 50 << QStringList{"b1", "b2"};
        QTest::newRow("the first after a reconnect")
            << QStringList{"+a1 a2", "+b1 b2"} << "<b1" << 50 << QStringList();
        QTest::newRow("newest page joining live ones")
            << QStringList{"+a1 a2", "+b1", "=b1 c1 c2"} << "<c2" << 50 << QStringList{"b1", "c1"};
        QTest::newRow("newest page behind a hole")
            << QStringList{"+a1 a2", "=n1 n2 n3"} << "<n1" << 50 << QStringList();
        QTest::newRow("newest page taking a stored one away")
            << QStringList{"+a1 a2 a3", "=n1 a2 n2"} << "<a3" << 50 << QStringList();
        QTest::newRow("older page at the oldest")
            << QStringList{"=n1 n2", "<n1: p1 p2"} << "<n2" << 50 << QStringList{"p1", "p2", "n1"};
        QTest::newRow("older page that lists stored messages")
            << QStringList{"+a1", "+a2", "+a3", "<a3: a1 a2"} << "<a3" << 50 << QStringList{"a1", "a2"};
        QTest::newRow("older page that does not match")
            << QStringList{"+a1", "+a2", "+a3", "<a3: x1 a2"} << "<a3" << 50 << QStringList{"a2"};
        QTest::newRow("the first after a hole deleted")
            << QStringList{"+a1 a2", "+b1 b2", "-b1"} << "<b2" << 50 << QStringList();
        QTest::newRow("a deletion inside a run")
            << QStringList{"+a1 a2 a3", "-a2"} << "<a3" << 50 << QStringList{"a1"};
        QTest::newRow("not stored") << QStringList{"+a1 a2"} << "<zz" << 50 << QStringList();
        QTest::newRow("newer, one connection")
            << QStringList{"+a1 a2 a3 a4"} << ">a1" << 50 << QStringList{"a2", "a3", "a4"};
        QTest::newRow("newer, at most n")
            << QStringList{"+a1 a2 a3 a4"} << ">a1" << 2 << QStringList{"a2", "a3"};
        QTest::newRow("newer, up to a reconnect")
            << QStringList{"+a1 a2", "+b1 b2"} << ">a1" << 50 << QStringList{"a2"};
        QTest::newRow("newer, at a reconnect")
            << QStringList{"+a1 a2", "+b1 b2"} << ">a2" << 50 << QStringList();
        QTest::newRow("newer, through an older page")
            << QStringList{"=n1 n2", "<n1: p1 p2"} << ">p1" << 50 << QStringList{"p2", "n1", "n2"};
        QTest::newRow("newer, over a deletion inside a run")
            << QStringList{"+a1 a2 a3", "-a2"} << ">a1" << 50 << QStringList{"a3"};
        QTest::newRow("newer, newest page behind a hole")
            << QStringList{"+a1 a2", "=n1 n2"} << ">a2" << 50 << QStringList();
        QTest::newRow("newer, not stored") << QStringList{"+a1 a2"} << ">zz" << 50 << QStringList();
    }
    void runs_stop_at_holes() {
        QFETCH(QStringList, steps);
        QFETCH(QString, from);
        QFETCH(int, n);
        QFETCH(QStringList, expected);
        HistoryStore s(path());
        for (const QString& step : steps) {
            QString rest = step.mid(1);
            QString anchor;
            if (step[0] == '<') {
                anchor = rest.section(':', 0, 0);
                rest = rest.section(':', 1);
            }
            const QStringList names = rest.split(' ', Qt::SkipEmptyParts);
            QList<MessageEntry> list;
            for (const QString& id : names) list.append(msg(id));
            if (step[0] == '+')
                for (qsizetype i = 0; i < list.size(); ++i) s.append("C1", list[i], i > 0);
            else if (step[0] == '=')
                s.replace_newest("C1", list);
            else if (step[0] == '<')
                s.prepend("C1", anchor, list);
            else
                s.remove(names.value(0));
        }
        s.append("C2", msg("elsewhere"), true);  // another channel's messages are no predecessors
        QVERIFY(s.sync());
        const QString anchor = from.mid(1);
        QCOMPARE(ids(from[0] == '<' ? s.older_run("C1", anchor, n) : s.newer_run("C1", anchor, n)), expected);
    }

    // A file of the first schema is brought up to date in place: its messages stay, and since nothing
    // was known of their order they start no runs.
    void a_file_of_the_first_schema_is_migrated() {
        QDir().mkpath(QFileInfo(path()).path());
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &db), SQLITE_OK);
        const char* v1 =
            "CREATE TABLE messages(channel_id TEXT NOT NULL, seq INTEGER NOT NULL, msg_id TEXT NOT NULL,"
            " user_id TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL, date_str TEXT NOT NULL,"
            " reply_text TEXT NOT NULL, mentions_me INTEGER NOT NULL, reactions TEXT NOT NULL,"
            " attachments TEXT NOT NULL, PRIMARY KEY(channel_id, seq)) WITHOUT ROWID;"
            "CREATE UNIQUE INDEX messages_by_id ON messages(msg_id, channel_id);"
            "CREATE TABLE users(user_id TEXT PRIMARY KEY, username TEXT NOT NULL, discriminator TEXT NOT "
            "NULL,"
            " display_name TEXT NOT NULL, avatar TEXT, pronouns TEXT) WITHOUT ROWID;"
            "INSERT INTO messages VALUES('C1', 0, 'o1', 'U1', 'Alice', 'one', '03:07pm', '', 0, '[]', '[]');"
            "INSERT INTO messages VALUES('C1', 1, 'o2', 'U1', 'Alice', 'two', '03:07pm', '', 0, '[]', '[]');"
            "PRAGMA application_id=1347175240; PRAGMA user_version=1;";
        const int rc = sqlite3_exec(db, v1, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        QCOMPARE(rc, SQLITE_OK);

        test::LogCapture log;
        HistoryStore s(path());
        s.append("C1", msg("o3"), true);
        QVERIFY(s.sync());
        QCOMPARE(log.count_starting_with("[ERROR]"), 0);
        QCOMPARE(ids(s.newest("C1", 10)), (QStringList{"o1", "o2", "o3"}));
        QCOMPARE(s.newest("C1", 10).first().record.content, QString("one"));
        QCOMPARE(ids(s.newest_run("C1", 10)), (QStringList{"o2", "o3"}));
        QVERIFY(s.older_run("C1", "o2", 10).isEmpty());
        QVERIFY(QDir(QFileInfo(path()).path()).entryList({"history_UME.db.bad-*"}, QDir::Files).isEmpty());
    }

    // Older pages join the stored history at its old end; a page the store cannot place is not guessed at.
    void older_pages_join_at_the_old_end() {
        HistoryStore s(path());
        for (const MessageEntry& m : msgs("m", 5, 8)) s.append("C1", m);
        s.prepend("C1", "m5", msgs("m", 1, 4));
        s.prepend("C1", "m7", {msg("stray")});  // m7 is not the oldest stored: no place for it
        s.prepend("C1", "nowhere", {msg("stray2")});
        QVERIFY(s.sync());
        QCOMPARE(ids(s.newest("C1", 100)), numbered("m", 1, 8));
    }

    void keeps_the_newest_per_channel() {
        HistoryStore s(path());
        const int n = HistoryStore::kMessagesPerChannel + 50;
        for (const MessageEntry& m : msgs("m", 1, n)) s.append("C1", m);
        s.append("C2", msg("x"));
        QVERIFY(s.sync());
        const QList<MessageEntry> kept = s.newest("C1", n);
        QCOMPARE(kept.size(), HistoryStore::kMessagesPerChannel);
        QCOMPARE(kept.first().record.msg_id, QString("m51"));
        QCOMPARE(kept.last().record.msg_id, "m" + QString::number(n));
        QCOMPARE(s.newest("C2", 10).size(), 1);
    }

    // Many small batches, as live messages make them: the log is folded back, so the files stay small.
    void many_batches_keep_the_files_small() {
        HistoryStore s(path());
        for (int i = 0; i < 1500; ++i) {
            s.append("C1", msg(QString::number(i), QString(200, 'x')));
            s.sync();
        }
        QVERIFY(s.sync());
        QCOMPARE(s.newest("C1", 2000).size(), 1500);
        const qint64 log = QFileInfo(path() + "-wal").size();
        QVERIFY2(log <= 2 * 1024 * 1024, qPrintable(QString::number(log)));
        QVERIFY2(QFileInfo(path()).size() <= 2 * 1024 * 1024,
                 qPrintable(QString::number(QFileInfo(path()).size())));
    }

    // A file that is no database of ours is moved aside with one line, and a new one works.
    void foreign_files_are_moved_aside_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("random bytes") << 0;
        QTest::newRow("another schema version") << 1;
        QTest::newRow("another program's database") << 2;
    }
    void foreign_files_are_moved_aside() {
        QFETCH(int, kind);
        QDir().mkpath(QFileInfo(path()).path());
        if (kind == 0) {
            QByteArray noise(64 * 1024, '\0');
            QRandomGenerator gen(7);
            for (char& c : noise) c = char(gen.bounded(256));
            QFile f(path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(noise);
        } else {
            const char* sql = kind == 1 ? "PRAGMA application_id=1347175240; PRAGMA user_version=99; "
                                          "CREATE TABLE messages(x);"
                                        : "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES('mine');";
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(path()).constData(), &db), SQLITE_OK);
            const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
            sqlite3_close(db);
            QCOMPARE(rc, SQLITE_OK);
        }
        QFile original(path());
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();

        test::LogCapture log;
        HistoryStore s(path());
        s.append("C1", msg("m1"));
        QVERIFY(s.sync());
        QCOMPARE(log.count_starting_with("[ERROR] history store: "), 1);
        QCOMPARE(log.count_starting_with("[ERROR] history store disabled"), 0);
        QVERIFY(s.enabled());
        QCOMPARE(ids(s.newest("C1", 10)), QStringList({"m1"}));
        const QStringList aside =
            QDir(QFileInfo(path()).path()).entryList({"history_UME.db.bad-*"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QFile kept(QFileInfo(path()).path() + "/" + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), before);
    }

    // A folder that cannot hold the file, or a disk that fills up: the store goes off with one line and
    // every later call is harmless.
    void refusals_turn_the_store_off_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("folder cannot be made") << false;
        QTest::newRow("disk full") << true;
    }
    void refusals_turn_the_store_off() {
        QFETCH(bool, full);
        test::LogCapture log;
        QString where = path();
        store::StoreOptions options;
        if (full) {
            options.max_page_count = 8;
        } else {
            QFile blocker(home->path() + "/.pelch_client");  // a file where the folder should be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        HistoryStore s(where, options);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 200; ++i)
                s.append("C1", msg(QStringLiteral("m%1-%2").arg(round).arg(i), QString(500, 'x')));
            s.sync();
        }
        s.react("m0-1", "E", "U1");
        s.sync();
        QVERIFY(!s.enabled());
        QVERIFY(s.newest("C1", 10).isEmpty());
        QCOMPARE(log.count_starting_with("[ERROR] history store disabled: "), 1);
    }

    // A link as the database or one of its companions: SQLite never writes where it points; the store
    // goes off with one line.
    void links_turn_the_store_off_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("the database") << "";
        QTest::newRow("its write-ahead log") << "-wal";
        QTest::newRow("its index") << "-shm";
    }
    void links_turn_the_store_off() {
        QFETCH(QString, suffix);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("target");
        QVERIFY(QDir().mkpath(QFileInfo(path()).path()));
        QVERIFY(QFile::link(target, path() + suffix));
        test::LogCapture log;
        HistoryStore s(path());
        s.append("C1", msg("m1", "hello"));
        s.sync();
        QVERIFY(!s.enabled());
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(log.count_starting_with("[ERROR] history store disabled: " + path() + suffix +
                                         " is a symbolic link"),
                 1);
        QCOMPARE(log.lines().size(), 1);
    }

    void removing_the_database_removes_every_file() {
        HistoryStore s(path());
        for (const MessageEntry& m : msgs("m", 1, 20)) s.append("C1", m);
        QVERIFY(s.sync());
        QFile aside(path() + ".bad-20260101-000000-000");
        QVERIFY(aside.open(QIODevice::WriteOnly));
        aside.close();
        QVERIFY(QFile::exists(path()) && QFile::exists(path() + "-wal"));

        s.remove_database();
        s.append("C1", msg("late"));
        s.sync();
        const QStringList left = QDir(QFileInfo(path()).path()).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(left.filter("history_").isEmpty(), qPrintable(left.join(' ')));
        QVERIFY(s.newest("C1", 10).isEmpty());
    }

    // The program's end: the batch still waiting for its delay is written, both connections close and
    // the write-ahead log goes back into the database, before any destructor would run. Afterwards
    // nothing is written or read.
    void closing_writes_the_last_batch_and_folds_the_log() {
        HistoryStore s(path());
        for (const MessageEntry& m : msgs("m", 1, 5)) s.append("C1", m);
        QVERIFY(s.sync());
        QCOMPARE(ids(s.newest("C1", 10)), numbered("m", 1, 5));  // the reader's connection is open too
        for (const MessageEntry& m : msgs("m", 6, 8)) s.append("C1", m);
        s.remove("m2");
        QVERIFY(QFile::exists(path() + "-wal"));

        QVERIFY(s.close());
        QVERIFY(!QFile::exists(path() + "-wal"));
        QVERIFY(!QFile::exists(path() + "-shm"));
        s.append("C1", msg("late"));
        QVERIFY(s.newest("C1", 10).isEmpty());
        QVERIFY(s.sync());
        QVERIFY(s.close());

        HistoryStore again(path());
        QVERIFY(again.sync());
        QStringList expected = numbered("m", 1, 8);
        expected.removeOne("m2");
        QCOMPARE(ids(again.newest("C1", 10)), expected);
    }

    // A writer killed at any moment: the next start opens the store with every batch it had committed.
    void a_killed_writer_loses_no_committed_batch() {
        const QString report = home->path() + "/committed.txt";
        const QByteArray program = PELCH_STORE_WRITER;
        const QByteArray db = QFile::encodeName(path()), out = QFile::encodeName(report);
        char* args[] = {const_cast<char*>(program.constData()), const_cast<char*>(db.constData()),
                        const_cast<char*>(out.constData()), nullptr};
        // posix_spawn rather than a fork of this threaded process, which the race detector refuses.
        pid_t pid = 0;
        QCOMPARE(posix_spawn(&pid, program.constData(), nullptr, nullptr, args, environ), 0);
        auto last_committed = [&report] {
            QFile f(report);
            int last = -1;
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray& line : f.readAll().split('\n'))
                    if (line.startsWith("committed ")) last = std::max(last, line.mid(10).toInt());
            return last;
        };
        QTRY_VERIFY_WITH_TIMEOUT(last_committed() >= 30, 20000);
        ::kill(pid, SIGKILL);  // it goes on writing batches until then
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        const int committed = last_committed();

        test::LogCapture log;
        HistoryStore s(path());
        QVERIFY(s.sync());
        QVERIFY(s.enabled());
        for (int b = 0; b <= committed; ++b)
            QCOMPARE(ids(s.newest("C" + QString::number(b), 100)),
                     numbered(QStringLiteral("b%1-").arg(b), 0, 19));
        QCOMPARE(log.count_starting_with("[ERROR] history store"), 0);
    }
};

PELCH_TEST_GUILESS_MAIN(TestHistoryStore)
#include "test_history_store.moc"
