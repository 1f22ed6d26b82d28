// Drawing the message view from client records, read back from the view's document: text runs and
// their tags, embedded images, region lists, merged requests, the unmapped view, the emoji worker
// against the devserver, the scroll position, and the append shortcut against a full rebuild.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "dev_server.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <cmath>
#include <memory>

using namespace pelch;

namespace {

const QString kEmojiFont = QStringLiteral("Noto Color Emoji");

// The document as "<tag>" marks where the tag changes ("+e" for a run in the colour emoji font),
// the text, and "<img WxH>" for an embedded image.
QString tagged(const QTextDocument* doc) {
    QString out, current;
    const auto put = [&](const QTextCharFormat& f, const QString& text) {
        QString label = f.property(MessageView::kTagNameProperty).toString();
        if (f.fontFamilies().toStringList().contains(kEmojiFont)) label += "+e";
        if (label != current) out += '<' + label + '>';
        current = label;
        out += text;
    };
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        if (b != doc->begin()) put(b.charFormat(), "\n");
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QVariant emoji = f.charFormat().property(MessageView::kEmojiTextProperty);
            if (emoji.isValid()) {
                put(f.charFormat(), emoji.toString().repeated(f.length()));  // drawn as a picture
            } else if (f.charFormat().isImageFormat()) {
                const QTextImageFormat img = f.charFormat().toImageFormat();
                for (int i = 0; i < f.length(); ++i)
                    out += QStringLiteral("<img %1x%2>").arg(img.width()).arg(img.height());
                current = "img";
            } else {
                put(f.charFormat(), f.text());
            }
        }
    }
    return out;
}

QString properties(const QTextFormat& f) {
    QString s;
    QDebug(&s) << f.properties();
    return s;
}

// Everything a redraw leaves: blocks with their formats, runs of equal format, the region lists and
// the embedded images.
QStringList exact(const MessageView* v) {
    QStringList out;
    for (QTextBlock b = v->document()->begin(); b.isValid(); b = b.next()) {
        out << "block " + properties(b.blockFormat()) + properties(b.charFormat());
        QString text;
        QTextCharFormat format;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (!text.isEmpty() && f.charFormat() != format) {
                out << text + '|' + properties(format);
                text.clear();
            }
            format = f.charFormat();
            text += f.text();
        }
        if (!text.isEmpty()) out << text + '|' + properties(format);
    }
    for (const MessageRegion& r : v->user_ids)
        out << QStringLiteral("message %1 %2 %3 %4").arg(r.start).arg(r.end).arg(r.msg_id, r.user_id);
    for (const UsernameRegion& r : v->username_regions)
        out << QStringLiteral("name %1 %2 %3").arg(r.start).arg(r.end).arg(r.user_id);
    for (const AttachmentRegion& r : v->attachment_regions)
        out << QStringLiteral("attachment %1 %2 %3 %4 %5")
                   .arg(r.start)
                   .arg(r.end)
                   .arg(r.msg_id, r.attachment_id, r.path.value_or("-"));
    for (const QImage& i : v->image_refs) out << QStringLiteral("image %1").arg(i.cacheKey());
    return out;
}

// Remembers the region of the last paint of a widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    QRegion last;
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            last = static_cast<QPaintEvent*>(e)->region();
            ++count;
        }
        return false;
    }
};

// "👍=u1,u2;EWAVE=" -> reactions in that order.
ReactionMap reactions_from(const QString& table) {
    ReactionMap map;
    for (const QString& entry : table.split(';', Qt::SkipEmptyParts)) {
        const QString emoji = entry.section('=', 0, 0);
        map.insert(emoji, entry.section('=', 1).split(',', Qt::SkipEmptyParts));
    }
    return map;
}

// JSON written with single quotes, so that the tables need no escapes.
QList<AttachmentInfo> attachments_from(const QString& json) {
    QList<AttachmentInfo> out;
    QString text = json;
    text.replace('\'', '"');
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
        out.append(AttachmentInfo{v.toObject()});
    return out;
}

