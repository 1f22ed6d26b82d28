// Uploads and media downloads against the devserver: the multipart bytes that reach it, the walk over
// the upload candidates and its error text, and what the downloads leave in the cache folder.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "core/media_listing.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/file_transfer.h"
#include "support/test_main.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <memory>

using namespace pelch;
using dev::CannedResponse;

namespace {

// Registered with the devserver in initTestCase(), so its own routes accept it as well as the
// canned answers.
const QString kToken = "files-token";

// Bytes 0..255 over and over, so that line breaks, quotes and NULs are part of the content.
QByteArray pattern_bytes(qsizetype size) {
    // The value at an index is its remainder by 256: byte 255 is 0xFF, byte 256 is 0 again, and
    // 5120 bytes make exactly 20 rounds. A lost or shifted piece therefore shows up in a
    // comparison, unless it is a whole number of rounds.
    QByteArray b(size, '\0');
    for (qsizetype i = 0; i < size; ++i) b[i] = char(i % 256);
    return b;
}

// A file that cannot be opened reads as empty. The tests compare with content that is not empty,
// so a missing file fails the comparison instead of passing unnoticed.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Everything in a folder, hidden files included: a temporary file left behind shows up here.
QStringList folder_entries(const QString& dir) {
    // Sorted by name, so that the result can be compared directly with a literal list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Builds a complete canned answer; the JSON default suits the upload routes, while downloads pass
// the type that decides the stored file's extension.
CannedResponse reply(int status, const QByteArray& body,
                     const QByteArray& content_type = "application/json") {
    CannedResponse c;
    c.status = status;
    c.body = body;
    c.content_type = content_type;
    return c;
}

// A candidate's failure by name: "status" (a 5xx with a body), "closed" (no answer at all), "no id"
// (200 without `id`), "not json", "number id", "empty id".
CannedResponse failure(const QString& kind, int status = 503) {
    // `status` counts for the "status" kind only. The other kinds either close the connection or
    // answer 200 with a body that yields no usable id, so a walk that looked at the status alone
    // would stop at them.
    CannedResponse c;
    if (kind == "status") return reply(status, "busy " + QByteArray::number(status), "text/plain");
    if (kind == "closed") {
        c.close_at_once = true;
        return c;
    }
    if (kind == "no id") return reply(200, "{\"ok\": true}");
    if (kind == "not json") return reply(200, "<html>", "text/html");
    if (kind == "number id") return reply(200, "{\"id\": 7}");
    if (kind == "empty id") return reply(200, "{\"id\": \"\"}");
    // Ends the whole test program, so a misspelt kind in a data row cannot pass for a default
    // answer.
    qFatal("unknown failure %s", qPrintable(kind));
}

// The upload URLs' paths on the devserver (WEB_ORIGIN = its origin, CDN_BASE = origin + "/cdn"), in order.
QByteArray candidate_path(int i) {
    // The index runs from 0 to 4. The order has to match the one upload_image() walks in, because
    // the tests assign failures and expected requests by position.
    static const QList<QByteArray> paths{"/api/attachments", "/api/media/attachments", "/attachments",
                                         "/cdn/attachments", "/cdn/scalar"};
    return paths.at(i);
}

}  // namespace

// One devserver serves the whole class, while init() gives every data row a new home, cache folder
// and upload folder. Tests steer the server through overrides, call the transfer functions
// directly, then check three things: the result, the requests the server recorded and what lies in
// the folders.
class TestFileTransfer : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    // Kept from the start of the server, to be installed again before every row and to build the
    // expected URLs and Origin header.
    Endpoints ep;
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<QTemporaryDir> files;  // files to upload
    QString cache;                         // the media directory under the temporary home

    // Makes candidate `i` fail. The path is escaped because set_override() takes a pattern, as the
    // ".*" used elsewhere shows.
    void fail_candidate(int i, const CannedResponse& r) {
        server->set_override("POST", QRegularExpression::escape(QString::fromLatin1(candidate_path(i))), r,
                             1);
    }

