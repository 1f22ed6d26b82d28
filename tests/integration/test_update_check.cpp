// The update check against the devserver: what it asks for, what it logs, what it leaves on disk, and
// the replacement of a stand-in executable in a temporary folder (never this program) by a signed one.

#include "core/settings.h"
#include "dev_server.h"
#include "net/http.h"
#include "support/stand_in.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "update/updater.h"
#include "update_test_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace pelch;
using namespace pelch::updater;

namespace {

// Runs the updater in this process against a local HTTP server and compares its outcome, log
// lines, requests and files with what each case expects. One server lives for the whole class,
// while the folders, environment and update settings are made anew before each test and data row,
// so a case starts with nothing served and nothing installed. A test serves files, usually signed
// by the signing script, calls check_update or download_file, and then reads the disk. The dialog
// is a recorder placed first in PATH, and the helper script lands in a private TMPDIR, so both can
// be examined afterwards.
constexpr qsizetype kBigBinary = 1000000;

// An unreadable or absent file comes back as "(missing)", so a test can compare absence like any
// other content; an empty file still gives an empty array.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// The executable the update server hands out: a script that leaves a marker beside itself when it
// runs, padded to `size` bytes so that the download takes several chunks.
QByteArray new_binary(qsizetype size) {
    // The text ends in '#', so the padding is one long shell comment, and "exit 0" ends the script
    // before it. The same size gives the same bytes each time, which lets a test sign one copy and
    // serve another. The size must be at least the script's own length.
    QByteArray b = "#!/bin/sh\nprintf 'new program ran' > \"$(dirname \"$0\")/started\"\nexit 0\n#";
    return b + QByteArray(size - b.size(), 'x');
}

// The signature the signing script makes with `key` for `data` announced as `version`.
QByteArray signature_of(const QByteArray& data, const QByteArray& version, const QString& key) {
    // The folder and the files in it go when this object is destroyed, so the signature is read
    // into memory before the return.
    QTemporaryDir dir;
    test::write_file(dir.filePath("file"), data);
    QProcess p;
    // The version goes to the script as an argument of its own beside the data file, so callers
    // must pass it in the form the updater will check: "1.0", not " 1.0\n".
    p.start("sh", {kSignUpdateScript, key, dir.filePath("file"), QString::fromUtf8(version),
                   dir.filePath("file.sig")});
    // The exit code means something only once the process has finished, hence the order. A QVERIFY
    // can't be used in a function that returns a value, so a failed signing ends the whole
    // program.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        qFatal("signing failed: %s", p.readAllStandardError().constData());
    return read_file(dir.filePath("file.sig"));
}

// The answer holds the full body but sends only its first `sent` bytes before closing. With 150000
// sent, two whole chunks (131072 bytes) arrive and 18928 bytes of a third.
dev::CannedResponse cut_answer(const QByteArray& body, int sent) {
    dev::CannedResponse c;
    c.body = body;
    c.content_type = "application/octet-stream";
    c.partial_body = sent;
    c.close_at_once = true;
    return c;
}

}  // namespace