QByteArray png_bytes(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor("#ff8800"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// "name" writes junk bytes, "name:WxH" a PNG of that size, into the media directory.
void write_cache_file(const QString& name_and_size) {
    const QString name = name_and_size.section(':', 0, 0);
    const QString size = name_and_size.section(':', 1);
    QFile f(avatar_dir() + '/' + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    if (size.isEmpty()) {
        f.write("not an image at all");
    } else {
        f.write(png_bytes(size.section('x', 0, 0).toInt(), size.section('x', 1).toInt()));
    }
}

MessageRecord record(const QString& id, const QString& content) {
    MessageRecord r;
    r.msg_id = id;
    r.user_id = "UA";
    r.name = "Alice";
    r.content = content;
    r.date_str = "10:00";
    return r;
}

}  // namespace

class TestRender : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<test::TempHome> home;
    std::unique_ptr<PelchClient> client;

    PelchClient& c() { return *client; }
    MessageView* view() { return client->ui->msg_text; }

    ChannelTimeline& tl() { return c().timeline; }
    void add(const MessageRecord& r, const QList<AttachmentInfo>& files = {}) {
        tl().put_reactions(tl().generation(), r.msg_id, r.reactions);
        tl().put_attachments(tl().generation(), r.msg_id, files);
        tl().append(tl().generation(), r);
    }
    QString id_at(qsizetype i) { return c().messages().at(i).msg_id; }
    void add_many(int n, int first = 0) {
        for (int i = first; i < first + n; ++i)
            add(record(QStringLiteral("m%1").arg(i), QStringLiteral("message %1").arg(i)));
    }
    bool downloads_done() { return c()._downloading_emojis().isEmpty(); }
    int emoji_requests(const QString& id) const {
        int n = 0;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.path() == "/cdn/emojis/" + id.toUtf8()) ++n;
        return n;
    }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
    }
    void init() {
        set_timing_for_testing(Timing{});
        server->clear_requests();
        server->clear_overrides();
        home = std::make_unique<test::TempHome>();
        QVERIFY(make_dirs(avatar_dir(), true));
        client = std::make_unique<PelchClient>();
        client->ui = std::make_unique<PelchUI>(UiCallbacks{});
        client->ui->root->resize(900, 600);
        client->ui->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(client->ui->root));
    }
    void cleanup() {
        // Emoji workers outliving the test would write into the next test's home.
        QTRY_VERIFY_WITH_TIMEOUT(downloads_done(), 10000);
        QCoreApplication::sendPostedEvents();
        client.reset();
        home.reset();
    }
    void cleanupTestCase() { server.reset(); }

    // --- One message, read back ---------------------------------------------------------------------

    void one_message_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("reactions");
        QTest::addColumn<QString>("attachments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("expected");

        const QString head = "<date>[10:00] <user>[Alice] <content>";
        QTest::newRow("text only") << "hello"
                                   << ""
                                   << ""
                                   << "" << QStringList() << "" << head + "hello\n";
        QTest::newRow("empty text") << ""
                                    << ""
                                    << ""
                                    << "" << QStringList() << ""
                                    << "<date>[10:00] <user>[Alice] <content>\n";
        QTest::newRow("reply preview")
            << "yes" << QString::fromUtf8("\n  \u21b3 [Bob] earlier words") << ""
            << "" << QStringList() << ""
            << QString::fromUtf8(
                   "<content>\n  \u21b3 [Bob] earlier words\n<date>[10:00] <user>[Alice] <content>yes\n");
        QTest::newRow("reactions, one list empty")
            << "hi"
            << ""
            << "EWAVE=u1,u2;EPARTY=;ECAT=u3"
            << "" << QStringList() << "" << head + "hi<reaction>EWAVE (2) ECAT (1)\n<content>\n";
        QTest::newRow("reactions all empty") << "hi"
                                             << ""
                                             << "EWAVE=;EPARTY="
                                             << "" << QStringList() << "" << head + "hi\n";
        QTest::newRow("unicode reaction in the colour font")
            << "hi"
            << "" << QString::fromUtf8("\U0001F44D=u1,u2,u2") << "" << QStringList() << ""
            << head + QString::fromUtf8("hi<reaction+e>\U0001F44D<reaction> (3)\n<content>\n");
        QTest::newRow("emoji sequence in text")
            << QString::fromUtf8("go \U0001F44D\U0001F3FD team \u2764\uFE0F!") << ""
            << ""
            << "" << QStringList() << ""
            << head + QString::fromUtf8(
                          "go <content+e>\U0001F44D\U0001F3FD<content> team "
                          "<content+e>\u2764\uFE0F<content>!\n");
        QTest::newRow("text-default symbols stay text, a keycap does not")
            << QString::fromUtf8("\u00a9 \u2122 \u2600 1\uFE0F\u20E3") << ""
            << ""
            << "" << QStringList() << ""
            << head + QString::fromUtf8("\u00a9 \u2122 \u2600 <content+e>1\uFE0F\u20E3<content>\n");
        QTest::newRow("ping tag") << "hey <@UME> look"
                                  << ""
                                  << ""
                                  << "" << QStringList() << "UME"
                                  << "<date>[10:00] <ping>[Alice] <content>hey <@UME> look\n";
        QTest::newRow("someone else's mention") << "hey <@UOTHER>"
                                                << ""
                                                << ""
                                                << "" << QStringList() << "UME" << head + "hey <@UOTHER>\n";
        QTest::newRow("mention without a known user") << "hey <@UME>"
                                                      << ""
                                                      << ""
                                                      << "" << QStringList() << "" << head + "hey <@UME>\n";
        QTest::newRow("link with a trailing comma")
            << "see https://a.example/x?y=1, then"
            << ""
            << ""
            << "" << QStringList() << "" << head + "see <url>https://a.example/x?y=1,<content> then\n";
        QTest::newRow("link at the end, http")
            << "at http://b.example"
            << ""
            << ""
            << "" << QStringList() << "" << head + "at <url>http://b.example<content>\n";
        QTest::newRow("another scheme")
            << "ftp://c.example and mailto:x@y"
            << ""
            << ""
            << "" << QStringList() << "" << head + "ftp://c.example and mailto:x@y\n";
        QTest::newRow("scheme alone") << "http:// x"
                                      << ""
                                      << ""
                                      << "" << QStringList() << "" << head + "http:// x\n";
        QTest::newRow("shortcode inside a link stays link")
            << "https://d.example/:EPARTY: ok"
            << ""
            << ""
            << "" << QStringList{"emoji_EPARTY.png:16x16"} << ""
            << "<date>[10:00] <user>[Alice] <url>https://d.example/:EPARTY:<content> ok\n";
        QTest::newRow("cached emoji") << "party :EPARTY: time"
                                      << ""
                                      << ""
                                      << "" << QStringList{"emoji_EPARTY.png:16x16"} << ""
                                      << head + "party <img 16x16><content> time\n";
        QTest::newRow("emoji found under a later extension")
            << ":EWAVE::EWAVE:"
            << ""
            << ""
            << "" << QStringList{"emoji_EWAVE.jpg:8x9"} << ""
            << "<date>[10:00] <user>[Alice] <img 8x9><img 8x9><content>\n";
        QTest::newRow("uncached emoji") << "hi :ENOPE:"
                                        << ""
                                        << ""
                                        << "" << QStringList() << "" << head + "hi :ENOPE:\n";
        QTest::newRow("undecodable emoji file")
            << "hi :EBAD:"
            << ""
            << ""
            << "" << QStringList{"emoji_EBAD.png"} << "" << head + "hi :EBAD:\n";
        QTest::newRow("a time is a shortcode of 30") << "see 10:30:45"
                                                     << ""
                                                     << ""
                                                     << "" << QStringList() << "" << head + "see 10:30:45\n";
        QTest::newRow("not ASCII between colons")
            << QString::fromUtf8(":\u00e9t\u00e9: ::") << ""
            << ""
            << "" << QStringList() << "" << head + QString::fromUtf8(":\u00e9t\u00e9: ::\n");

        const auto att = [&](const QString& json, const QStringList& files, const QString& block) {
            return QVariantList{json, files, head + "a" + block + "\n"};
        };
        const QList<std::pair<const char*, QVariantList>> attachment_rows{
            {"image placeholder by type", att("[{'_id':'A1','filename':'pic','content_type':'image/png'}]",
                                              {}, "\nDouble click to view pic\n")},
            {"image placeholder by name",
             att("[{'_id':'A1','filename':'Shot.JPEG'}]", {}, "\nDouble click to view Shot.JPEG\n")},
            {"typed file", att("[{'_id':'A1','filename':'doc.pdf','content_type':'application/pdf'}]", {},
                               "\n[application/pdf: doc.pdf]\n")},
            {"untyped file", att("[{'_id':'A1','filename':'notes.txt'}]", {}, "\n[Attachment: notes.txt]\n")},
            {"no file name", att("[{'_id':'A1'}]", {}, "\n[Attachment: A1]\n")},
            {"other tag",
             att("[{'_id':'A1','tag':'avatars','filename':'me.png'}]", {}, "\n[avatars: me.png]\n")},
            {"no identifier",
             att("[{'filename':'x.png'},{'_id':'A2','filename':'y.txt'}]", {}, "\n[Attachment: y.txt]\n")},
            {"cached video",
             att("[{'_id':'A1','filename':'clip.mp4'}]", {"att_A1.mp4"}, "\n[Media: clip.mp4]\n")},
            {"cached undecodable image",
             att("[{'_id':'A1','filename':'p.png'}]", {"att_A1.png"}, "\n[Media: p.png]\n")},
            {"cached image 300 wide",
             att("[{'_id':'A1'}]", {"att_A1.png:300x30"}, "\n<img 300x30><content>\n")},
            {"cached image 599 wide",
             att("[{'_id':'A1'}]", {"att_A1.png:599x30"}, "\n<img 599x30><content>\n")},
            {"cached image 600 wide",
             att("[{'_id':'A1'}]", {"att_A1.png:600x30"}, "\n<img 300x15><content>\n")},
            {"cached image 1000 wide",
             att("[{'_id':'A1'}]", {"att_A1.gif:1000x31"}, "\n<img 334x11><content>\n")},
            {"two attachments",
             att("[{'_id':'A1','filename':'n.txt'},{'_id':'A2','tag':'icons','filename':'i'}]", {},
                 "\n[Attachment: n.txt]\n\n[icons: i]\n")},
        };
        for (const auto& [name, row] : attachment_rows)
            QTest::newRow(name) << "a"
                                << ""
                                << "" << row[0].toString() << row[1].toStringList() << ""
                                << row[2].toString();
    }
    void one_message() {
        QFETCH(QString, content);
        QFETCH(QString, reply);
        QFETCH(QString, reactions);
        QFETCH(QString, attachments);
        QFETCH(QStringList, files);
        QFETCH(QString, me);
        QFETCH(QString, expected);
        for (const QString& f : files) write_cache_file(f);
        MessageRecord r = record("m1", content);
        r.reply_text = reply;
        r.reactions = reactions_from(reactions);
        c().my_user_id = me;
        add(r, attachments_from(attachments));

        c()._do_refresh_messages();
        QCOMPARE(tagged(view()->document()), expected);
        QVERIFY(view()->isReadOnly());
    }

    // A message made by the conversion shows the user's mention as a name, yet its author is still
    // drawn as a ping.
    void converted_mention_of_the_user_is_drawn_as_ping_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the user") << "hey <@UME> look"
                                  << "UME"
                                  << "<date>[10:00] <ping>[Alice] <content>hey @Me look\n";
        QTest::newRow("someone else") << "hey <@UBOB>"
                                      << "UME"
                                      << "<date>[10:00] <user>[Alice] <content>hey @Bob\n";
        QTest::newRow("before the user is known") << "hey <@UME>"
                                                  << ""
                                                  << "<date>[10:00] <user>[Alice] <content>hey @Me\n";
    }
    void converted_mention_of_the_user_is_drawn_as_ping() {
        QFETCH(QString, content);
        QFETCH(QString, me);
        QFETCH(QString, expected);
        c().user_cache.insert("UA", UserEntry{"alice", "0001", "Alice", std::nullopt, QString()});
        c().user_cache.insert("UME", UserEntry{"me", "0002", "Me", std::nullopt, QString()});
        c().user_cache.insert("UBOB", UserEntry{"bob", "0003", "Bob", std::nullopt, QString()});
        c().my_user_id = me;
        const MessageRecord r =
            c().convert_message(QJsonObject{{"_id", "m1"}, {"author", "UA"}, {"content", content}}, "10:00");
        // Once the user is known, drawing alone does not change the verdict made at conversion.
        c().my_user_id = "UME";
        tl().append(tl().generation(), r);

        c()._do_refresh_messages();
        QCOMPARE(tagged(view()->document()), expected);
    }

    // Colour emoji are pictures sized as the text would be, sitting on the baseline; reading or
    // copying the view gives their text back.
    void emoji_are_pictures_that_read_back_as_text() {
        const QString heart = QString::fromUtf8("\u2764\uFE0F");
        const QString party = QString::fromUtf8("\U0001F389");
        add(record("m1", "a " + party + party + " b " + heart));
        c()._do_refresh_messages();

        QTextDocument* doc = view()->document();
        QList<QTextImageFormat> pictures;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                for (int i = 0; i < it.fragment().length(); ++i)
                    if (it.fragment().charFormat().property(MessageView::kEmojiTextProperty).isValid())
                        pictures.append(it.fragment().charFormat().toImageFormat());
        QCOMPARE(pictures.size(), 3);
        const QFont font = pictures[0].font();
        QCOMPARE(font.families(), QStringList{kEmojiFont});
        const QFontMetricsF m(font);
        QCOMPARE(pictures[0].width(), std::ceil(m.horizontalAdvance(party)));
        QCOMPARE(pictures[0].height(), std::ceil(m.ascent() + m.descent()));
        QCOMPARE(pictures[0].name(), pictures[1].name());  // drawn once, shown twice
        QVERIFY(pictures[2].name() != pictures[0].name());
        QCOMPARE(pictures[2].verticalAlignment(), QTextCharFormat::AlignBaseline);
        QVERIFY(!doc->resource(QTextDocument::ImageResource, QUrl(pictures[0].name())).isNull());

        const QString line = "[10:00] [Alice] a " + party + party + " b " + heart + '\n';
        QCOMPARE(view()->text_between(0, doc->characterCount() - 1), line);
        QTextCursor all(doc);
        all.select(QTextCursor::Document);
        view()->setTextCursor(all);
        view()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), line);
    }

    void a_time_starts_a_download_of_emoji_30() {
        add(record("m1", "see 10:30:45"));
        c()._do_refresh_messages();
        QVERIFY(server->wait_for_requests(1));
        QTRY_VERIFY(downloads_done());
        QCOMPARE(emoji_requests("30"), 1);
        // A failed download asks for no redraw.
        QTest::qWait(100);
        QCOMPARE(c()._message_counter, 0);
        QCOMPARE(tagged(view()->document()), QString("<date>[10:00] <user>[Alice] <content>see 10:30:45\n"));
    }

    // --- The emoji worker ----------------------------------------------------------------------------

    void missing_emoji_is_fetched_once_and_shown() {
        dev::CannedResponse slow;
        slow.body = png_bytes(20, 10);
        slow.content_type = "image/png";
        slow.delay_ms = 500;
        server->set_override("GET", "/cdn/emojis/EPARTY", slow, 1);
        add(record("m1", "a :EPARTY: b :EPARTY:"));

        c()._do_refresh_messages();
        QCOMPARE(c()._downloading_emojis(), QSet<QString>{"EPARTY"});
        // Redraws while it downloads show the shortcode and start nothing more.
        c()._do_refresh_messages();
        c()._do_refresh_messages();
        QCOMPARE(tagged(view()->document()),
                 QString("<date>[10:00] <user>[Alice] <content>a :EPARTY: b :EPARTY:\n"));

        // The worker asks for a redraw once the file is there.
        QTRY_COMPARE(
            tagged(view()->document()),
            QString("<date>[10:00] <user>[Alice] <content>a <img 20x10><content> b <img 20x10><content>\n"));
        QCOMPARE(emoji_requests("EPARTY"), 1);
        QVERIFY(downloads_done());
        QCOMPARE(view()->image_refs.size(), 2);
        QVERIFY(find_cached_emoji(avatar_dir(), "EPARTY").has_value());
    }

    // --- Regions ---------------------------------------------------------------------------------------

    void regions_cover_the_drawn_text() {
        write_cache_file("att_A2.png:40x20");
        write_cache_file("att_A3.mp4");
        MessageRecord first = record("m1", "first");
        first.reply_text = "\n  > [Bob] old";
        add(first);
        MessageRecord second = record("m2", "second");
        second.user_id = "UB";
        second.name = "Bob";
        second.reactions = reactions_from("EWAVE=u1");
        add(second, attachments_from(
                        "[{'_id':'A1','filename':'a.png'},{'_id':'A2'},{'_id':'A3','filename':'v.mp4'}]"));
        add(record("m3", ""), attachments_from("[{'_id':'A4','filename':'n.txt'}]"));

        c()._do_refresh_messages();
        const MessageView* v = view();
        const QString text = v->toPlainText();
        QCOMPARE(v->user_ids.size(), 3);
        QCOMPARE(v->username_regions.size(), 3);
        QCOMPARE(v->user_ids.first().start, 0);
        for (int i = 0; i + 1 < v->user_ids.size(); ++i)
            QCOMPARE(v->user_ids[i].end, v->user_ids[i + 1].start);
        QCOMPARE(v->user_ids.last().end, int(text.size()));
        QCOMPARE(v->user_ids[1].msg_id, QString("m2"));
        QCOMPARE(v->user_ids[1].user_id, QString("UB"));

        const auto slice = [&](int start, int end) { return text.mid(start, end - start); };
        QCOMPARE(slice(v->username_regions[0].start, v->username_regions[0].end), QString("[Alice] "));
        QCOMPARE(slice(v->username_regions[1].start, v->username_regions[1].end), QString("[Bob] "));
        QCOMPARE(v->username_regions[1].user_id, QString("UB"));

        QCOMPARE(v->attachment_regions.size(), 4);
        const AttachmentRegion& placeholder = v->attachment_regions[0];
        QCOMPARE(slice(placeholder.start, placeholder.end), QString("\nDouble click to view a.png\n"));
        QCOMPARE(placeholder.msg_id, QString("m2"));
        QCOMPARE(placeholder.attachment_id, QString("A1"));
        QCOMPARE(placeholder.path, std::nullopt);
        const AttachmentRegion& image = v->attachment_regions[1];
        QCOMPARE(slice(image.start, image.end), QString("\n") + QChar::ObjectReplacementCharacter + "\n");
        QCOMPARE(image.path, std::optional<QString>(avatar_dir() + "/att_A2.png"));
        QCOMPARE(placeholder.end, image.start);
        const AttachmentRegion& media = v->attachment_regions[2];
        QCOMPARE(slice(media.start, media.end), QString("\n[Media: v.mp4]\n"));
        QCOMPARE(media.path, std::optional<QString>(avatar_dir() + "/att_A3.mp4"));
        // An empty text without reactions: the attachment starts where the author part ends.
        QCOMPARE(v->attachment_regions[3].start, v->username_regions[2].end);
        QCOMPARE(v->attachment_regions[3].msg_id, QString("m3"));
        QCOMPARE(v->image_refs.size(), 1);
        QCOMPARE(v->image_refs.first().size(), QSize(40, 20));
    }

    void only_the_newest_200_are_drawn() {
        add_many(250);
        c()._do_refresh_messages();
        QCOMPARE(view()->user_ids.size(), 200);
        QCOMPARE(view()->username_regions.size(), 200);
        QCOMPARE(view()->user_ids.first().msg_id, QString("m50"));
        QCOMPARE(view()->user_ids.last().msg_id, QString("m249"));
        QVERIFY(view()->toPlainText().startsWith("[10:00] [Alice] message 50\n"));
    }

    // --- Requests -------------------------------------------------------------------------------------

    void requests_within_the_merge_delay_share_one_redraw() {
        Timing t;
        t.redraw_merge_ms = 200;  // long enough that 10 ms between requests never straddles it
        set_timing_for_testing(t);
        add(record("m1", "one"));
        c().refresh_messages();
        QTest::qWait(10);
        add(record("m2", "two"));
        c().refresh_messages();
        QCOMPARE(c()._message_counter, 2);
        QVERIFY(c()._refresh_pending);
        QVERIFY(view()->user_ids.isEmpty());

        QTRY_COMPARE(view()->user_ids.size(), 2);
        QVERIFY(!c()._refresh_pending);
        // Any second redraw would fill the lists again; give it more than the delay to show up.
        view()->user_ids.clear();
        QTest::qWait(2 * t.redraw_merge_ms);
        QVERIFY(view()->user_ids.isEmpty());
    }

    void nothing_is_drawn_while_unmapped_data() {
        QTest::addColumn<bool>("minimise");
        QTest::newRow("hidden") << false;
        QTest::newRow("iconified") << true;
    }
    void nothing_is_drawn_while_unmapped() {
        QFETCH(bool, minimise);
        add(record("m1", "one"));
        c()._do_refresh_messages();
        QCOMPARE(view()->user_ids.size(), 1);

        QWidget* root = c().ui->root;
        if (minimise)
            root->showMinimized();
        else
            root->hide();
        add(record("m2", "two"));
        c().refresh_messages();
        QTRY_VERIFY(!c()._refresh_pending);  // the request is used up
        QCOMPARE(view()->user_ids.size(), 1);
        QCOMPARE(view()->toPlainText(), QString("[10:00] [Alice] one\n"));

        root->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        QCOMPARE(view()->user_ids.size(), 1);
        c().refresh_messages();
        QTRY_COMPARE(view()->user_ids.size(), 2);
    }

    void no_window_no_request() {
        client->ui.reset();
        c().refresh_messages();
        QCOMPARE(c()._message_counter, 0);
        QVERIFY(!c()._refresh_pending);
        c()._do_refresh_messages();  // nothing to draw into
        QVERIFY(c()._is_user_at_bottom());
    }

    void document_lets_go_of_images_it_no_longer_shows() {
        const QByteArray png = png_bytes(2, 2);
        for (int i = 0; i < 1200; ++i) {
            QFile f(avatar_dir() + QStringLiteral("/emoji_E%1.png").arg(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(png);
        }
        // Three channels' worth of 200 messages, each showing two images of its own.
        const auto show_round = [&](int round) {
            tl().restart();
            for (int i = 0; i < 200; ++i) {
                const int e = round * 400 + 2 * i;
                add(record(QStringLiteral("r%1m%2").arg(round).arg(i),
                           QStringLiteral(":E%1: :E%2:").arg(e).arg(e + 1)));
            }
            c()._do_refresh_messages();
        };
        const auto image_names = [&] {
            QStringList names;
            for (QTextBlock b = view()->document()->begin(); b.isValid(); b = b.next())
                for (auto it = b.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().isImageFormat())
                        names << it.fragment().charFormat().toImageFormat().name();
            return names;
        };
        const auto held = [&](const QString& name) {
            return !view()->document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull();
        };

        show_round(0);
        const QString first = image_names().value(0);
        QVERIFY(held(first));
        show_round(1);
        show_round(2);
        QVERIFY(held(first));  // nothing let go yet
        QCOMPARE(image_names().size(), 400);

        c()._do_refresh_messages();
        QVERIFY(!held(first));
        const QStringList shown = image_names();
        QCOMPARE(shown.size(), 400);
        for (const QString& name : shown) QVERIFY2(held(name), qPrintable(name));
        QVERIFY(!view()->document()->isUndoRedoEnabled());
        QCOMPARE(view()->user_ids.size(), 200);
    }

    // --- Scroll position ------------------------------------------------------------------------------

    void bottom_stays_at_bottom() {
        add_many(120);
        c()._do_refresh_messages();
        QScrollBar* sb = view()->verticalScrollBar();
        QVERIFY(sb->maximum() > 0);
        QCOMPARE(sb->value(), sb->maximum());
        add_many(5, 120);
        c()._do_refresh_messages();
        QCOMPARE(sb->value(), sb->maximum());
        QVERIFY(c()._is_user_at_bottom());
    }

    void scrolled_view_keeps_its_top_fraction() {
        add_many(120, 100);
        c()._do_refresh_messages();
        QScrollBar* sb = view()->verticalScrollBar();
        sb->setValue(sb->maximum() * 2 / 5);
        QVERIFY(!c()._is_user_at_bottom());
        const double before = view()->view_fractions()->first;

        // Older messages come in above, as history paging adds them.
        for (int i = 99; i >= 60; --i)
            tl().prepend(tl().generation(),
                         {record(QStringLiteral("m%1").arg(i), QStringLiteral("older %1").arg(i))});
        c()._do_refresh_messages();
        const double total = sb->maximum() + sb->pageStep();
        QVERIFY(qAbs(view()->view_fractions()->first - before) <= 1.0 / total);
        QCOMPARE(view()->user_ids.first().msg_id, QString("m60"));
    }

    // A request made while a redraw writes overtakes it: the redraw stops after the message it was
    // writing, leaves the view writable and starts over at once, ending as one undisturbed redraw.
    void overtaken_redraw_starts_over() {
        Timing t;
        t.redraw_merge_ms = 60000;  // only the immediate restart can finish the redraw here
        set_timing_for_testing(t);
        add_many(20);
        c()._do_refresh_messages();
        for (const QString& id : {id_at(0), id_at(1)}) tl().remove(id);
        add_many(3, 20);
        // Cutting the two oldest messages from the top is the first change the redraw makes; a
        // listener asks for another redraw right then.
        QTextDocument* doc = view()->document();
        int changes = 0;
        const QMetaObject::Connection asker = connect(doc, &QTextDocument::contentsChange, this, [&] {
            if (changes++ == 0) c().refresh_messages();
        });
        c()._do_refresh_messages();
        disconnect(asker);
        QCOMPARE(view()->user_ids.size(), 18 + 1);
        QCOMPARE(view()->user_ids.last().msg_id, QString("m20"));
        QVERIFY(!view()->isReadOnly());

        QTRY_VERIFY(view()->isReadOnly());
        QCOMPARE(view()->user_ids.size(), 21);
        QCOMPARE(view()->user_ids.last().msg_id, QString("m22"));
        const QStringList after_restart = exact(view());
        QTextCursor touch(doc);  // the next redraw rebuilds everything
        touch.insertText("x");
        c()._do_refresh_messages();
        QCOMPARE(exact(view()), after_restart);
    }

    // --- Plans kept between redraws ------------------------------------------------------------------

    // A redraw plans again only the messages whose record or media files changed; what it shows is
    // what a client drawing the same messages for the first time shows.
    void kept_plans_match_a_first_drawing_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("nothing") << "none";
        QTest::newRow("emoji file written again, another size") << "rewrite";
        QTest::newRow("emoji file arrived") << "arrive";
        QTest::newRow("emoji file gone") << "delete";
        QTest::newRow("the user becomes known") << "me";
        QTest::newRow("text edited") << "edit";
        QTest::newRow("attachment file arrived") << "attachment";
    }
    void kept_plans_match_a_first_drawing() {
        QFETCH(QString, change);
        write_cache_file("emoji_EMINE.png:16x16");
        add(record("m1", "hi :EMINE: <@UME> :ELATE:"));
        add(record("m2", "plain :EMINE:"), attachments_from("[{'_id':'A1','filename':'p.png'}]"));
        add(record("m3", "last"));
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());

        if (change == "rewrite") {
            write_cache_file("emoji_EMINE.png:20x10");
        } else if (change == "arrive") {
            write_cache_file("emoji_ELATE.png:8x8");
        } else if (change == "delete") {
            QVERIFY(QFile::remove(avatar_dir() + "/emoji_EMINE.png"));
        } else if (change == "me") {
            c().my_user_id = "UME";
        } else if (change == "edit") {
            QVERIFY(tl().edit("m1", "changed :EMINE:"));
        } else if (change == "attachment") {
            write_cache_file("att_A1.png:30x20");
        }
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());

        PelchClient first;
        first.my_user_id = c().my_user_id;
        first.ui = std::make_unique<PelchUI>(UiCallbacks{});
        first.ui->root->resize(900, 600);
        first.ui->root->show();
        QVERIFY(QTest::qWaitForWindowExposed(first.ui->root));
        for (const TimelineEntry& e : tl().newest(200)) {
            first.timeline.put_reactions(first.timeline.generation(), e.record.msg_id, e.record.reactions);
            first.timeline.put_attachments(first.timeline.generation(), e.record.msg_id, e.attachments);
            first.timeline.append(first.timeline.generation(), e.record);
        }
        first._do_refresh_messages();
        QTRY_VERIFY(first._downloading_emojis().isEmpty());
        QCOMPARE(tagged(view()->document()), tagged(first.ui->msg_text->document()));
    }

    // A redraw that shows a missing emoji asks for it again once the last try failed, as a first
    // drawing would.
    void kept_plan_still_fetches_a_missing_emoji() {
        add(record("m1", "see :ENOPE:"));
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());
        QCOMPARE(emoji_requests("ENOPE"), 1);
        add(record("m2", "more"));
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());
        QCOMPARE(emoji_requests("ENOPE"), 2);
    }

    // New messages at the end, with the oldest cut at the top: what the event loop paints next shows
    // what painting the whole view shows.
    void paint_after_new_messages_shows_the_whole_view_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("reactions");
        QTest::newRow("wrapped lines")
            << "message %1 with words enough to wrap, " + QString(60, 'w') << 1 << false;
        QTest::newRow("three at once") << "message %1" << 3 << false;
        QTest::newRow("colour emoji and images")
            << QString::fromUtf8("message %1 \U0001F600 :EMINE:") << 1 << true;
    }
    void paint_after_new_messages_shows_the_whole_view() {
        QFETCH(QString, content);
        QFETCH(int, added);
        QFETCH(bool, reactions);
        write_cache_file("emoji_EMINE.png:16x16");
        const auto add_at = [&](int i) {
            MessageRecord r = record(QStringLiteral("m%1").arg(i, 4, 10, QChar('0')), content.arg(i));
            if (reactions && i % 3 == 0) r.reactions = reactions_from(QString::fromUtf8("\U0001F44D=u1"));
            add(r);
        };
        for (int i = 0; i < 200; ++i) add_at(i);
        c()._do_refresh_messages();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QWidget* root = c().ui->root;
        PaintWatch watch(view()->viewport());
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < added; ++i) add_at(200 + round * added + i);
            c()._do_refresh_messages();
            watch.count = 0;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            QCOMPARE(watch.count, 1);
            const QImage after_redraw = root->screen()->grabWindow(root->winId()).toImage();
            view()->viewport()->repaint();
            QCOMPARE(root->screen()->grabWindow(root->winId()).toImage(), after_redraw);
        }
        QCOMPARE(view()->verticalScrollBar()->value(), view()->verticalScrollBar()->maximum());
    }

    // --- Rewriting only what changed
    // ------------------------------------------------------------------------

    void patched_redraw_matches_full_rebuild_data() {
        QTest::addColumn<int>("initial");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("one new message") << 20 << "append 1" << true;
        QTest::newRow("new messages past the cap") << 200 << "append 3" << true;
        QTest::newRow("nothing changed") << 20 << "none" << true;
        QTest::newRow("reaction on a drawn message") << 20 << "react" << true;
        QTest::newRow("reaction on the first message") << 20 << "react first" << true;
        QTest::newRow("emoji file arrived") << 20 << "emoji file" << true;
        QTest::newRow("attachment file arrived") << 20 << "attachment file" << true;
        QTest::newRow("message deleted") << 20 << "delete" << true;
        QTest::newRow("last message deleted") << 20 << "delete last" << true;
        QTest::newRow("message deleted, an older one comes in") << 203 << "delete" << true;
        QTest::newRow("older message above") << 20 << "prepend" << true;
        QTest::newRow("all messages gone") << 20 << "clear" << true;
        QTest::newRow("another channel") << 20 << "replace" << false;
    }
    void patched_redraw_matches_full_rebuild() {
        QFETCH(int, initial);
        QFETCH(QString, change);
        QFETCH(bool, shortcut);
        write_cache_file("emoji_EPARTY.png:16x16");
        // Mixed content: emoji images, a missing emoji, links, reactions, replies, attachments.
        for (int i = 0; i < initial; ++i) {
            MessageRecord r =
                record(QStringLiteral("m%1").arg(i),
                       QString::fromUtf8("line %1 :EPARTY: https://x.example/%1, \U0001F600 :EGONE%2:")
                           .arg(i)
                           .arg(i % 3));
            if (i % 4 == 1) r.reply_text = "\n  > [Bob] before";
            if (i % 3 == 0) r.reactions = reactions_from(QString::fromUtf8("\U0001F44D=u1;EWAVE=u2,u3"));
            QList<AttachmentInfo> files;
            if (i % 5 == 2) files.append(AttachmentInfo::from_id(QStringLiteral("AT%1").arg(i)));
            add(r, files);
        }
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());

        if (change.startsWith("append")) {
            const int n = change.section(' ', 1).toInt();
            for (int i = 0; i < n; ++i) {
                MessageRecord r =
                    record(QStringLiteral("n%1").arg(i), QStringLiteral("new :EPARTY: %1").arg(i));
                r.reactions = reactions_from("EWAVE=u1");
                add(r, {AttachmentInfo::from_id("AT2")});
            }
        } else if (change.startsWith("react")) {
            const qsizetype at = change == "react first" ? tl().size() - 200 : tl().size() - 17;
            tl().react(id_at(std::max<qsizetype>(0, at)), "EWAVE", "u9");
        } else if (change == "emoji file") {
            write_cache_file("emoji_EGONE1.gif:12x12");
        } else if (change == "attachment file") {
            write_cache_file("att_AT2.png:400x40");
        } else if (change.startsWith("delete")) {
            tl().remove(id_at(change == "delete last" ? tl().size() - 1 : tl().size() - 15));
        } else if (change == "clear") {
            tl().restart();
        } else if (change == "replace") {
            tl().restart();
            for (int i = 0; i < 5; ++i) add(record(QStringLiteral("other%1").arg(i), "elsewhere"));
        } else if (change == "prepend") {
            tl().prepend(tl().generation(), {record("old", "older")});
        }

        QTextDocument* doc = view()->document();
        QSignalSpy changes(doc, &QTextDocument::contentsChange);
        c()._do_refresh_messages();
        // A full rebuild writes the whole text in one change.
        bool full_rewrite = false;
        for (const QList<QVariant>& args : changes)
            if (args.at(2).toInt() > 0 && args.at(2).toInt() >= doc->characterCount() - 1)
                full_rewrite = true;
        QCOMPARE(!full_rewrite, shortcut);
        const QStringList after_redraw = exact(view());
        QVERIFY(view()->isReadOnly());

        // Touching the document makes the next redraw a full rebuild.
        QTextCursor touch(doc);
        touch.movePosition(QTextCursor::End);
        touch.insertText("x");
        touch.deletePreviousChar();
        changes.clear();
        c()._do_refresh_messages();
        if (doc->characterCount() > 1) {
            QVERIFY(!changes.isEmpty());
            QCOMPARE(changes.first().at(2).toInt(), doc->characterCount() - 1);
        }
        QCOMPARE(exact(view()), after_redraw);
    }
};

PELCH_TEST_MAIN(TestRender)
#include "test_render.moc"