    // Paths in the order the server recorded them, which lets a test check the sequence of a walk
    // or a redirect and not just its length.
    QList<QByteArray> request_paths() const {
        QList<QByteArray> paths;
        for (const dev::RecordedRequest& r : server->requests()) paths << r.path();
        return paths;
    }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        server->add_token(kToken);
        ep = server->endpoints();
    }
    void init() {
        set_endpoints_for_testing(ep);
        // Overrides and recorded requests would otherwise carry over from the row before,
        // answering this row's requests or spoiling its counts.
        server->clear_overrides();
        server->clear_requests();
        // Has to come before avatar_dir(), whose result lies under the home in force when it is
        // called.
        home = std::make_unique<test::TempHome>();
        cache = avatar_dir();
        QVERIFY(make_dirs(cache, true));
        files = std::make_unique<QTemporaryDir>();
        QVERIFY(files->isValid());
    }
    void cleanup() {
        // Both are dropped here and not left to init(): make_unique builds the new object before
        // the assignment destroys the old one, so two temporary homes would exist at once.
        files.reset();
        home.reset();
    }
    void cleanupTestCase() { server.reset(); }

    // ---- Upload ------------------------------------------------------------------------------------

    void upload_size_limit_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sent");
        // The minimum is 5 * 1024 = 5120 bytes and is itself allowed, hence the pair 5119 and 5120
        // on either side of the edge.
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("one byte short") << 5119 << false;
        QTest::newRow("exactly 5 KB") << 5120 << true;
        QTest::newRow("larger") << 300000 << true;
    }
    void upload_size_limit() {
        QFETCH(int, size);
        QFETCH(bool, sent);
        const QString path = test::write_file(files->path() + "/pic.png", pattern_bytes(size));
        if (sent) {
            const QString id = net::upload_image(path, kToken);
            QVERIFY(!id.isEmpty());
            // One request means that the first candidate took the file. This is counted before the
            // download below adds a request of its own.
            QCOMPARE(server->requests().size(), 1);
            // What was stored is what the file holds.
            QCOMPARE(read_file(net::download_attachment(id, cache, kToken).value_or(QString())),
                     pattern_bytes(size));
        } else {
            try {
                net::upload_image(path, kToken);
                QFAIL("the upload went through");
            } catch (const net::UploadError& e) {
                // The text quotes the actual size, for instance "(5119 bytes)", and an empty file
                // gets the same message with 0.
                QCOMPARE(QString::fromUtf8(e.what()),
                         QString("Upload failed: file is too small (%1 bytes). Minimum is 5 KB.").arg(size));
            }
            // The size is checked locally, before any candidate is contacted.
            QVERIFY(server->requests().isEmpty());
        }
    }

    // The exact request of the first candidate: headers and the multipart body, byte for byte.
    void upload_wire_form_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QByteArray>("form_name");  // as it stands in the part's header
        QTest::addColumn<QString>("token");
        QTest::newRow("plain") << "shot 1.png" << QByteArray("shot 1.png") << kToken;
        // A raw quote would end the filename parameter early, so it goes out as %22.
        QTest::newRow("quote escaped") << "say \"hi\".png" << QByteArray("say %22hi%22.png") << kToken;
        QTest::newRow("UTF-8 name") << QString::fromUtf8("caf\u00e9.png") << QByteArray("caf\xc3\xa9.png")
                                    << kToken;
    }
    void upload_wire_form() {
        QFETCH(QString, file_name);
        QFETCH(QByteArray, form_name);
        QFETCH(QString, token);
        // Content that holds what a careless body builder would trip over.
        const QByteArray content = pattern_bytes(6000) + "\r\n--\r\n\"";
        const QString path = test::write_file(files->path() + '/' + file_name, content);
        // Answers whichever path is asked for, so this test depends on the request alone and not
        // on the devserver's form parser.
        server->set_override("POST", ".*", reply(200, "{\"id\": \"ATTX\", \"tag\": \"attachments\"}"), 1);

        QCOMPARE(net::upload_image(path, token), QString("ATTX"));

        const QList<dev::RecordedRequest> reqs = server->requests();
        QCOMPARE(reqs.size(), 1);
        const dev::RecordedRequest& r = reqs.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/api/attachments"));
        QStringList names;
        // Header names are case-insensitive in HTTP and their order is not part of the check, so
        // they are lowered and sorted. The comparison is with the full list, so an additional
        // header fails the test too.
        for (const auto& [name, value] : r.headers) names << QString::fromLatin1(name).toLower();
        names.sort();
        QCOMPARE(names, QStringList({"accept", "content-length", "content-type", "host", "origin",
                                     "x-session-token"}));
        QCOMPARE(r.header("X-Session-Token"), token.toUtf8());
        QCOMPARE(r.header("Origin"), ep.web_origin.toUtf8());
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));

        const QByteArray type = r.header("Content-Type");
        const QByteArray prefix = "multipart/form-data; boundary=";
        QVERIFY2(type.startsWith(prefix), type.constData());
        // The boundary is read back from the request, as the test cannot know it beforehand; the
        // expected body is then built around it.
        const QByteArray boundary = type.mid(prefix.size());
        QVERIFY(!boundary.isEmpty());
        // If the content held the boundary, a receiver could take that spot for the end of the
        // part and cut the file off.
        QVERIFY(!content.contains(boundary));
        // The part has a single header line: the blank line follows Content-Disposition directly,
        // with no Content-Type for the file. The closing delimiter carries two more dashes and a
        // final line break.
        const QByteArray expected = "--" + boundary + "\r\n" +
                                    "Content-Disposition: form-data; name=\"file\"; filename=\"" + form_name +
                                    "\"\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
        QCOMPARE(r.body, expected);
        // The length covers the whole form, delimiters included, and not just the file.
        QCOMPARE(r.header("Content-Length"), QByteArray::number(expected.size()));
    }

    // A redirect that repeats the request sends the file again from its first byte (and a large file,
    // read from disk in pieces, arrives whole).
    void upload_repeated_after_redirect() {
        // 3145745 bytes, an odd number, so reading in blocks of any even size ends with a partial
        // block.
        const QByteArray content = pattern_bytes(3 * 1024 * 1024 + 17);
        const QString path = test::write_file(files->path() + "/big.png", content);
        // Status 307 obliges the client to repeat the same method and body, so the upload source
        // has to be rewound after it was read to its end.
        CannedResponse moved = reply(307, "again", "text/plain");
        moved.headers = {{"Location", "/api/media/attachments"}};
        server->set_override("POST", "/api/attachments", moved, 1);
        server->set_override("POST", "/api/media/attachments", reply(200, "{\"id\": \"ATTR\"}"), 1);

        QCOMPARE(net::upload_image(path, kToken), QString("ATTR"));

        const QList<dev::RecordedRequest> reqs = server->requests();
        QCOMPARE(reqs.size(), 2);
        const QByteArray type = reqs[0].header("Content-Type");
        // 9 is the length of "boundary=", so this takes everything behind it.
        const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
        QCOMPARE(reqs[0].body, net::multipart_file_body(boundary, "big.png", content));
        // The repeat must match to the byte. Body and Content-Type belong together: a body with a
        // new boundary under the old header could not be parsed.
        QCOMPARE(reqs[1].body, reqs[0].body);
        QCOMPARE(reqs[1].header("Content-Type"), type);
    }

    // The file's base name only goes out, and the real upload route takes the form and keeps the file.
    void upload_reaches_the_file_server() {
        // The file sits one folder deeper so that a path sent in place of the base name would be
        // noticed.
        QDir(files->path()).mkdir("sub");
        const QByteArray content = pattern_bytes(8000);
        const QString path = test::write_file(files->path() + "/sub" + "/clip.gif", content);
        const QString id = net::upload_image(path, kToken);
        QVERIFY(id.startsWith("ATTUP"));
        // The pattern begins its value right after the opening quote, so "sub/clip.gif" or a full
        // path would not match.
        QVERIFY(server->requests().first().body.contains("filename=\"clip.gif\"\r\n"));
        // Fetches the upload back through the download route, which shows that the server's parser
        // found the same file bytes in the form.
        const std::optional<QString> stored = net::download_attachment(id, cache, kToken);
        QVERIFY(stored);
        QCOMPARE(read_file(*stored), content);
    }

    // Each failing candidate hands over to the next, in the fixed order.
    void candidate_walk_data() {
        QTest::addColumn<QStringList>("failures");  // of the first candidates, in order
        // Each row lists failures from the first candidate on; the one after the list has no
        // override and is answered by the devserver itself.
        QTest::newRow("first takes it") << QStringList{};
        QTest::newRow("status, then second") << QStringList{"status"};
        QTest::newRow("200 without id skipped") << QStringList{"no id"};
        QTest::newRow("closed and not JSON") << QStringList{"closed", "not json"};
        QTest::newRow("three kinds") << QStringList{"number id", "empty id", "status"};
        // Four failures use up the other candidates and leave /cdn/scalar, the fifth.
        QTest::newRow("only the last takes it") << QStringList{"status", "closed", "no id", "status"};
    }
    void candidate_walk() {
        QFETCH(QStringList, failures);
        for (int i = 0; i < failures.size(); ++i) fail_candidate(i, failure(failures[i]));
        const QString path = test::write_file(files->path() + "/a.png", pattern_bytes(5200));

        const QString id = net::upload_image(path, kToken);

        QVERIFY(id.startsWith("ATTUP"));
        QList<QByteArray> expected;
        // One path more than there are failures: "closed", "not json" expects /api/attachments,
        // /api/media/attachments and /attachments. A candidate tried twice, or one tried after the
        // success, breaks the comparison.
        for (int i = 0; i <= failures.size(); ++i) expected << candidate_path(i);
        QCOMPARE(request_paths(), expected);
        // Each candidate got the whole file again.
        for (const dev::RecordedRequest& r : server->requests())
            QVERIFY(r.body.contains(pattern_bytes(5200)));
    }

    // When all five fail, the error tells the last one's failure only.
    void all_candidates_fail_data() {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QByteArray>("body");  // of the last answer, for "status"
        QTest::addColumn<QString>("tail");     // expected after "{url} (5300b) -> "; empty: any failure text
        QTest::newRow("status") << "status" << QByteArray("down for maintenance")
                                << "503: down for maintenance";
        // The character takes two bytes in UTF-8, so the body is 600 bytes long. A cut at 200
        // bytes would leave only 100 characters, which is how this row tells characters from
        // bytes.
        QTest::newRow("long body cut at 200 characters")
            << "status" << QString(300, QChar(0xe9)).toUtf8() << "503: " + QString(200, QChar(0xe9));
        QTest::newRow("200 without id") << "no id" << QByteArray() << "answer has no id";
        QTest::newRow("closed") << "closed" << QByteArray() << "";
    }
    void all_candidates_fail() {
        QFETCH(QString, last);
        QFETCH(QByteArray, body);
        QFETCH(QString, tail);
        // The first four get different statuses, 400 to 403, so that each could be recognised if
        // it slipped into the final message. The fifth is set up separately below.
        for (int i = 0; i < 4; ++i) fail_candidate(i, failure("status", 400 + i));
        CannedResponse r = failure(last);
        // The other kinds keep the body that failure() gave them, since that body is what makes
        // them fail.
        if (last == "status") r.body = body;
        fail_candidate(4, r);
        const QString path = test::write_file(files->path() + "/a.png", pattern_bytes(5300));

        QString message;
        try {
            net::upload_image(path, kToken);
            QFAIL("the upload went through");
        } catch (const net::UploadError& e) {
            message = QString::fromUtf8(e.what());
        }

        // Each of the five candidates is tried, and a failure is not retried on the same one.
        QCOMPARE(server->requests().size(), 5);
        // The message names the full URL of the last candidate and the file size in bytes.
        const QString head = "Upload failed: " + ep.cdn_base + "/scalar (5300b) -> ";
        QVERIFY2(message.startsWith(head), qPrintable(message));
        // When the connection closes, the wording comes from the network layer, so the test asks
        // only for some text after the arrow.
        if (tail.isEmpty())
            QVERIFY2(message.size() > head.size(), qPrintable(message));
        else
            QCOMPARE(message.mid(head.size()), tail);
        // An earlier failure would read like "400: busy 400", so the status with the start of its
        // body is what must not appear.
        for (int status = 400; status < 404; ++status)
            QVERIFY(!message.contains(QString::number(status) + ": busy"));
    }

    void upload_file_problems_data() {
        QTest::addColumn<QString>("problem");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("unreadable file") << "unreadable";
    }
    void upload_file_problems() {
        QFETCH(QString, problem);
        QString path = files->path() + "/gone.png";
        if (problem == "unreadable") {
            // Permission bits do not stop root from reading, so the upload would find nothing
            // wrong with the file.
            if (::geteuid() == 0) QSKIP("root reads every file");
            path = test::write_file(files->path() + "/locked.png", pattern_bytes(6000));
            // Takes away all permission bits. The size can still be looked up without opening the
            // file, which is why the message can say 6000b.
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        }
        QString message;
        // Catches the common base class because the missing file is reported by the file system's
        // own exception and not as an upload failure.
        try {
            net::upload_image(path, kToken);
            QFAIL("the upload went through");
        } catch (const std::exception& e) {
            message = QString::fromUtf8(e.what());
        }
        // Both errors have to name the file, so that the user can tell which one could not be
        // sent.
        QVERIFY2(message.contains(path), qPrintable(message));
        if (problem == "missing") {
            // The file system's own error, not an upload message.
            QVERIFY2(!message.startsWith("Upload failed"), qPrintable(message));
        } else {
            // The failure is worded as that of the last candidate, although nothing was sent to it
            // or to those before it.
            QVERIFY2(message.startsWith("Upload failed: " + ep.cdn_base + "/scalar (6000b) -> "),
                     qPrintable(message));
        }
        QVERIFY(server->requests().isEmpty());
    }

    // ---- Downloads -----------------------------------------------------------------------------------

    // The stored name follows the answer's Content-Type; the file holds the body, nothing else is left.
    void download_names_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QByteArray>("content_type");
        QTest::addColumn<QString>("file");
        QTest::newRow("emoji png") << true << QByteArray("image/png") << "emoji_E1.png";
        QTest::newRow("emoji gif") << true << QByteArray("image/gif") << "emoji_E1.gif";
        QTest::newRow("emoji jpeg") << true << QByteArray("image/jpeg") << "emoji_E1.jpg";
        // Emoji and attachments go by different lists. An emoji type that is not on its list is
        // stored as .png, whereas an attachment falls back to .bin; SVG is known for attachments
        // only.
        QTest::newRow("emoji svg") << true << QByteArray("image/svg+xml") << "emoji_E1.png";
        // The type is compared as written, so upper case counts as unknown: .png here, .bin for
        // the attachment row below.
        QTest::newRow("emoji upper case") << true << QByteArray("IMAGE/GIF") << "emoji_E1.png";
        QTest::newRow("emoji no type") << true << QByteArray() << "emoji_E1.png";
        QTest::newRow("attachment svg") << false << QByteArray("image/svg+xml") << "att_A1.svg";
        QTest::newRow("attachment webm") << false << QByteArray("video/webm") << "att_A1.webm";
        QTest::newRow("attachment mpeg audio") << false << QByteArray("audio/mpeg") << "att_A1.bin";
        QTest::newRow("attachment pdf") << false << QByteArray("application/pdf") << "att_A1.bin";
        QTest::newRow("attachment upper case") << false << QByteArray("IMAGE/GIF") << "att_A1.bin";
        QTest::newRow("attachment webp") << false << QByteArray("image/webp") << "att_A1.webp";
    }
    void download_names() {
        QFETCH(bool, emoji);
        QFETCH(QByteArray, content_type);
        QFETCH(QString, file);
        const QByteArray body = pattern_bytes(70000);
        server->set_override("GET", ".*", reply(200, body, content_type));

        // Attachments go through the client's method here, which covers its choice of folder as
        // well: it gets no path, yet the file must land in `cache`.
        const std::optional<QString> path =
            emoji ? net::fetch_emoji("E1", cache, kToken) : PelchClient()._download_attachment_sync("A1");

        // With value_or() an absent result fails this comparison, and the test returns before
        // *path is read below.
        QCOMPARE(path.value_or(QString()), cache + '/' + file);
        QCOMPARE(read_file(*path), body);
        // The exact listing also shows that no temporary file stayed behind.
        QCOMPARE(folder_entries(cache), QStringList{file});
        QCOMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().target,
                 emoji ? QByteArray("/cdn/emojis/E1") : QByteArray("/cdn/attachments/A1"));
    }

    // Emoji: the token only when there is one. Attachment: always, empty when the client holds none.
    void download_headers_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("token_header");
        QTest::newRow("emoji with token") << true << kToken << true;
        // A null and an empty string are both "no token" for an emoji; the next row covers the
        // empty one.
        QTest::newRow("emoji without token") << true << QString() << false;
        QTest::newRow("emoji empty token") << true << QString("") << false;
        QTest::newRow("attachment with token") << false << kToken << true;
        QTest::newRow("attachment without token") << false << QString() << true;
    }
    void download_headers() {
        QFETCH(bool, emoji);
        QFETCH(QString, token);
        QFETCH(bool, token_header);
        PelchClient client;
        client.session_token = token;
        // Both identifiers are in the devserver's own world, so the downloads succeed without an
        // override.
        QVERIFY(emoji ? net::fetch_emoji("EPARTY", cache, token)
                      : client._download_attachment_sync("ATTSUNSET"));

        // value(0) gives a default record when nothing was sent, so the method check fails cleanly
        // where first() on an empty list would be undefined.
        const dev::RecordedRequest r = server->requests().value(0);
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.header("Origin"), ep.web_origin.toUtf8());
        QCOMPARE(r.has_header("X-Session-Token"), token_header);
        // For a header that is absent and for one that is empty this compares with an empty value
        // either way; has_header() above is what tells the two apart.
        QCOMPARE(r.header("X-Session-Token"), token.toUtf8());
        QStringList names;
        for (const auto& [name, value] : r.headers) names << QString::fromLatin1(name).toLower();
        names.sort();
        QStringList expected{"accept", "host", "origin"};
        if (token_header) expected << "x-session-token";
        expected.sort();
        // The complete list of names, so a header that appears unasked, or a token that should not
        // be there, fails the test.
        QCOMPARE(names, expected);
    }

    // The world's own files are real images that the toolkit decodes.
    void world_images_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::newRow("PNG emoji") << true << "EPARTY"
                                   << "emoji_EPARTY.png" << QSize(32, 32);
        QTest::newRow("GIF emoji") << true << "EWAVE"
                                   << "emoji_EWAVE.gif" << QSize(32, 32);
        QTest::newRow("PNG attachment") << false << "ATTSUNSET"
                                        << "att_ATTSUNSET.png" << QSize(320, 200);
    }
    void world_images() {
        QFETCH(bool, emoji);
        QFETCH(QString, id);
        QFETCH(QString, file);
        QFETCH(QSize, size);
        // The emoji is fetched without a token, the attachment with one.
        const std::optional<QString> path =
            emoji ? net::fetch_emoji(id, cache, {}) : net::download_attachment(id, cache, kToken);
        QCOMPARE(path.value_or(QString()), cache + '/' + file);
        const QImage image(*path);
        // QImage is null when it cannot decode the file, so this proves usable content and not
        // merely some bytes under the right name.
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), size);
    }

    // A cached emoji is used as it is, by the first extension of the list; no request is made.
    void emoji_cache_first_data() {
        QTest::addColumn<QStringList>("cached");
        QTest::addColumn<QString>("expected");
        // The .jpg is written first, yet the .gif wins: the order of the extension list decides,
        // not the age of the files.
        QTest::newRow("gif before jpg") << QStringList{"emoji_E1.jpg", "emoji_E1.gif"} << "emoji_E1.gif";
        // Downloads store JPEG as .jpg, but a file that already has the longer extension is still
        // found.
        QTest::newRow("jpeg only") << QStringList{"emoji_E1.jpeg"} << "emoji_E1.jpeg";
        // The empty expectation means that the file is passed over and the emoji is downloaded.
        QTest::newRow("bmp is no emoji file") << QStringList{"emoji_E1.bmp"} << "";
    }
    void emoji_cache_first() {
        QFETCH(QStringList, cached);
        QFETCH(QString, expected);
        for (const QString& f : cached) test::write_file(cache + '/' + f, "cached");
        // The server's body differs from the cached one, so the content tells where a result came
        // from.
        server->set_override("GET", ".*", reply(200, "fresh", "image/png"));

        const std::optional<QString> path = net::fetch_emoji("E1", cache, kToken);

        if (expected.isEmpty()) {
            QCOMPARE(path.value_or(QString()), cache + "/emoji_E1.png");
            QCOMPARE(server->requests().size(), 1);
        } else {
            QCOMPARE(path.value_or(QString()), cache + '/' + expected);
            QCOMPARE(read_file(*path), QByteArray("cached"));
            // Without this check a needless request whose answer was thrown away would go
            // unnoticed.
            QVERIFY(server->requests().isEmpty());
        }
    }

    // The attachment download never looks in the cache, and replaces what was there.
    void attachment_download_replaces() {
        // The old file has the very name that the new answer leads to, so the download must
        // replace it instead of failing or adding a second one.
        test::write_file(cache + "/att_A1.png", "old");
        server->set_override("GET", ".*", reply(200, "new", "image/png"));
        QCOMPARE(net::download_attachment("A1", cache, kToken).value_or(QString()), cache + "/att_A1.png");
        QCOMPARE(read_file(cache + "/att_A1.png"), QByteArray("new"));
        QCOMPARE(folder_entries(cache), QStringList{"att_A1.png"});
    }

    // A link in the media folder named like the file a download makes: the service's bytes never go
    // where it points, whether it dangles or names a file of the user's, and one line says why. A linked
    // media folder is refused the same way.
    void links_in_the_media_folder_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QString>("link");   // in the media folder, or "avatars" for the folder itself
        QTest::addColumn<bool>("existing");  // the link's target exists
        QTest::newRow("dangling emoji link") << true << "emoji_E1.png" << false;
        QTest::newRow("emoji link to a file") << true << "emoji_E1.png" << true;
        QTest::newRow("dangling attachment link") << false << "att_A1.png" << false;
        QTest::newRow("attachment link to a file") << false << "att_A1.png" << true;
        QTest::newRow("media folder is a link") << true << "avatars" << false;
    }
    void links_in_the_media_folder() {
        QFETCH(bool, emoji);
        QFETCH(QString, link);
        QFETCH(bool, existing);
        // The target lies in the upload folder, outside the cache, so anything written through the
        // link can be seen there.
        const QString target = files->filePath("target");
        if (existing) test::write_file(files->path() + "/target", "the user's own");
        if (link == "avatars") {
            // The real folder has to go first, as a link cannot be made where something already
            // exists. The target is created as a directory, so the link leads to a usable folder
            // and only its being a link can cause the refusal.
            QVERIFY(QDir(cache).removeRecursively());
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, cache));
        } else {
            QVERIFY(QFile::link(target, cache + '/' + link));
        }
        server->set_override("GET", ".*", reply(200, "from the service", "image/png"));
        // Started after the preparation, so that the count of lines below covers the download
        // alone.
        test::LogCapture log;

        const std::optional<QString> path =
            emoji ? net::fetch_emoji("E1", cache, kToken) : net::download_attachment("A1", cache, kToken);

        QVERIFY(!path);
        // What must be unchanged depends on the case: the linked folder stays empty, an existing
        // file keeps its content, and a missing target is not created.
        if (link == "avatars")
            QCOMPARE(folder_entries(target), QStringList());
        else if (existing)
            QCOMPARE(read_file(target), QByteArray("the user's own"));
        else
            QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(log.count_starting_with("[ERROR] not writing "), 1);
        // The refusal is logged once, with no second message from a later step of the same
        // download.
        QCOMPARE(log.lines().size(), 1);
    }

    // Identifiers that would leave the folder, or name it, make no request and no file.
    void unusable_identifiers_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QString>("id");
        // A slash would turn the identifier into a path, and "." or ".." would name a folder, both
        // in the URL and in the file name.
        QTest::newRow("attachment with slash") << false << "x/y";
        QTest::newRow("attachment up") << false << "../evil";
        QTest::newRow("attachment dot") << false << ".";
        QTest::newRow("attachment dot dot") << false << "..";
        QTest::newRow("emoji with slash") << true << "a/b";
        QTest::newRow("emoji dot dot") << true << "..";
    }
    void unusable_identifiers() {
        QFETCH(bool, emoji);
        QFETCH(QString, id);
        // The parent folder is recorded as well, because a file written through ".." would not
        // show in the cache listing.
        const QStringList outside_before = folder_entries(cache + "/..");
        // A request would succeed and bring a storable body, so an empty folder afterwards is due
        // to the identifier being refused and not to a failing server.
        server->set_override("GET", ".*", reply(200, "body", "image/png"));

        const std::optional<QString> path =
            emoji ? net::fetch_emoji(id, cache, kToken) : PelchClient()._download_attachment_sync(id);

        QVERIFY(!path);
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(folder_entries(cache), QStringList());
        QCOMPARE(folder_entries(cache + "/.."), outside_before);
    }

    // A download that fails leaves nothing behind, and keeps what was cached before.
    void failed_download_leaves_no_file_data() {
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<QString>("kind");
        // Two sorts of download times four failures give eight rows, named like "emoji cut short".
        for (const bool emoji : {true, false}) {
            const char* what = emoji ? "emoji" : "attachment";
            for (const char* kind : {"404", "500", "closed", "cut short"})
                QTest::addRow("%s %s", what, kind) << emoji << QString(kind);
        }
    }
    void failed_download_leaves_no_file() {
        QFETCH(bool, emoji);
        QFETCH(QString, kind);
        // The error statuses carry this full GIF body too, so storing it without a look at the
        // status would leave a visible file.
        CannedResponse r = reply(200, pattern_bytes(100000), "image/gif");
        if (kind == "404" || kind == "500") {
            r.status = kind.toInt();
        } else if (kind == "closed") {
            r.close_at_once = true;
        } else {
            // The server sends 40000 of the 100000 bytes and closes, so the download fails after
            // part of the body has already arrived.
            r.partial_body = 40000;
            r.close_at_once = true;
        }
        server->set_override("GET", ".*", r);
        // An attachment cached under another type stays as it was.
        if (!emoji) test::write_file(cache + "/att_A1.png", "old");

        const std::optional<QString> path =
            emoji ? net::fetch_emoji("E1", cache, kToken) : net::download_attachment("A1", cache, kToken);

        QVERIFY(!path);
        // A failed download is not tried again.
        QCOMPARE(server->requests().size(), 1);
        // The answer claims image/gif while the cached file is a .png, so a partial result under
        // att_A1.gif would appear as a second entry.
        QCOMPARE(folder_entries(cache), emoji ? QStringList() : QStringList{"att_A1.png"});
        if (!emoji) QCOMPARE(read_file(cache + "/att_A1.png"), QByteArray("old"));
    }

    void download_statuses_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("stored");
        // 201 and 299 stand for the success range beyond a plain 200, and 300 is the first status
        // past it. That answer has no Location, so there is nowhere to go on to.
        QTest::newRow("201") << 201 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("403") << 403 << false;
    }
    void download_statuses() {
        QFETCH(int, status);
        QFETCH(bool, stored);
        server->set_override("GET", ".*", reply(status, "data", "image/png"));
        const std::optional<QString> path = net::download_attachment("A1", cache, kToken);
        QCOMPARE(path.has_value(), stored);
        // A refused answer had a storable type and body, so the empty folder shows that the status
        // was decisive.
        QCOMPARE(folder_entries(cache), stored ? QStringList{"att_A1.png"} : QStringList());
    }

    // A redirect is followed; the file takes the final answer's body and type under the asked-for name.
    void download_follows_redirect() {
        // The type differs from the final one on purpose: naming the file after this answer would
        // give att_R1.bin.
        CannedResponse moved = reply(302, "moved", "text/plain");
        moved.headers = {{"Location", "/cdn/attachments/ATTSUNSET"}};
        server->set_override("GET", "/cdn/attachments/R1", moved, 1);
        const std::optional<QString> path = net::download_attachment("R1", cache, kToken);
        // R1 is the identifier asked for, and .png comes from the answer of ATTSUNSET.
        QCOMPARE(path.value_or(QString()), cache + "/att_R1.png");
        // The picture's size shows that the file holds the final body and not the text "moved".
        QCOMPARE(QImage(*path).size(), QSize(320, 200));
        QCOMPARE(request_paths(), QList<QByteArray>({"/cdn/attachments/R1", "/cdn/attachments/ATTSUNSET"}));
        QCOMPARE(folder_entries(cache), QStringList{"att_R1.png"});
    }

    // A download stops past its size setting: nothing is stored, whether the size was announced or
    // only found out while the body came.
    void download_size_limit_data() {
        // Two sorts, two ways of sending and three sizes make twelve rows. A body of exactly the
        // limit is still accepted; one byte more is the smallest that is refused.
        QTest::addColumn<bool>("emoji");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<int>("over");  // bytes beyond the limit
        for (const bool emoji : {true, false})
            for (const bool announced : {true, false})
                for (const int over : {0, 1, 100000})
                    QTest::addRow("%s %s +%d", emoji ? "emoji" : "attachment",
                                  announced ? "Content-Length" : "chunked", over)
                        << emoji << announced << over;
    }
    void download_size_limit() {
        QFETCH(bool, emoji);
        QFETCH(bool, announced);
        QFETCH(int, over);
        SizeLimits limits = build_size_limits();
        // Small limits keep the bodies small, and different ones reveal a mix-up: an emoji of 3001
        // bytes must fail, yet would pass under the attachment's 7000.
        limits.emoji_bytes = 3000;
        limits.attachment_bytes = 7000;
        set_size_limits_for_testing(limits);
        const qint64 limit = emoji ? limits.emoji_bytes : limits.attachment_bytes;
        CannedResponse r = reply(200, pattern_bytes(limit + over), "image/gif");
        // A chunked answer has no Content-Length, so the excess can be found only by counting the
        // bytes as they come.
        r.chunked = !announced;
        server->set_override("GET", ".*", r);

        const std::optional<QString> path =
            emoji ? net::fetch_emoji("E1", cache, kToken) : net::download_attachment("A1", cache, kToken);
        // Restored before the first check, because a failing QCOMPARE returns at once and would
        // leave the small limits in force for later tests.
        set_size_limits_for_testing(build_size_limits());

        QCOMPARE(path.has_value(), over == 0);
        // Past the limit even the part already received must be gone, temporary file included.
        QCOMPARE(folder_entries(cache).size(), over == 0 ? 1 : 0);
        if (path) QCOMPARE(read_file(*path).size(), limit);
    }

    // The build's ceilings are the ones the settings name.
    void download_size_settings() {
        // 10485760 bytes for an emoji and 536870912 for an attachment. These are the values the
        // previous test puts back.
        QCOMPARE(build_size_limits().emoji_bytes, 10LL * 1024 * 1024);
        QCOMPARE(build_size_limits().attachment_bytes, 512LL * 1024 * 1024);
    }

    // A file a download brings shows in the media listing even when the folder's time stood still
    // (file systems with coarse time stamps).
    void download_shows_in_listing_data() {
        QTest::addColumn<bool>("emoji");
        QTest::newRow("emoji") << true;
        QTest::newRow("attachment") << false;
    }
    void download_shows_in_listing() {
        QFETCH(bool, emoji);
        namespace fs = std::filesystem;
        const fs::path dir(cache.toStdString());
        // A time five seconds back, distinct from the one that writing a file into the folder
        // would set.
        const auto still = fs::last_write_time(dir) - std::chrono::seconds(5);
        fs::last_write_time(dir, still);
        MediaListing listing;
        // The first call makes the listing look at the empty folder under the old time, so it has
        // a result it could wrongly reuse.
        QCOMPARE(listing.names(cache), QSet<QString>());
        server->set_override("GET", ".*", reply(200, "data", "image/png"));

        const std::optional<QString> path =
            emoji ? net::fetch_emoji("E1", cache, kToken) : net::download_attachment("A1", cache, kToken);
        QVERIFY(path);
        // Undoes the change of time that the new file caused. A listing that went by the folder's
        // time alone would still answer with the empty set, so the download itself has to make the
        // change known.
        fs::last_write_time(dir, still);

        QCOMPARE(listing.names(cache), QSet<QString>{QFileInfo(*path).fileName()});
    }

    // A cache folder that cannot be written gives absent and makes no request.
    void missing_cache_folder() {
        // Never created, so there is no place for the file. The folder is checked before the
        // request, which spares the server a download that could not be stored.
        const QString gone = cache + "/missing";
        QVERIFY(!net::fetch_emoji("E1", gone, kToken));
        QVERIFY(!net::download_attachment("A1", gone, kToken));
        QVERIFY(server->requests().isEmpty());
    }
};

PELCH_TEST_MAIN(TestFileTransfer)
#include "test_file_transfer.moc"
