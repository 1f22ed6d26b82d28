// Emoji downloads in flight, against the devserver: one download per identifier at a time, the set of
// identifiers in flight, the result handed to the caller, and downloads that outlive their owner.

#include "core/files.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/emoji_downloads.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QTest>

#include <memory>
#include <mutex>

using namespace pelch;

namespace {

using Report = std::pair<QString, std::optional<QString>>;  // identifier, file

// What the downloads reported, from their own threads.
struct Reports {
    // Mutable so that the const taken() can lock it too. It guards the list that download threads
    // append to while the test thread polls.
    mutable std::mutex mutex;
    QList<Report> reports;

    // The callback keeps a pointer to this object, which must therefore outlive the download. `id`
    // is just the label the test chose, so two callbacks for one identifier can be told apart.
    net::EmojiDownloads::Done collector(const QString& id) {
        return [this, id](const std::optional<QString>& file) {
            std::lock_guard lock(mutex);
            reports.append({id, file});
        };
    }
    QList<Report> taken() const {
        std::lock_guard lock(mutex);
        return reports;
    }
};

}  // namespace

class TestEmojiDownloads : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    // Shared by all tests and rows and not emptied by init(), so a test must remove a file that a
    // later one would find cached.
    QTemporaryDir dir;

    int requests_for(const QString& id) const {
        int n = 0;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.path() == "/cdn/emojis/" + id.toUtf8()) ++n;
        return n;
    }
    // The 300 ms delay holds the identifier in flight long enough for the test to act during the
    // download.
    void serve_slowly(const QString& id, int status) {
        dev::CannedResponse slow =
            test::answer(status, status == 200 ? QByteArray("GIF89a") : QByteArray("{}"),
                         status == 200 ? "image/gif" : "application/json");
        slow.delay_ms = 300;
        server->set_override("GET", "/cdn/emojis/" + id, slow, 1);
    }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
        QVERIFY(dir.isValid());
    }
    void init() {
        server->clear_requests();
        server->clear_overrides();
    }
    void cleanupTestCase() { server.reset(); }

    void one_download_per_identifier_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("file");
        QTest::newRow("found") << 200 << "emoji_EONE.gif";
        QTest::newRow("failed") << 404 << "";
    }
    void one_download_per_identifier() {
        QFETCH(int, status);
        QFETCH(QString, file);
        serve_slowly("EONE", status);
        Reports reports;
        net::EmojiDownloads downloads;
        QVERIFY(downloads.start("EONE", dir.path(), "tok", reports.collector("EONE")));
        // Refused while the first is in flight. Its own label would expose a report from the
        // refused call, which would also upset the counts below.
        QVERIFY(!downloads.start("EONE", dir.path(), "tok", reports.collector("EONE again")));
        QVERIFY(downloads.start("ETWO", dir.path(), "tok", reports.collector("ETWO")));
        QCOMPARE(downloads.in_flight(), (QSet<QString>{"EONE", "ETWO"}));

        QTRY_COMPARE(reports.taken().size(), 2);
        // Checked without waiting: an identifier has to leave the set before its result is
        // reported, or this could still find one.
        QVERIFY(downloads.in_flight().isEmpty());
        QCOMPARE(requests_for("EONE"), 1);
        const std::optional<QString> expected =
            file.isEmpty() ? std::nullopt : std::optional<QString>(dir.filePath(file));
        QVERIFY(reports.taken().contains(Report("EONE", expected)));
        QVERIFY(reports.taken().contains(Report("ETWO", std::nullopt)));
        QCOMPARE(find_cached_emoji(dir.path(), "EONE"), expected);

        // Once it has ended, the identifier may be fetched again (a cached file answers at once).
        QVERIFY(downloads.start("EONE", dir.path(), "tok", reports.collector("EONE")));
        QTRY_COMPARE(reports.taken().size(), 3);
        QCOMPARE(reports.taken().last(), Report("EONE", expected));
        // After a success the cached file answers and the count stays 1; after a failure nothing
        // was cached, so a second request goes out.
        QCOMPARE(requests_for("EONE"), file.isEmpty() ? 2 : 1);
        // Left in place, the file would answer the "failed" row from the cache, and its 404 would
        // never be asked for.
        if (expected) QVERIFY(QFile::remove(*expected));
    }

    // The owner may go while a download runs: the download still ends and reports.
    void download_outlives_its_owner() {
        serve_slowly("ELATE", 200);
        Reports reports;
        auto downloads = std::make_unique<net::EmojiDownloads>();
        QVERIFY(downloads->start("ELATE", dir.path(), "", reports.collector("ELATE")));
        // Waits until the request has reached the server, so that the reset below falls within the
        // delayed answer and not before the download began.
        QVERIFY(server->wait_for_requests(1));
        downloads.reset();
        QTRY_COMPARE(reports.taken().size(), 1);
        QCOMPARE(reports.taken().first(), Report("ELATE", dir.filePath("emoji_ELATE.gif")));
    }
};

PELCH_TEST_GUILESS_MAIN(TestEmojiDownloads)
#include "test_emoji_downloads.moc"