class TestUpdateCheck : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server_;
    // From here to script_dir_, everything is set again by init for each test and row; only the
    // server and the old executable's text carry over.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<test::TempHome> home_;
    std::unique_ptr<test::ScopedEnv> path_env_;
    std::unique_ptr<test::ScopedEnv> tmpdir_env_;
    QString install_dir_;
    QString exe_;
    QString bin_;
    QString records_;
    QString script_dir_;
    // Writes to the same marker file as the new executable but with other words, so the marker
    // tells which of the two ran.
    QByteArray old_binary_ = "#!/bin/sh\nprintf 'old program ran' > \"$(dirname \"$0\")/started\"\n";

    QString url() const { return server_->origin() + "/updates/pelch_client"; }
    // Where the updater puts its download, beside the executable; the tests also place leftovers
    // here beforehand to see what becomes of them.
    QString new_path() const { return exe_ + ".new"; }

    // Keeps the updater's own lines in order and drops those of other parts of the program. The
    // prefix with its blank is 16 characters long, so mid(16) leaves just the message.
    QStringList updater_lines(const test::LogCapture& log) const {
        QStringList out;
        for (const QString& l : log.lines())
            if (l.startsWith("[pelch-updater] ")) out.append(l.mid(16));
        return out;
    }

    // Counts since init cleared the recorded requests. The path must match in full, so a request
    // for pelch_client.sig is not counted.
    int binary_requests() const {
        int n = 0;
        for (const dev::RecordedRequest& r : server_->requests())
            if (r.path() == "/updates/pelch_client") ++n;
        return n;
    }

    // Without a signature the signature file on the server is left as it was; after init that
    // means there is none.
    void serve_update(const QByteArray& version, const QByteArray& binary,
                      const std::optional<QByteArray>& sig) {
        server_->set_update_file("version.txt", version);
        server_->set_update_file("update.txt", "Line one\n  Line two  \n");
        server_->set_update_file("pelch_client", binary);
        if (sig) server_->set_update_file("pelch_client.sig", *sig);
    }

    // Replaces the settings as a whole, not just the key, and takes the executable's path from
    // exe_, so exe_ must be set first. An empty string stands for a build without a key.
    void set_key(const QString& hex) {
        UpdateSettings s;
        s.public_key_hex = hex;
        s.packaged = true;
        s.executable_path = exe_;
        set_update_settings_for_testing(s);
    }

private slots:
    // When a check fails here QtTest runs none of the tests, so the others can use server_ without
    // testing it.
    void initTestCase() {
        server_ = test::start_devserver();
        QVERIFY(server_);
        set_endpoints_for_testing(server_->endpoints());
    }

    // QtTest calls this before every test function and every data row. The order matters: the
    // paths come first, then the files in them, then the environment and settings that point to
    // them.
    void init() {
        tmp_ = std::make_unique<QTemporaryDir>();
        home_ = std::make_unique<test::TempHome>();
        // Quotes, blanks and a dollar sign: the paths must reach the script as arguments only.
        install_dir_ = tmp_->filePath("install dir 'q' $HOME");
        exe_ = install_dir_ + "/pelch_client";
        bin_ = tmp_->filePath("bin");
        records_ = tmp_->filePath("records");
        script_dir_ = tmp_->filePath("tmp");
        QVERIFY(QDir().mkpath(install_dir_));
        QVERIFY(QDir().mkpath(script_dir_));
        test::write_script(exe_, old_binary_);
        test::write_recorder(bin_, "zenity", records_);
        // bin_ comes first so that the recorder is found before an installed zenity; the system
        // folders stay for sh, openssl and dirname.
        path_env_ = std::make_unique<test::ScopedEnv>("PATH", (bin_ + ":/usr/bin:/bin").toUtf8());
        tmpdir_env_ = std::make_unique<test::ScopedEnv>("TMPDIR", script_dir_.toUtf8());
        set_key(kTestUpdatePublicKey);
        // The server is shared, so canned answers, files and recorded requests of the previous
        // test would otherwise leak into this one and upset its request counts.
        server_->clear_overrides();
        for (const char* name : {"version.txt", "update.txt", "pelch_client", "pelch_client.sig"})
            server_->remove_update_file(name);
        server_->clear_requests();
    }

    // QtTest runs this after a failed test too, so a test may change the timing or the settings
    // and return early without restoring them. The temporary folder goes last because the
    // environment variables point into it.
    void cleanup() {
        set_timing_for_testing(Timing{});
        set_update_settings_for_testing(build_update_settings());
        tmpdir_env_.reset();
        path_env_.reset();
        home_.reset();
        tmp_.reset();
    }

    void cleanupTestCase() { set_endpoints_for_testing(build_endpoints()); }

    // Every way the check ends without a download; the client then starts.
    void no_update_data() {
        // Optional values keep an absent file apart from an empty one: B() serves nothing, while
        // B("") serves a version.txt of no bytes.
        QTest::addColumn<std::optional<QByteArray>>("served");     // version.txt; absent: 404
        QTest::addColumn<std::optional<QByteArray>>("installed");  // version file; absent: none
        QTest::addColumn<bool>("packaged");
        QTest::addColumn<QStringList>("lines");
        const QStringList offline = {"Checking for updates...", "Could not check for updates (offline?)"};
        using B = std::optional<QByteArray>;
        QTest::newRow("no version on the server") << B() << B() << true << offline;
        QTest::newRow("empty version") << B("") << B() << true << offline;
        QTest::newRow("blank version") << B(" \r\n") << B() << true << offline;
        // The byte 0xff occurs nowhere in valid UTF-8, so the text can't be decoded and counts as
        // no version at all.
        QTest::newRow("version not UTF-8") << B("1.0\xff") << B() << true << offline;
        // A version signed together with its executable but older than the installed one: an old
        // update served again as it was.
        QTest::newRow("an older signed version")
            << B("1.5") << B("2.0") << true
            << QStringList{"Checking for updates...", "Local: 2.0, Remote: 1.5"};
        // By number 10 is above 9, but as text the two differ first at '1' against '9', and '1'
        // sorts lower. The expected lines stop after the comparison.
        QTest::newRow("0.10.0 is not newer than 0.9.0")
            << B("0.10.0") << B("0.9.0") << true
            << QStringList{"Checking for updates...", "Local: 0.9.0, Remote: 0.10.0"};
        // Both sides carry blanks, in different places; they compare equal only if each is
        // stripped.
        QTest::newRow("the same once stripped")
            << B(" 1.0\n") << B("1.0\n") << true
            << QStringList{"Checking for updates...", "Local: 1.0, Remote: 1.0"};
        // With no version file the local version is 0.0.0, so 1.0 is newer and only the packaged
        // flag holds the update back.
        QTest::newRow("not the packaged executable")
            << B("1.0") << B() << false
            << QStringList{"Checking for updates...", "Local: 0.0.0, Remote: 1.0",
                           "Not running as frozen binary, skipping binary update."};
    }

    void no_update() {
        QFETCH(std::optional<QByteArray>, served);
        QFETCH(std::optional<QByteArray>, installed);
        QFETCH(bool, packaged);
        QFETCH(QStringList, lines);
        // The executable and signature are served in good order, so a row can't pass merely
        // because the download would have been refused. Versions that strip to nothing are signed
        // as "x".
        if (served)
            serve_update(*served, new_binary(1000),
                         signature_of(new_binary(1000), served->trimmed().isEmpty() ? "x" : served->trimmed(),
                                      kTestUpdateKey));
        if (installed) {
            // The home folder is new for each row, so the state folder has to be made before the
            // version file can be written.
            QVERIFY(QDir().mkpath(local_state_dir()));
            test::write_file(version_file(), *installed);
        }
        if (!packaged) {
            // Starts from the current settings so that the key and the executable's path stay as
            // init set them and only the flag differs.
            UpdateSettings s = update_settings();
            s.packaged = false;
            set_update_settings_for_testing(s);
        }
        test::LogCapture log;
        const UpdateOutcome outcome = check_update();
        QCOMPARE(outcome.updated, false);
        QCOMPARE(outcome.notes, QString());
        QCOMPARE(updater_lines(log), lines);
        QCOMPARE(binary_requests(), 0);
        // The fallback is the text read_file gives for an absent file, so this checks both that an
        // existing version file is unchanged, blanks included, and that none was created.
        QCOMPARE(read_file(version_file()), installed.value_or("(missing)"));
        QCOMPARE(test::recorded_runs(records_, "zenity"), 0);
    }

    // A newer signed executable: downloaded under the dialog, recorded, put in place by the script and
    // started; the notes come back stripped.
    void signed_update_is_installed() {
        const QByteArray binary = new_binary(kBigBinary);
        // Served with blanks around it but signed as plain "1.0": the signature holds only if the
        // updater strips the version before checking it.
        serve_update(" 1.0\n", binary, signature_of(binary, "1.0", kTestUpdateKey));
        test::LogCapture log;

        const UpdateOutcome outcome = check_update();

        QCOMPARE(outcome.updated, true);
        // Only the outer blanks go; the indentation of the second line is inside the text and
        // stays.
        QCOMPARE(outcome.notes, QString("Line one\n  Line two"));
        QCOMPARE(updater_lines(log), (QStringList{"Checking for updates...", "Local: 0.0.0, Remote: 1.0",
                                                  "Downloading new binary to " + new_path() + "..."}));
        // The version is on record as soon as check_update returns, before the helper script has
        // been seen to replace anything.
        QCOMPARE(read_file(version_file()), QByteArray("1.0"));

        // Half a second later the script has moved the download over the executable and started it.
        const QString marker = install_dir_ + "/started";
        // The script works in a process of its own after check_update has returned, so the test
        // has to poll for the marker. The new program writes it, so by then the move is done.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 15000);
        QCOMPARE(read_file(marker), QByteArray("new program ran"));
        QCOMPARE(read_file(exe_), binary);
        QVERIFY(!QFile::exists(new_path()));

        // The script: created owner-only under the temporary folder, with no path in its text.
        const QString script = script_dir_ + QString("/pelch_update_%1.sh").arg(::getpid());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(script).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        const QByteArray text = read_file(script);
        QVERIFY(text.startsWith("#!/bin/bash\n"));
        QVERIFY(!text.contains("install dir"));

        // The dialog: its arguments, then one "# text" and percentage pair per 65536-byte chunk.
        QCOMPARE(test::recorded_runs(records_, "zenity"), 1);
        QCOMPARE(test::recorded_args(records_, "zenity"),
                 (QStringList{"--progress", "--title=Pelch Client Update", "--text=Downloading update...",
                              "--percentage=0", "--auto-close", "--auto-kill"}));
        const QList<QByteArray> input = test::recorded_input(records_, "zenity").split('\n');
        // 15 chunks of 65536 make 983040 bytes and the remaining 16960 are the sixteenth. Two
        // lines each give 32, and the split adds an empty piece after the last line feed.
        QCOMPARE(input.size(), 2 * 16 + 1);  // 15 whole chunks and the rest, then the final line feed
        QCOMPARE(input[0], QByteArray("# Downloading update..."));
        // Percentages are cut to whole numbers: 65536 of 1000000 is 6.55 and gives 6, two chunks
        // are 13.1 and give 13. Report n, counted from 0, has its percentage at index 2n + 1.
        QCOMPARE(input[1], QByteArray("6"));
        QCOMPARE(input[3], QByteArray("13"));
        QCOMPARE(input[31], QByteArray("100"));

        // Each request to the update server carries the updater's user agent and no other header of
        // the program's own.
        QStringList paths;
        for (const dev::RecordedRequest& r : server_->requests()) {
            paths.append(QString::fromUtf8(r.method + ' ' + r.path()));
            QCOMPARE(r.header("User-Agent"), QByteArray("PelchUpdater/1.0"));
            // Header names are case-insensitive in HTTP, so they are lowered before comparing; the
            // set catches an extra header as well as a missing one.
            QSet<QByteArray> names;
            for (const auto& [name, value] : r.headers) names.insert(name.toLower());
            QCOMPARE(names, (QSet<QByteArray>{"host", "user-agent", "accept"}));
        }
        // The exact list fixes the order too: the signature is fetched after the executable, and
        // the notes come last.
        QCOMPARE(paths, (QStringList{"GET /updates/version.txt", "GET /updates/pelch_client",
                                     "GET /updates/pelch_client.sig", "GET /updates/update.txt"}));
    }

    // Refused downloads: nothing is recorded or replaced and the client starts.
    void refused_update_data() {
        QTest::addColumn<QString>("kind");
        // %1 is replaced by the executable's address. The cut row ends at the arrow because the
        // reason after it is the network layer's own text.
        QTest::addColumn<QString>("line");  // the last log line, up to its end or to " -> "
        QTest::addColumn<bool>("partial_left");
        const QString refused = "Update signature check failed: %1";
        QTest::newRow("tampered executable") << "tampered" << refused << false;
        // An older executable, signed when it was the update, served again under the newer version.
        QTest::newRow("older executable under a newer version") << "replayed" << refused << false;
        QTest::newRow("signature of the executable alone") << "executable only" << refused << false;
        QTest::newRow("no signature") << "unsigned" << refused << false;
        QTest::newRow("short signature") << "short" << refused << false;
        QTest::newRow("signature with more after it") << "long" << refused << false;
        QTest::newRow("signed with another key") << "other key" << refused << false;
        QTest::newRow("no key in the build") << "no key" << refused << false;
        QTest::newRow("cut download") << "cut"
                                      << "Download failed: %1 -> " << true;
    }

    void refused_update() {
        QFETCH(QString, kind);
        QFETCH(QString, line);
        QFETCH(bool, partial_left);
        const QByteArray binary = new_binary(200000);
        // Each row starts from an update that would be accepted and spoils one thing, so the
        // refusal can be put down to that alone.
        const QByteArray good_sig = signature_of(binary, "1.0", kTestUpdateKey);
        serve_update("1.0", binary, good_sig);
        if (kind == "replayed") {
            const QByteArray older = new_binary(150000);
            server_->set_update_file("pelch_client", older);
            // The pair is sound in itself, but it was signed as 0.9 while version.txt still says
            // 1.0; the refusal depends on the version being part of what is signed.
            server_->set_update_file("pelch_client.sig", signature_of(older, "0.9", kTestUpdateKey));
        } else if (kind == "executable only") {
            // What signing used to cover: the executable's bytes with nothing else.
            test::write_file(tmp_->filePath("plain"), binary);
            QProcess p;
            p.start("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", kTestUpdateKey, "-in",
                                tmp_->filePath("plain"), "-out", tmp_->filePath("plain.sig")});
            QVERIFY(p.waitForFinished(30000) && p.exitCode() == 0);
            server_->set_update_file("pelch_client.sig", read_file(tmp_->filePath("plain.sig")));
        } else if (kind == "tampered") {
            QByteArray evil = binary;
            // The signature of the untouched bytes stays on the server, so it no longer matches
            // what is downloaded.
            evil.replace("new program ran", "evil program ran");
            server_->set_update_file("pelch_client", evil);
        } else if (kind == "unsigned") {
            server_->remove_update_file("pelch_client.sig");
        } else if (kind == "short") {
            server_->set_update_file("pelch_client.sig", good_sig.left(63));
        } else if (kind == "long") {
            // The leading bytes are still the valid signature, so an updater that read only those
            // would accept it; the file's length has to count.
            server_->set_update_file("pelch_client.sig", good_sig + QByteArray(4096, '\0'));
        } else if (kind == "other key") {
            QProcess p;
            p.start("sh", {kSignUpdateScript, "--make-key", tmp_->filePath("other.key")});
            QVERIFY(p.waitForFinished(30000));
            // The script prints the new public key, which goes into the settings while the served
            // files stay signed with the usual test key.
            set_key(QString::fromLatin1(p.readAllStandardOutput().trimmed()));
            // Makes sure a real key was printed; with empty output this row would quietly become
            // the "no key" one and still be refused.
            QCOMPARE(update_settings().public_key_hex.size(), 64);
        } else if (kind == "no key") {
            set_key(QString());
        } else if (kind == "cut") {
            server_->set_override("GET", "/updates/pelch_client", cut_answer(binary, 150000));
        }
        // With a file already there, its absence afterwards shows that it was removed. In the "no
        // key" row nothing is downloaded, yet the leftover must go as well.
        test::write_file(new_path(), "left over from an earlier run");
        test::LogCapture log;

        const UpdateOutcome outcome = check_update();

        QCOMPARE(outcome.updated, false);
        const QString expected = line.arg(url());
        QVERIFY2(updater_lines(log).last().startsWith(expected), qPrintable(updater_lines(log).join('\n')));
        QCOMPARE(read_file(exe_), old_binary_);
        QCOMPARE(read_file(version_file()), QByteArray("(missing)"));
        // The helper script would be written here, so an empty folder shows that no replacement
        // was started.
        QVERIFY(QDir(script_dir_).isEmpty());
        // A cut download leaves its whole chunks; a refused signature leaves nothing.
        QCOMPARE(QFile::exists(new_path()), partial_left);
        // Two whole chunks of 65536; the 18928 bytes received after them are not written. The
        // leftover text is gone too, since the download empties the file first.
        if (partial_left) QCOMPARE(read_file(new_path()), binary.left(131072));
        // Without a key the check fails before the executable is requested; in the other rows it
        // is fetched exactly once, with no second try.
        QCOMPARE(binary_requests(), kind == "no key" ? 0 : 1);
    }

    // One report per 65536 bytes written, the last one at the total; the destination is emptied first.
    void download_reports_each_chunk() {
        const QByteArray binary = new_binary(kBigBinary);
        server_->set_update_file("pelch_client", binary);
        // Twice the size of the download, so if the file were only overwritten from the start, a
        // tail of 'o' bytes would remain and the last comparison would fail.
        test::write_file(new_path(), QByteArray(2 * kBigBinary, 'o'));
        QList<qint64> seen;
        const bool ok = download_file(url(), new_path(), [&](const UpdateProgress& p) {
            // Returning false stops the download, so a wrong total or text shows up as a failed
            // download.
            if (p.total_bytes != kBigBinary || p.text != "Downloading update...") return false;
            seen.append(p.downloaded);
            return true;
        });
        QVERIFY(ok);
        QList<qint64> expected;
        // Gives 65536, 131072 and so on up to 983040, which is 15 values; the total appended after
        // the loop is the sixteenth.
        for (qint64 n = 65536; n < kBigBinary; n += 65536) expected.append(n);
        expected.append(kBigBinary);
        QCOMPARE(seen, expected);
        QCOMPARE(read_file(new_path()), binary);
    }

    // A chunked answer carries no Content-Length, so there is no total to measure progress
    // against: the callback is not called at all, yet the file must arrive complete.
    void download_without_length_reports_nothing() {
        const QByteArray binary = new_binary(300000);
        dev::CannedResponse chunked;
        chunked.body = binary;
        chunked.chunked = true;
        server_->set_override("GET", "/updates/pelch_client", chunked);
        int reports = 0;
        QVERIFY(download_file(url(), new_path(), [&](const UpdateProgress&) {
            ++reports;
            return true;
        }));
        QCOMPARE(reports, 0);
        QCOMPARE(read_file(new_path()), binary);
    }

    void download_failure_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("left");  // what the destination holds afterwards
        QTest::addColumn<int>("reports");
        // An error status is noticed before the destination is created, so not even an empty file
        // is left.
        QTest::newRow("error status") << "404" << QByteArray("(missing)") << 0;
        QTest::newRow("cut after two chunks and a bit") << "cut" << new_binary(kBigBinary).left(131072) << 2;
        // The chunk is written before it is reported, so the one whose report was turned down is
        // already on disk.
        QTest::newRow("display stops taking reports") << "stop" << new_binary(kBigBinary).left(65536) << 1;
    }

    void download_failure() {
        QFETCH(QString, kind);
        QFETCH(QByteArray, left);
        QFETCH(int, reports);
        const QByteArray binary = new_binary(kBigBinary);
        if (kind == "cut") server_->set_override("GET", "/updates/pelch_client", cut_answer(binary, 150000));
        // For "404" nothing is served, and init has removed the files of earlier tests, so the
        // server answers with an error status.
        if (kind != "404") server_->set_update_file("pelch_client", binary);
        test::LogCapture log;
        int seen = 0;
        const bool ok = download_file(url(), new_path(), [&](const UpdateProgress&) {
            ++seen;
            return kind != "stop";
        });
        QVERIFY(!ok);
        QCOMPARE(seen, reports);
        QCOMPARE(read_file(new_path()), left);
        // A stop asked for by the callback is logged in the same form as a network failure, and
        // just once.
        QCOMPARE(log.count_starting_with("[pelch-updater] Download failed: " + url() + " -> "), 1);
    }

    // A slow link, a byte a second for 15 s: the download goes on for as long as bytes keep coming, past
    // the cap on a whole exchange (shortened here), which still ends an ordinary request.
    void slow_download_completes() {
        Timing t;
        // Fifteen bytes at one a second take about five times this cap, so the download succeeds
        // only if the cap doesn't apply to it.
        t.http_whole_cap_s = 3;
        set_timing_for_testing(t);
        dev::CannedResponse slow;
        slow.body = "fifteen bytes!!";
        slow.content_type = "application/octet-stream";
        slow.trickle_ms = 1000;
        server_->set_override("GET", "/updates/pelch_client", slow, 1);
        test::LogCapture log;
        QList<qint64> reports;
        QVERIFY(download_file(url(), new_path(), [&](const UpdateProgress& p) {
            reports.append(p.downloaded);
            return true;
        }));
        QCOMPARE(read_file(new_path()), slow.body);
        // The body is far below one chunk of 65536 bytes, so the only report is the final one, at
        // the total.
        QCOMPARE(reports, QList<qint64>{15});
        QCOMPARE(updater_lines(log), QStringList());

        // The same slow answer through the ordinary request path, with the cap still at 3 s, shows
        // that the cap works and that the download above really was exempt.
        server_->set_override("GET", "/updates/slow", slow, 1);
        net::HttpRequest ordinary;
        ordinary.url = server_->origin() + "/updates/slow";
        try {
            net::http_exchange(ordinary);
            QFAIL("an ordinary request outlasted the cap");
        } catch (const net::HttpError& e) {
            // The wording and its capitals come from the layer below, so only the two words that
            // matter are looked for.
            QVERIFY2(QString(e.what()).contains("timed out", Qt::CaseInsensitive), e.what());
        }
    }

    // A script of the same name from an earlier run with this process id: nothing is started.
    void helper_script_already_there() {
        const QString script = script_dir_ + QString("/pelch_update_%1.sh").arg(::getpid());
        test::write_file(script, "#!/bin/bash\necho someone else's\n");
        test::write_file(new_path(), new_binary(1000));
        test::LogCapture log;
        // Called directly, without a check or download before it, so the file already in the
        // script's place is the only obstacle.
        replace_binary_with_helper(exe_, new_path());
        QCOMPARE(log.count_starting_with("[pelch-updater] Failed to start updater helper: "), 1);
        // The existing script is neither overwritten nor run, and both the download and the
        // installed executable stay as they were.
        QCOMPARE(read_file(script), QByteArray("#!/bin/bash\necho someone else's\n"));
        QCOMPARE(read_file(new_path()), new_binary(1000));
        QCOMPARE(read_file(exe_), old_binary_);
    }
};

PELCH_TEST_GUILESS_MAIN(TestUpdateCheck)
#include "test_update_check.moc"
