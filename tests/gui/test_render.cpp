// Drawing the message view from client records, read back from each message's document: text runs
// and their tags, pictures, the parts of each message, merged requests, the unmapped view, the emoji
// worker against the devserver, the anchored scroll position, the image cache, and layouts kept
// across redraws against a fresh view.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "core/settings.h"
#include "dev_server.h"
#include "support/client_with_window.h"
#include "support/directory_access.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

#include <cmath>
#include <memory>

using namespace pelch;

namespace {

// The family name is the one mark that tells a colour emoji picture from other pictures: tagged()
// tests a format for it, and the picture test compares it with the font of a drawn emoji. If the
// view drew emoji in a family of another name, tagged() would print them as "<img WxH>" and lose
// their text.
const QString kEmojiFont = QStringLiteral("Noto Color Emoji");

// The view as "<tag>" marks where the tag changes ("+e" for a colour emoji picture), the text, and
// "<img WxH>" for any other picture; every message in turn, each ending with its closing newline.
QString tagged(MessageView* v) {
    // `current` holds the label last written and starts null, which compares equal to an empty
    // label. Text without a tag at the very start therefore gets no mark. It is kept from one
    // message to the next, so a mark can be missing at the start of a message whose first tag
    // equals the last one before it.
    QString out, current;
    // A mark is written only where the label changes, so neighbouring fragments with one tag read
    // as a single run: "hello" followed by the closing newline gives "<content>hello\n" with one
    // mark, not two.
    const auto put = [&](const QTextCharFormat& f, const QString& text) {
        QString label = f.property(MessageView::kTagNameProperty).toString();
        if (f.fontFamilies().toStringList().contains(kEmojiFont)) label += "+e";
        if (label != current) out += '<' + label + '>';
        current = label;
        out += text;
    };
    for (qsizetype m = 0; m < v->count(); ++m) {
        const QTextDocument* doc = v->layout(m).document();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
            // The break between two blocks belongs to no fragment, so it is written here, in the
            // format of the block it opens. The empty block after a reaction line keeps the
            // reaction tag, which is why the expected texts read "ECAT (1)\n<content>\n": the
            // first newline adds no mark, the closing one does.
            if (b != doc->begin()) put(b.charFormat(), "\n");
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment f = it.fragment();
                const QTextCharFormat format = f.charFormat();
                const bool colour = format.fontFamilies().toStringList().contains(kEmojiFont);
                if (format.isImageFormat() && colour) {
                    // Equal pictures side by side come out of the document as one fragment, with
                    // one character for each picture. The emoji's text is repeated by that length,
                    // or two thumbs in a row would read as one.
                    put(format,
                        format.property(MessageView::kEmojiTextProperty).toString().repeated(f.length()));
                } else if (format.isImageFormat()) {
                    const QTextImageFormat img = format.toImageFormat();
                    // As with emoji, one fragment can hold several equal pictures:
                    // ":EWAVE::EWAVE:" is one fragment of length 2 and must print "<img 8x9>"
                    // twice.
                    for (int i = 0; i < f.length(); ++i)
                        out += QStringLiteral("<img %1x%2>").arg(img.width()).arg(img.height());
                    // No tag has this label, so text after a picture writes its mark anew even
                    // when it has the tag that came before the picture: "party <img
                    // 16x16><content> time".
                    current = "img";
                } else {
                    put(format, f.text());
                }
            }
        }
        // The document holds no closing newline, though message_text() ends in one. It is added
        // here in the content tag, so the expected strings end the way the message reads back.
        put(v->tag("content"), "\n");
    }
    return out;
}

// What the view shows of each message: its identifier, its height at the view's width, the range of
// its author part and its text.
QStringList snapshot(MessageView* v) {
    // The redraw tests compare these lines between a view that was updated and one drawn from
    // nothing. The height shows a layout kept at a wrong width or with a stale picture size, and
    // the name range shows positions that have shifted while the text still reads the same.
    QStringList out;
    for (qsizetype m = 0; m < v->count(); ++m) {
        MessageLayout& l = v->layout(m);
        out << QStringLiteral("%1 h=%2 name=%3-%4 %5")
                   .arg(v->plan(m).msg_id)
                   .arg(l.height())
                   .arg(l.name_range().first)
                   .arg(l.name_range().second)
                   .arg(l.text(0, l.length()));
    }
    return out;
}

// Remembers the region of the last paint of a widget.
class PaintWatch : public QObject {
public:
    // The filter sees events before the widget does. The object must live as long as the paints it
    // is to count; Qt drops the filter by itself when the object is destroyed.
    explicit PaintWatch(QWidget* w) { w->installEventFilter(this); }
    QRegion last;
    // The paint test sets this to zero just before it lets the update through, so a value of 1
    // afterwards means one paint for the whole redraw.
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            last = static_cast<QPaintEvent*>(e)->region();
            ++count;
        }
        // Returning false passes the event on, so the widget still paints as it would unwatched.
        return false;
    }
};

// "👍=u1,u2;EWAVE=" -> reactions in that order.
ReactionMap reactions_from(const QString& table) {
    // A name with nothing after "=" is kept with an empty user list, which is how the tables
    // describe a reaction that nobody holds any more. Repeated users are kept too: "u1,u2,u2"
    // gives a list of three, and the drawn count is 3.
    ReactionMap map;
    for (const QString& entry : table.split(';', Qt::SkipEmptyParts)) {
        const QString emoji = entry.section('=', 0, 0);
        map.insert(emoji, entry.section('=', 1).split(',', Qt::SkipEmptyParts));
    }
    return map;
}

// JSON written with single quotes, so that the tables need no escapes.
QList<AttachmentInfo> attachments_from(const QString& json) {
    // An empty string parses to no document and so to no attachments, the same as "[]"; text that
    // is not valid JSON also gives an empty list, with no failure raised. Because every single
    // quote is turned into a double one, the values in the tables cannot contain an apostrophe.
    QList<AttachmentInfo> out;
    QString text = json;
    text.replace('\'', '"');
    for (const QJsonValue& v : QJsonDocument::fromJson(text.toUtf8()).array())
        out.append(AttachmentInfo{v.toObject()});
    return out;
}

// Makes a picture of one flat colour, since the tests look at sizes and not at what is pictured.
// At 32 bits a pixel it takes w * h * 4 bytes once decoded, though the encoded file is far
// smaller.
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
    // Opening for writing empties a file that is already there, which the "rewrite" case relies on
    // to give an emoji another size. The file is closed when `f` goes out of scope, so it is
    // complete on return. A failed QVERIFY here marks the test as failed but leaves only this
    // helper, and the caller goes on.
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

// A PNG whose header gives its size but whose pixels are cut off: described, yet never decoded.
void write_truncated_png(const QString& name) {
    // The 40x20 size is what the test expects to see before painting. Of the 20 bytes dropped, 12
    // are the end chunk that closes a PNG; the other 8 reach into the chunk before it, so the
    // header stays whole while the pixel data does not.
    QFile f(avatar_dir() + '/' + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    const QByteArray whole = png_bytes(40, 20);
    f.write(whole.left(whole.size() - 20));
}

// The positions of message `layout` that draw a character of `text` (its first occurrence in what
// the message reads back as).
QList<int> positions_of(const MessageLayout& layout, const QString& text) {
    // Positions and characters do not match one to one: a picture takes one position but reads
    // back as its whole shortcode, so ":EMINE:" adds 7 to `read` and 1 to `at`. Hence the walk
    // counts the code units read so far and compares those with where `text` starts. `text` must
    // occur in the message; callers take the first position without a check.
    QList<int> out;
    int at = 0;
    const QString whole = layout.text(0, layout.length());
    const qsizetype start = whole.indexOf(text);
    qsizetype read = 0;
    for (at = 0; at < layout.length() && read < start + text.size(); ++at) {
        const qsizetype n = layout.text(at, at + 1).size();
        // A position that reads back as nothing draws no character of the text, so it is left out
        // of the result.
        if (read >= start && n > 0) out.append(at);
        read += n;
    }
    return out;
}

// Alice's message at "10:00".
MessageRecord record(const QString& id, const QString& content) {
    return test::message(id, "UA", "Alice", content);
}

}  // namespace

// One devserver serves the whole class, while each case gets a new client, window and home. A case
// usually puts records into the timeline with add(), draws them at once with
// _do_refresh_messages(), and reads the view back through tagged() or snapshot(). Adding alone
// draws nothing. Cases about kept plans and layouts then change something, draw again, and compare
// with fresh_view().
class TestRender : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<test::ClientWithWindow> fixture;
    // A plain pointer into `fixture`, set once init() has found the fixture usable and valid until
    // cleanup() destroys it.
    PelchClient* client = nullptr;  // the fixture's

    PelchClient& c() { return *client; }
    MessageView* view() { return test::widgets(client->ui).msg_text; }

    ChannelTimeline& tl() { return c().timeline; }
    // Puts a record into the timeline with its reactions and files, without asking for a redraw.
    // The generation is read again for each call, so records added after restart() go in under the
    // one that is current then.
    void add(const MessageRecord& r, const QList<AttachmentInfo>& files = {}) {
        tl().put_reactions(tl().generation(), r.msg_id, r.reactions);
        tl().put_attachments(tl().generation(), r.msg_id, files);
        tl().append(tl().generation(), r);
    }
    QString id_at(qsizetype i) { return c().messages().at(i).msg_id; }
    // `first` keeps the identifiers of later batches apart from earlier ones: add_many(120)
    // followed by add_many(50, 120) gives m0 to m119 and then m120 to m169.
    void add_many(int n, int first = 0) {
        for (int i = first; i < first + n; ++i)
            add(record(QStringLiteral("m%1").arg(i), QStringLiteral("message %1").arg(i)));
    }
    // A name leaves the set when its try ends, whether or not a file came of it, so this also
    // becomes true after failed downloads. Wait for it before counting requests or changing media
    // files, or a worker still running can alter the outcome.
    bool downloads_done() { return c()._downloading_emojis().isEmpty(); }

    // A client of its own that draws the timeline's messages for the first time, in a window as big.
    std::unique_ptr<test::ClientWithWindow> fresh_window;
    // Null until a case calls fresh_view(), and null again after cleanup(), which tests it to see
    // whether there are further downloads to wait for.
    PelchClient* fresh = nullptr;  // fresh_window's
    // The reference for the redraw tests: a second client that has drawn nothing yet gets copies
    // of the entries held now, so whatever it shows cannot come from a kept plan or layout. It
    // sets no home of its own and reads the media files the case has written.
    PelchClient& fresh_view() {
        // The user decides who is drawn as a ping and the window size decides where lines wrap.
        // Both must match the first client, or the two views would differ for reasons that have
        // nothing to do with redrawing.
        fresh_window = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .my_user_id = c().directory.my_user_id(), .size = test::widgets(c().ui).root->size()});
        // A warning and not QVERIFY, because that macro returns without a value and this method
        // has to return a reference.
        if (!fresh_window->ok()) qWarning("fresh window: %s", qPrintable(fresh_window->failure));
        fresh = fresh_window->client.get();
        ChannelTimeline& t = fresh->timeline;
        // The entries are appended in the order they are handed out, which has to be the order of
        // the first view, since the callers compare the two message by message.
        for (const MessageEntry& e : tl().newest(ChannelTimeline::kMaxMessages)) {
            t.put_reactions(t.generation(), e.record.msg_id, e.record.reactions);
            t.put_attachments(t.generation(), e.record.msg_id, e.attachments);
            t.append(t.generation(), e.record);
        }
        fresh->_do_refresh_messages();
        // Laying out the messages can start downloads here as well. Waiting for them lets both
        // views settle before they are compared; a shortcode whose download fails stays as text in
        // both.
        if (!QTest::qWaitFor([this] { return fresh->_downloading_emojis().isEmpty(); }, 10000))
            qWarning("fresh view still downloads emoji");
        return *fresh;
    }
    // Counts requests since init() cleared the server's record, so a case sees only its own. The
    // path is compared whole, and an identifier that merely starts with `id` is not counted.
    int emoji_requests(const QString& id) const {
        int n = 0;
        for (const dev::RecordedRequest& r : server->requests())
            if (r.path() == "/cdn/emojis/" + id.toUtf8()) ++n;
        return n;
    }

private slots:
    void initTestCase() {
        // Starting the server once for the class is enough, as init() clears what one case leaves
        // in it. If it does not start, the failed check here keeps the cases from running. The
        // endpoints are set afterwards because they come from the running server.
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
    }
    void init() {
        // One case lengthens the merge delay. The defaults are put back here, before the next
        // client is made, so that they hold even when that case stopped halfway.
        set_timing_for_testing(Timing{});
        server->clear_requests();
        server->clear_overrides();
        // Stays false if the prepare step does not run or the directory cannot be made. Without
        // the directory the cases could not write their emoji and attachment files, so this is
        // checked before anything else about the fixture.
        bool media_dir = false;
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .home = true,
            .prepare = [&](PelchClient&) { media_dir = make_dirs(avatar_dir(), true); },
            .size = QSize(900, 600)});
        QVERIFY(media_dir);
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        // Taken only after ok() has passed: the members below follow this pointer without a check.
        client = fixture->client.get();
    }
    void cleanup() {
        // Emoji workers outliving the test would write into the next test's home (and read the timing
        // the next test sets): the fresh view's too, which start as its messages are laid out.
        QTRY_VERIFY_WITH_TIMEOUT(downloads_done(), 10000);
        // fresh_view() only warns when its downloads take too long, so they are waited for once
        // more here. The test for null covers the many cases that make no second client.
        QTRY_VERIFY_WITH_TIMEOUT(!fresh || fresh->_downloading_emojis().isEmpty(), 10000);
        // Delivers what is still queued while both clients exist, so that nothing queued during
        // the case is left for the next one.
        QCoreApplication::sendPostedEvents();
        // The second window goes first because it reads media from the home of the first fixture.
        // `fresh` points into it and must be cleared along with it, or the next cleanup() would
        // look at a destroyed client.
        fresh_window.reset();
        fresh = nullptr;
        fixture.reset();
    }
    void cleanupTestCase() { server.reset(); }

    // --- One message, read back ---------------------------------------------------------------------

    void one_message_data() {
        // The columns are inputs in the small notations of the helpers: `reactions` for
        // reactions_from(), `attachments` for attachments_from(), and `files` for
        // write_cache_file(). An empty `me` means that the client does not know its user yet.
        // `expected` is the text that tagged() gives.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("reactions");
        QTest::addColumn<QString>("attachments");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("expected");

        // The start shared by lines whose text begins with ordinary words. Rows that open with a
        // link or a picture write the line out instead: a mark appears only when something with
        // that tag is drawn, so there is no "<content>" before "<url>" or "<img>".
        const QString head = "<date>[10:00] <user>[Alice] <content>";
        QTest::newRow("text only") << "hello"
                                   << ""
                                   << ""
                                   << "" << QStringList() << "" << head + "hello\n";
        // Nothing is drawn in the content tag but the closing newline, and that alone brings out
        // the "<content>" mark.
        QTest::newRow("empty text") << ""
                                    << ""
                                    << ""
                                    << "" << QStringList() << ""
                                    << "<date>[10:00] <user>[Alice] <content>\n";
        // The preview brings its own leading newline and is drawn above the date, in the content
        // tag. The view adds the newline after it, so date and author still start a line of their
        // own.
        QTest::newRow("reply preview")
            << "yes" << QString::fromUtf8("\n  \u21b3 [Bob] earlier words") << ""
            << "" << QStringList() << ""
            << QString::fromUtf8(
                   "<content>\n  \u21b3 [Bob] earlier words\n<date>[10:00] <user>[Alice] <content>yes\n");
        // A reaction with no users left is passed over without leaving a gap: EWAVE with two users
        // and ECAT with one are parted by a single space where EPARTY would have been.
        QTest::newRow("reactions, one list empty")
            << "hi"
            << ""
            << "EWAVE=u1,u2;EPARTY=;ECAT=u3"
            << "" << QStringList() << "" << head + "hi<reaction>EWAVE (2) ECAT (1)\n<content>\n";
        // Guards against building the label with chained arg() calls. "%1 (%2)" filled first with
        // the key "%2" becomes "%2 (%2)", and filling in the count 1 then gives "1 (1)" in place
        // of "%2 (1)".
        QTest::newRow("reaction key with a placeholder in it")
            << "hi"
            << ""
            << "%2=u1;%1x=u2,u3"
            << "" << QStringList() << "" << head + "hi<reaction>%2 (1) %1x (2)\n<content>\n";
        // With no users under either name there is no reaction line at all, hence no additional
        // newline after "hi".
        QTest::newRow("reactions all empty") << "hi"
                                             << ""
                                             << "EWAVE=;EPARTY="
                                             << "" << QStringList() << "" << head + "hi\n";
        // The count is the length of the list, so u2 named twice makes 3. Only the emoji itself is
        // a colour picture; the count after it returns to the plain reaction tag.
        QTest::newRow("unicode reaction in the colour font")
            << "hi"
            << "" << QString::fromUtf8("\U0001F44D=u1,u2,u2") << "" << QStringList() << ""
            << head + QString::fromUtf8("hi<reaction+e>\U0001F44D<reaction> (3)\n<content>\n");
        // The thumb with its skin tone is two code points and the heart is a symbol with a
        // variation selector. Both must stay whole in the emoji run: splitting them would draw the
        // modifier apart or read back a different text.
        QTest::newRow("emoji sequence in text")
            << QString::fromUtf8("go \U0001F44D\U0001F3FD team \u2764\uFE0F!") << ""
            << ""
            << "" << QStringList() << ""
            << head + QString::fromUtf8(
                          "go <content+e>\U0001F44D\U0001F3FD<content> team "
                          "<content+e>\u2764\uFE0F<content>!\n");
        // These three signs are shown as text unless U+FE0F follows them. The keycap is the digit
        // 1 with U+FE0F and U+20E3, and has to be taken as a unit although it starts with an
        // ordinary digit.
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
        // An unknown user is an empty string, which must not match a mention.
        QTest::newRow("mention without a known user") << "hey <@UME>"
                                                      << ""
                                                      << ""
                                                      << "" << QStringList() << "" << head + "hey <@UME>\n";
        QTest::newRow("link before a comma")
            << "see https://a.example/x?y=1, then"
            << ""
            << ""
            << "" << QStringList() << "" << head + "see <url>https://a.example/x?y=1<content>, then\n";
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
        // The emoji file exists, so the shortcode could be drawn as a picture. The link wins
        // because replacing part of it would break the address the reader sees.
        QTest::newRow("shortcode inside a link stays link")
            << "https://d.example/:EPARTY:x ok"
            << ""
            << ""
            << "" << QStringList{"emoji_EPARTY.png:16x16"} << ""
            << "<date>[10:00] <user>[Alice] <url>https://d.example/:EPARTY:x<content> ok\n";
        QTest::newRow("cached emoji") << "party :EPARTY: time"
                                      << ""
                                      << ""
                                      << "" << QStringList{"emoji_EPARTY.png:16x16"} << ""
                                      << head + "party <img 16x16><content> time\n";
        // The helper writes PNG bytes whatever the name, so this row also shows that the size is
        // read from the content and not judged by the extension. Two shortcodes with nothing
        // between them must both be found.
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
        // A file of this name is in the cache but holds junk. Finding a file is not enough:
        // without a readable size the shortcode stays as text.
        QTest::newRow("undecodable emoji file")
            << "hi :EBAD:"
            << ""
            << ""
            << "" << QStringList{"emoji_EBAD.png"} << "" << head + "hi :EBAD:\n";
        QTest::newRow("a time is a shortcode of 30") << "see 10:30:45"
                                                     << ""
                                                     << ""
                                                     << "" << QStringList() << "" << head + "see 10:30:45\n";
        // A letter outside ASCII does not make a name, and neither does the empty stretch between
        // two colons.
        QTest::newRow("not ASCII between colons")
            << QString::fromUtf8(":\u00e9t\u00e9: ::") << ""
            << ""
            << "" << QStringList() << "" << head + QString::fromUtf8(":\u00e9t\u00e9: ::\n");

        // Builds the three values that differ between the attachment rows, in the order the loop
        // below picks them out: JSON, cache files, expected text. `block` includes the newline
        // before and after the attachment, so with the message's closing newline a row ends in
        // two.
        const auto att = [&](const QString& json, const QStringList& files, const QString& block) {
            return QVariantList{json, files, head + "a" + block + "\n"};
        };
        // The image rows pin down the scaling. Their sizes fit a division by the whole part of
        // width / 300, rounded up: 599 gives 1 and the size stays, 600 gives 2 and 600x30 becomes
        // 300x15, 1000 gives 3 and 1000x31 becomes 334x11. Without a cached file the kind of line
        // depends on the content type, the file name or the tag, and an entry with no identifier
        // is skipped.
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
        // Files, user and record all have to be in place before the one redraw of this test,
        // because that is when the message is planned from them.
        for (const QString& f : files) write_cache_file(f);
        MessageRecord r = record("m1", content);
        r.reply_text = reply;
        r.reactions = reactions_from(reactions);
        test::set_my_user_id(c().directory, me);
        add(r, attachments_from(attachments));

        // Draws at once. refresh_messages() would only ask for a redraw after the merge delay, and
        // the view would still be empty on the next line.
        c()._do_refresh_messages();
        QCOMPARE(tagged(view()), expected);
        // What the user copies is the text as drawn.
        view()->select_all();
        QCOMPARE(view()->selected_text(), view()->message_text(0));
    }

    // A message made by the conversion shows the user's mention as a name, yet its author is still
    // drawn as a ping.
    void converted_mention_of_the_user_is_drawn_as_ping_data() {
        // Here the text goes through convert_message() with the users in the directory, unlike the
        // rows above, where the record is made directly and "<@UME>" stays as it is.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("me");
        QTest::addColumn<QString>("expected");
        QTest::newRow("the user") << "hey <@UME> look"
                                  << "UME"
                                  << "<date>[10:00] <ping>[Alice] <content>hey @Me look\n";
        QTest::newRow("someone else") << "hey <@UBOB>"
                                      << "UME"
                                      << "<date>[10:00] <user>[Alice] <content>hey @Bob\n";
        // The user is empty during conversion and set to UME before drawing. The mention then
        // reads "@Me", but the author stays "<user>", because the record keeps what conversion
        // found.
        QTest::newRow("before the user is known") << "hey <@UME>"
                                                  << ""
                                                  << "<date>[10:00] <user>[Alice] <content>hey @Me\n";
    }
    void converted_mention_of_the_user_is_drawn_as_ping() {
        QFETCH(QString, content);
        QFETCH(QString, me);
        QFETCH(QString, expected);
        // The names must be in the directory before the conversion, which is where "<@UBOB>" turns
        // into "@Bob".
        c().directory.put_user("UA", UserEntry{"alice", "0001", "Alice", std::nullopt, QString()});
        c().directory.put_user("UME", UserEntry{"me", "0002", "Me", std::nullopt, QString()});
        c().directory.put_user("UBOB", UserEntry{"bob", "0003", "Bob", std::nullopt, QString()});
        test::set_my_user_id(c().directory, me);
        const MessageRecord r =
            c().convert_message(QJsonObject{{"_id", "m1"}, {"author", "UA"}, {"content", content}}, "10:00");
        // Once the user is known, drawing alone does not change the verdict made at conversion.
        test::set_my_user_id(c().directory, "UME");
        // Appended directly, since this message has no reactions or attachments to put in beside
        // it.
        tl().append(tl().generation(), r);

        c()._do_refresh_messages();
        QCOMPARE(tagged(view()), expected);
    }

    // Colour emoji are pictures sized as the text would be, sitting on the baseline; reading or
    // copying the view gives their text back, and a custom emoji's picture its shortcode.
    void emoji_are_pictures_that_read_back_as_text() {
        write_cache_file("emoji_EMINE.png:16x16");
        const QString heart = QString::fromUtf8("\u2764\uFE0F");
        const QString party = QString::fromUtf8("\U0001F389");
        // Covers an emoji repeated side by side, one built from two code points, and a custom one
        // from the cache, with words between them to show that the text around pictures survives.
        add(record("m1", "a " + party + party + " b " + heart + " :EMINE:"));
        c()._do_refresh_messages();

        const QTextDocument* doc = view()->layout(0).document();
        QList<QTextImageFormat> pictures;
        // Goes through characters and not just fragments, because the two equal pictures side by
        // side share one fragment. The result is four entries: two party poppers, the heart, and
        // EMINE.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                for (int i = 0; i < it.fragment().length(); ++i)
                    if (it.fragment().charFormat().isImageFormat())
                        pictures.append(it.fragment().charFormat().toImageFormat());
        QCOMPARE(pictures.size(), 4);
        const QFont font = pictures[0].font();
        QCOMPARE(font.families(), QStringList{kEmojiFont});
        const QFontMetricsF m(font);
        // Width and height are the font's own measures rounded up to whole pixels, so the picture
        // takes the room the character would have taken and the line does not jump.
        QCOMPARE(pictures[0].width(), std::ceil(m.horizontalAdvance(party)));
        QCOMPARE(pictures[0].height(), std::ceil(m.ascent() + m.descent()));
        QCOMPARE(pictures[0].name(), pictures[1].name());  // drawn once, shown twice
        QVERIFY(pictures[2].name() != pictures[0].name());
        QCOMPARE(pictures[2].verticalAlignment(), QTextCharFormat::AlignBaseline);
        QVERIFY(!view()->pictures().image(pictures[0].name()).isNull());
        QCOMPARE(view()->pictures().image(pictures[3].name()).size(), QSize(16, 16));

        const QString line = "[10:00] [Alice] a " + party + party + " b " + heart + " :EMINE:\n";
        // The message, the whole view and the clipboard are checked separately, because a picture
        // is a single character in the document and has to be turned back into text on each of
        // these ways out.
        QCOMPARE(view()->message_text(0), line);
        QCOMPARE(view()->text(), line);
        view()->select_all();
        QTest::keySequence(view(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), line);
    }

    // The "30" between the two colons is a well-formed shortcode, so drawing a time asks the
    // server for an emoji of that name. The server has none, and the text stays as it was.
    void a_time_starts_a_download_of_emoji_30() {
        add(record("m1", "see 10:30:45"));
        c()._do_refresh_messages();
        QVERIFY(server->wait_for_requests(1));
        QTRY_VERIFY(downloads_done());
        QCOMPARE(emoji_requests("30"), 1);
        // A failed download asks for no redraw.
        QTest::qWait(100);
        // The test drew directly and made no request itself, so a count above zero could only come
        // from the worker. The wait before this gives a late request time to show up.
        QCOMPARE(c()._message_counter, 0);
        QCOMPARE(tagged(view()), QString("<date>[10:00] <user>[Alice] <content>see 10:30:45\n"));
    }

    // --- The emoji worker ----------------------------------------------------------------------------

    void missing_emoji_is_fetched_once_and_shown() {
        // The delay of half a second keeps the download under way during the redraws that follow;
        // with a quick answer they might already find the file.
        dev::CannedResponse slow;
        slow.body = png_bytes(20, 10);
        slow.content_type = "image/png";
        slow.delay_ms = 500;
        server->set_override("GET", "/cdn/emojis/EPARTY", slow, 1);
        add(record("m1", "a :EPARTY: b :EPARTY:"));

        c()._do_refresh_messages();
        // The message has the shortcode twice, yet the set has one entry. It is filled by the time
        // the redraw returns, which is what keeps the next two redraws from starting another
        // download.
        QCOMPARE(c()._downloading_emojis(), QSet<QString>{"EPARTY"});
        // Redraws while it downloads show the shortcode and start nothing more.
        c()._do_refresh_messages();
        c()._do_refresh_messages();
        QCOMPARE(tagged(view()), QString("<date>[10:00] <user>[Alice] <content>a :EPARTY: b :EPARTY:\n"));

        // The worker asks for a redraw once the file is there.
        QTRY_COMPARE(
            tagged(view()),
            QString("<date>[10:00] <user>[Alice] <content>a <img 20x10><content> b <img 20x10><content>\n"));
        QCOMPARE(emoji_requests("EPARTY"), 1);
        QVERIFY(downloads_done());
        QVERIFY(find_cached_emoji(avatar_dir(), "EPARTY").has_value());
    }

    // --- The parts of each message ---------------------------------------------------------------------

    void parts_of_each_message_cover_its_text() {
        // The three attachments of m2 cover the three outcomes: A1 is not cached and gets a line
        // to click, A2 is a picture drawn in place, A3 is cached but cannot be drawn and gets a
        // media line.
        write_cache_file("att_A2.png:40x20");
        write_cache_file("att_A3.mp4");
        MessageRecord first = record("m1", "first");
        // With a preview in front, the author part of this message does not start at position 0,
        // so a range measured from the start of the message would be caught.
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
        MessageView* v = view();
        QCOMPARE(v->count(), 3);
        QCOMPARE(v->plan(1).msg_id, QString("m2"));
        QCOMPARE(v->plan(1).user_id, QString("UB"));
        QCOMPARE(v->message_text(0) + v->message_text(1) + v->message_text(2), v->text());
        QVERIFY(v->message_text(0).startsWith("\n  > [Bob] old\n[10:00] [Alice] first"));

        const auto part = [&](qsizetype m, std::pair<int, int> range) {
            return v->layout(m).text(range.first, range.second);
        };
        // A plan names the pieces of an attachment by index, and the layout turns an index into
        // positions. The block runs from the start of the first piece to the end of the last, both
        // newlines included.
        const auto block = [&](qsizetype m, const AttachmentPlan& a) {
            return part(m,
                        {v->layout(m).piece_range(a.first).first, v->layout(m).piece_range(a.last).second});
        };
        QCOMPARE(part(0, v->layout(0).name_range()), QString("[Alice] "));
        QCOMPARE(part(1, v->layout(1).name_range()), QString("[Bob] "));

        const QList<AttachmentPlan> atts = v->plan(1).attachments;
        QCOMPARE(atts.size(), 3);
        QCOMPARE(block(1, atts[0]), QString("\nDouble click to view a.png\n"));
        QCOMPARE(atts[0].attachment_id, QString("A1"));
        // No path means that the file is not cached.
        QCOMPARE(atts[0].path, std::nullopt);
        // An inline image reads back as the object replacement character. It has no text of its
        // own to return, unlike an emoji picture.
        QCOMPARE(block(1, atts[1]), QString("\n") + QChar::ObjectReplacementCharacter + "\n");
        QCOMPARE(atts[1].path, std::optional<QString>(avatar_dir() + "/att_A2.png"));
        QCOMPARE(block(1, atts[2]), QString("\n[Media: v.mp4]\n"));
        QCOMPARE(atts[2].path, std::optional<QString>(avatar_dir() + "/att_A3.mp4"));
        // An empty text without reactions: the attachment starts where the author part ends.
        QCOMPARE(v->layout(2).piece_range(v->plan(2).attachments.first().first).first,
                 v->layout(2).name_range().second);
        // The closing newline ends each message.
        QCOMPARE(part(2, {v->layout(2).length() - 1, v->layout(2).length()}), QString("\n"));
    }

    void every_held_message_is_drawn() {
        // A hundred more than the timeline holds. The oldest are dropped, so the view has to start
        // at m100 and end at m599.
        add_many(600);
        c()._do_refresh_messages();
        QCOMPARE(c().messages().size(), ChannelTimeline::kMaxMessages);
        QCOMPARE(view()->count(), ChannelTimeline::kMaxMessages);
        QCOMPARE(view()->plan(0).msg_id, QString("m100"));
        QCOMPARE(view()->plan(view()->count() - 1).msg_id, QString("m599"));
        // Only what is near the viewport was laid out.
        QVERIFY(view()->documents_held() < 100);
        QVERIFY(view()->text().startsWith("[10:00] [Alice] message 100\n[10:00] [Alice] message 101\n"));
    }

    // --- Hostile texts -----------------------------------------------------------------------------

    // A word longer than the view is broken anywhere; only its first 4,000 characters are laid out,
    // the rest is counted after them and still copied.
    void long_word_is_cut_and_wrapped_but_copied_whole_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<qsizetype>("shown");  // code units laid out
        QTest::addColumn<QString>("tail");
        // A pair of code units shows whether the limit counts characters. 4,000 of these are 8,000
        // units and must fit exactly; a limit counted in units would cut them at half, or even in
        // the middle of a pair.
        const QString wide = QString::fromUtf8("\U0001D400");  // one character, two code units
        QTest::newRow("5,000 characters")
            << QString(5000, 'x') << qsizetype(4000) << QString::fromUtf8("\u2026 (1000 more characters)");
        QTest::newRow("4,000 characters beyond U+FFFF")
            << wide.repeated(4000) << qsizetype(8000) << QString();
        // One character past the limit: 4,001 - 4,000 leaves the "1" in the tail.
        QTest::newRow("4,001 of them")
            << wide.repeated(4001) << qsizetype(8000) << QString::fromUtf8("\u2026 (1 more characters)");
    }
    void long_word_is_cut_and_wrapped_but_copied_whole() {
        QFETCH(QString, word);
        QFETCH(qsizetype, shown);
        QFETCH(QString, tail);
        add(record("m1", word));
        c()._do_refresh_messages();
        MessageLayout& l = view()->layout(0);
        const QTextDocument* doc = l.document();
        // The note about the rest is one object in the document, so the plain text shows a single
        // placeholder there, or nothing when the word was not cut. Its words are in the labels of
        // the plan's pieces.
        const QString drawn_tail = tail.isEmpty() ? QString() : QString(QChar::ObjectReplacementCharacter);
        QCOMPARE(doc->toPlainText(), "[10:00] [Alice] " + word.left(shown) + drawn_tail);
        QString labels;
        for (const Piece& p : view()->plan(0).pieces) labels += p.label;
        QCOMPARE(labels, tail);
        // Height and width together show that the word was broken. If it had stayed on one line,
        // the message would be one line high and wider than the viewport.
        QVERIFY(l.height() > 10 * QFontMetricsF(view()->font()).lineSpacing());
        QVERIFY(doc->idealWidth() <= view()->viewport()->width());
        QCOMPARE(view()->message_text(0), "[10:00] [Alice] " + word + '\n');
        view()->select_all();
        QTest::keySequence(view(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), "[10:00] [Alice] " + word + '\n');
    }

    // Direction controls in a message are drawn as marks, not obeyed: the link after one is drawn left to
    // right and opens as it is written; reading the message gives the controls back.
    void direction_controls_do_not_reverse_what_follows() {
        // U+202E makes the text after it run right to left. One stands in the plain words and one
        // inside the link, as the two are drawn in different tags.
        const QString link = QString::fromUtf8("https://example.test/\u202egnp.exe");
        const QString content = QString::fromUtf8("invoice_\u202efdp.exe and ") + link;
        add(record("m1", content));
        c()._do_refresh_messages();
        MessageLayout& l = view()->layout(0);
        QCOMPARE(view()->message_text(0), "[10:00] [Alice] " + content + '\n');
        QVERIFY(!l.document()->toPlainText().contains(QChar(0x202e)));

        // Left to right: the text before the link, then each character of the link as written.
        QList<int> drawn = positions_of(l, "and " + link);
        // Four positions for "and " and one for each character of the link, the control included:
        // its mark takes the place of the control and reads back as it.
        QCOMPARE(drawn.size(), 4 + link.size());
        // Comparing left edges works because the message fits on one line of the 900 pixel window.
        // A message long enough to wrap would fail here without any reversal.
        for (qsizetype i = 1; i < drawn.size(); ++i)
            QVERIFY2(l.rect_of(drawn[i]).left() > l.rect_of(drawn[i - 1]).left(),
                     qPrintable(QString::number(i)));
        // So is the text after the first mark.
        drawn = positions_of(l, QString::fromUtf8("\u202efdp.exe"));
        for (qsizetype i = 1; i < drawn.size(); ++i)
            QVERIFY(l.rect_of(drawn[i]).left() > l.rect_of(drawn[i - 1]).left());

        QStringList opened;
        // Takes the place of opening a browser and records what would have been opened. It
        // captures a local list, so no click may follow once this method has returned.
        view()->open_link = [&](const QString& l) { opened << l; };
        // The first letter after the control inside the link. The click must give the link with
        // the control still in it, not a cut or reordered form.
        const int g = positions_of(l, "gnp").first();
        QTest::mouseClick(view()->viewport(), Qt::LeftButton, {}, *view()->point_of(0, g));
        QCOMPARE(opened, QStringList{link});

        // A name written right to left takes its place in the line: date, author, then the text.
        MessageRecord rtl = record("m2", "hello");
        rtl.name = QString::fromUtf8("\u05d0\u05e0\u05d4");
        add(rtl);
        c()._do_refresh_messages();
        const MessageLayout& second = view()->layout(1);
        // Left edges of date, name and text are compared on one line. Direction is worked out for
        // the line as a whole, so without a boundary around it a name in Hebrew letters could
        // change places with its neighbours.
        const qreal date = second.rect_of(positions_of(second, "10:00").first()).left();
        const qreal name = second.rect_of(positions_of(second, rtl.name).first()).left();
        const qreal text = second.rect_of(positions_of(second, "hello").first()).left();
        QVERIFY2(date < name && name < text,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(date).arg(name).arg(text)));
    }

    // Each of several messages with one identifier, or none, shows its own record.
    void messages_sharing_an_identifier_each_show_their_own() {
        // Neither "same" nor the empty identifier picks out one message, so a view that looked up
        // kept plans by identifier alone would show one record's text in the other's place.
        add(record("same", "first"));
        add(record("m2", "between"));
        add(record("same", "second"));
        add(record("", "no id one"));
        add(record("", "no id two"));
        c()._do_refresh_messages();
        QCOMPARE(view()->text(),
                 QString("[10:00] [Alice] first\n[10:00] [Alice] between\n[10:00] [Alice] second\n"
                         "[10:00] [Alice] no id one\n[10:00] [Alice] no id two\n"));
        // A change of one of them, and a message that follows, redraw each with its own text still.
        tl().edit("same", "first, edited");
        add(record("", "no id three"));
        c()._do_refresh_messages();
        QCOMPARE(view()->text(), QString("[10:00] [Alice] first, edited\n[10:00] [Alice] between\n"
                                         "[10:00] [Alice] second\n[10:00] [Alice] no id one\n"
                                         "[10:00] [Alice] no id two\n[10:00] [Alice] no id three\n"));
        QCOMPARE(snapshot(view()), snapshot(test::widgets(fresh_view().ui).msg_text));
    }

    // A cached picture whose file has a header but does not decode is drawn as its text once painted.
    void undecodable_picture_is_drawn_as_its_text_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("attachments");
        QTest::addColumn<QString>("expected");
        QTest::newRow("custom emoji") << "emoji_EBROKEN.png"
                                      << "hi :EBROKEN:"
                                      << "[]"
                                      << "<date>[10:00] <user>[Alice] <content>hi :EBROKEN:\n";
        // Falls back to the same "[Media: p.png]" line that a file without a readable header gets
        // at once.
        QTest::newRow("inline image") << "att_A1.png"
                                      << "a"
                                      << "[{'_id':'A1','filename':'p.png'}]"
                                      << "<date>[10:00] <user>[Alice] <content>a\n[Media: p.png]\n\n";
    }
    void undecodable_picture_is_drawn_as_its_text() {
        QFETCH(QString, file);
        QFETCH(QString, content);
        QFETCH(QString, attachments);
        QFETCH(QString, expected);
        write_truncated_png(file);
        add(record("m1", content), attachments_from(attachments));
        c()._do_refresh_messages();
        QVERIFY(tagged(view()).contains("<img 40x20>"));  // its header is all that was read so far
        // Painting is what first needs the pixels, so the damage comes to light here and not in
        // the redraw before it. The view changes to text some time after the paint, hence the
        // check that waits.
        view()->viewport()->repaint();
        QTRY_COMPARE(tagged(view()), expected);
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
        // Both requests are counted but share one pending redraw, and nothing has been drawn yet.
        QCOMPARE(c()._message_counter, 2);
        QVERIFY(c()._refresh_pending);
        QCOMPARE(view()->count(), 0);

        QTRY_COMPARE(view()->count(), 2);
        QVERIFY(!c()._refresh_pending);
        // Any second redraw would show this record too; give it more than the delay to show up.
        add(record("m3", "three"));
        // Twice the delay is 400 ms. add() itself requests nothing, so a third message in the view
        // would mean that the second request had kept a redraw of its own.
        QTest::qWait(2 * t.redraw_merge_ms);
        QCOMPARE(view()->count(), 2);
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
        QCOMPARE(view()->count(), 1);

        QWidget* root = test::widgets(c().ui).root;
        // Two ways for a window to be out of sight, which the toolkit reports differently: a
        // minimised window still counts as visible, a hidden one does not.
        if (minimise)
            root->showMinimized();
        else
            root->hide();
        add(record("m2", "two"));
        c().refresh_messages();
        QTRY_VERIFY(!c()._refresh_pending);  // the request is used up
        QCOMPARE(view()->count(), 1);
        QCOMPARE(view()->text(), QString("[10:00] [Alice] one\n"));

        root->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        // Coming back into sight draws nothing by itself, because the earlier request was used up
        // while the window was away. The second message needs the new request below.
        QCOMPARE(view()->count(), 1);
        c().refresh_messages();
        QTRY_COMPARE(view()->count(), 2);
    }

    void no_window_no_request() {
        // The client outlives its window here. A request must then leave no count and no pending
        // redraw behind, and the question about the scroll position must still have an answer: at
        // the bottom.
        client->ui.reset();
        c().refresh_messages();
        QCOMPARE(c()._message_counter, 0);
        QVERIFY(!c()._refresh_pending);
        c()._do_refresh_messages();  // nothing to draw into
        QVERIFY(c()._is_user_at_bottom());
    }

    // --- Pictures ---------------------------------------------------------------------------------------

    // Inline images far out of sight give their pixels back; scrolled into sight again they are drawn
    // from the file again.
    void pictures_out_of_sight_are_let_go() {
        // 300 * 200 * 4 is 240,000 bytes a picture, and 150 of them make 36,000,000.
        constexpr int kImages = 150;  // 240 KB each once decoded: more than the cache keeps
        for (int i = 0; i < kImages; ++i) {
            write_cache_file(QStringLiteral("att_I%1.png:300x200").arg(i));
            add(record(QStringLiteral("m%1").arg(i, 3, 10, QChar('0')), QStringLiteral("picture %1").arg(i)),
                attachments_from(QStringLiteral("[{'_id':'I%1'}]").arg(i)));
        }
        c()._do_refresh_messages();
        // repaint() paints before it returns, so the number read next includes the pictures that
        // this paint had to decode.
        const auto paint = [&] {
            view()->viewport()->repaint();
            return view()->images().bytes_held();
        };
        const qint64 bottom = paint();
        QVERIFY(bottom > 0);
        qint64 most = 0;
        while (!view()->at_top()) {
            // Goes up by one viewport height at a time, so the pictures on the way come into sight
            // and the highest amount is measured after each step and not just at the end.
            view()->scroll_by(-view()->viewport()->height());
            most = std::max(most, paint());
        }
        // The allowance on top of the budget is four pictures, 960,000 bytes, for those in sight
        // that a paint needs at the same time.
        QVERIFY2(most <= ImageCache::kBudgetBytes + 4 * 300 * 200 * 4, qPrintable(QString::number(most)));
        view()->scroll_to_end();
        QCOMPARE(paint(), bottom + (view()->images().bytes_held() - bottom));  // painted without failing
        // The newest picture is drawn with its pixels again.
        const QTextDocument* doc = view()->layout(view()->count() - 1).document();
        QString name;
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    name = it.fragment().charFormat().toImageFormat().name();
        // Asking by name has to give the full size again although the pixels may have been dropped
        // while the view was at the top.
        QCOMPARE(view()->pictures().image(name).size(), QSize(300, 200));
    }

    // --- Scroll position ------------------------------------------------------------------------------

    void bottom_stays_at_bottom() {
        add_many(120);
        c()._do_refresh_messages();
        QScrollBar* sb = view()->verticalScrollBar();
        // Makes sure the messages do not all fit, since otherwise being at the bottom would say
        // nothing.
        QVERIFY(sb->maximum() > 0);
        QCOMPARE(sb->value(), sb->maximum());
        add_many(50, 120);
        c()._do_refresh_messages();
        QCOMPARE(sb->value(), sb->maximum());
        QVERIFY(c()._is_user_at_bottom());
        const QRectF last = view()->message_rect(view()->count() - 1).value();
        QCOMPARE(view()->plan(view()->count() - 1).msg_id, QString("m169"));
        QVERIFY(last.bottom() <= view()->viewport()->height());
        // The upper limit shows that the last message is not cut off, this lower one that no gap
        // wider than 8 pixels is left beneath it.
        QVERIFY(last.bottom() >= view()->viewport()->height() - 8);
    }

    // Scrolled to the middle, messages added below and a page added above leave the top message at its
    // pixel, and so do messages laid out for the first time.
    void scrolled_view_keeps_its_top_message_in_place() {
        // Starts at m100 so that m90 to m99 are free for the older page put in above later.
        add_many(120, 100);
        c()._do_refresh_messages();
        view()->scroll_to_start();
        // The five pixels beyond whole lines leave the top message partly cut off. A redraw that
        // merely put it back at the upper edge would then be noticed.
        view()->scroll_by(60 * QFontMetrics(view()->font()).lineSpacing() + 5);
        QVERIFY(!c()._is_user_at_bottom());
        const QString top = view()->plan(view()->top_message()).msg_id;
        const qreal offset = view()->top_offset();
        const QRectF before = view()->message_rect(view()->top_message()).value();
        const int value = view()->verticalScrollBar()->value();
        // The message, its offset and its rectangle are compared, since the right message at a
        // wrong pixel would still look like a jump to the reader.
        const auto check = [&] {
            QCOMPARE(view()->plan(view()->top_message()).msg_id, top);
            QCOMPARE(view()->top_offset(), offset);
            QCOMPARE(view()->message_rect(view()->top_message()).value(), before);
        };

        add_many(10, 220);  // below
        c()._do_refresh_messages();
        check();
        QCOMPARE(view()->verticalScrollBar()->value(), value);
        // Older messages come in above, as history paging adds them.
        QList<MessageRecord> page;
        for (int i = 90; i < 100; ++i)
            page.append(record(QStringLiteral("m%1").arg(i), QStringLiteral("older %1").arg(i)));
        tl().prepend(tl().generation(), page);
        c()._do_refresh_messages();
        check();
        QCOMPARE(view()->plan(0).msg_id, QString("m90"));
        // The scroll bar counts messages: ten more above move it by ten messages.
        QCOMPARE(view()->verticalScrollBar()->value(), value + 10 * MessageView::kScrollUnits);
        // A wider window lays the messages out again; the top message stays the top one.
        test::widgets(c().ui).root->resize(1100, 600);
        // Lets the resize reach the view. Afterwards only the identifier is compared, because new
        // line breaks may rightly change heights and offset.
        QCoreApplication::processEvents();
        QCOMPARE(view()->plan(view()->top_message()).msg_id, top);
    }

    // A user at the bottom of 500 held messages turns the wheel up until the top: every message comes
    // into sight on the way.
    void wheel_reaches_every_message() {
        add_many(500);
        c()._do_refresh_messages();
        QSet<qsizetype> seen;
        const auto look = [&] {
            // Goes down from the top message until one has no rectangle, which means it is out of
            // sight. The lower bound of 0 keeps a negative top message from being used as an
            // index.
            for (qsizetype i = std::max<qsizetype>(0, view()->top_message()); i < view()->count(); ++i) {
                if (!view()->message_rect(i)) break;
                seen.insert(i);
            }
        };
        look();
        int turns = 0;
        // The limit on turns ends the loop if the view stops moving before the top; the check
        // after it then reports the failure in place of a test that hangs.
        while (!view()->at_top() && turns < 5000) {
            const QPoint at(20, 20);
            // 120 is one notch of an ordinary wheel, turned away from the user. Larger steps could
            // jump over a message without it having been in sight.
            QWheelEvent turn(at, view()->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                             Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view()->viewport(), &turn);
            look();
            ++turns;
        }
        QVERIFY(view()->at_top());
        // The set holds indices and drops repeats, so 500 entries mean that no index was skipped.
        QCOMPARE(seen.size(), 500);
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
        // This one message depends on three things from outside its record: a cached emoji, the
        // user's identifier, and an emoji that is not there yet. The cases change them one at a
        // time.
        add(record("m1", "hi :EMINE: <@UME> :ELATE:"));
        add(record("m2", "plain :EMINE:"), attachments_from("[{'_id':'A1','filename':'p.png'}]"));
        add(record("m3", "last"));
        c()._do_refresh_messages();
        // The try for ELATE has to be over first. A worker still running could otherwise mix with
        // the change made below.
        QTRY_VERIFY(downloads_done());

        if (change == "rewrite") {
            write_cache_file("emoji_EMINE.png:20x10");
        } else if (change == "arrive") {
            write_cache_file("emoji_ELATE.png:8x8");
        } else if (change == "delete") {
            QVERIFY(QFile::remove(avatar_dir() + "/emoji_EMINE.png"));
        } else if (change == "me") {
            test::set_my_user_id(c().directory, "UME");
        } else if (change == "edit") {
            QVERIFY(tl().edit("m1", "changed :EMINE:"));
        } else if (change == "attachment") {
            write_cache_file("att_A1.png:30x20");
        }
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());
        // The tagged form is used because it shows picture sizes and the author's tag: a stale
        // plan would still give "<img 16x16>" after the file became 20x10, or "<user>" after the
        // user became known.
        QCOMPARE(tagged(view()), tagged(test::widgets(fresh_view().ui).msg_text));
    }

    // A redraw that shows a missing emoji asks for it again once the last try failed, as a first
    // drawing would.
    void kept_plan_still_fetches_a_missing_emoji() {
        add(record("m1", "see :ENOPE:"));
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());
        QCOMPARE(emoji_requests("ENOPE"), 1);
        // The new message changes nothing about m1, whose plan can be kept. The second request
        // shows that keeping a plan does not also keep the verdict that its emoji is missing.
        add(record("m2", "more"));
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());
        QCOMPARE(emoji_requests("ENOPE"), 2);
    }

    // New messages at the end: what the event loop paints next shows what painting the whole view shows.
    void paint_after_new_messages_shows_the_whole_view_data() {
        QTest::addColumn<QString>("content");
        // 0 has a meaning of its own: no message is added, and one in sight gets a reaction
        // instead.
        QTest::addColumn<int>("added");
        QTest::addColumn<bool>("reactions");
        QTest::newRow("wrapped lines")
            << "message %1 with words enough to wrap, " + QString(60, 'w') << 1 << false;
        QTest::newRow("three at once") << "message %1" << 3 << false;
        QTest::newRow("colour emoji and images")
            << QString::fromUtf8("message %1 \U0001F600 :EMINE:") << 1 << true;
        // A message in sight grows by a reaction line: those above it move up, those below stay.
        QTest::newRow("reaction in sight") << "message %1" << 0 << false;
    }
    void paint_after_new_messages_shows_the_whole_view() {
        QFETCH(QString, content);
        QFETCH(int, added);
        QFETCH(bool, reactions);
        write_cache_file("emoji_EMINE.png:16x16");
        const auto add_at = [&](int i) {
            MessageRecord r = record(QStringLiteral("m%1").arg(i, 4, 10, QChar('0')), content.arg(i));
            // Every third message is higher by a reaction line, so the scrolled distance differs
            // from one redraw to the next.
            if (reactions && i % 3 == 0) r.reactions = reactions_from(QString::fromUtf8("\U0001F44D=u1"));
            add(r);
        };
        for (int i = 0; i < 200; ++i) add_at(i);
        c()._do_refresh_messages();
        // Uses up the update left over from filling the view; it would otherwise be counted as a
        // paint of the first round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        QWidget* root = test::widgets(c().ui).root;
        PaintWatch watch(view()->viewport());
        for (int round = 0; round < 3; ++round) {
            // Identifiers go on without overlap: with three added per round, round 0 adds 200 to
            // 202 and round 1 starts at 203.
            for (int i = 0; i < added; ++i) add_at(200 + round * added + i);
            // A different message in each round, the third from the end, then the fourth, then the
            // fifth, all near the bottom where the view stands.
            if (added == 0) tl().react(id_at(tl().size() - 3 - round), "EWAVE", "u1");
            c()._do_refresh_messages();
            watch.count = 0;
            // Sends the pending update alone, as the event loop would, so the image taken next
            // shows what that one paint left on the screen.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
            QCOMPARE(watch.count, 1);
            const QImage after_redraw = root->screen()->grabWindow(root->winId()).toImage();
            // Paints the whole viewport afresh. If the paint before had moved old pixels wrongly
            // or missed a part, the two images would differ.
            view()->viewport()->repaint();
            QCOMPARE(root->screen()->grabWindow(root->winId()).toImage(), after_redraw);
        }
        QCOMPARE(view()->verticalScrollBar()->value(), view()->verticalScrollBar()->maximum());
    }

    // --- Layouts kept between redraws ---------------------------------------------------------------------

    // Only a message whose plan changed is laid out again; the view then shows what a fresh view of the
    // same messages shows.
    void kept_layouts_match_a_fresh_view_data() {
        QTest::addColumn<int>("initial");
        QTest::addColumn<QString>("change");
        // Counts messages that were there before and after the change but have a new layout
        // object. New messages are not in it, which is why "append 1" expects 0.
        QTest::addColumn<int>("relaid");  // of the messages still shown; -1: not counted
        QTest::newRow("one new message") << 20 << "append 1" << 0;
        QTest::newRow("new messages past the cap") << 500 << "append 3" << 0;
        QTest::newRow("nothing changed") << 20 << "none" << 0;
        QTest::newRow("reaction on a drawn message") << 20 << "react" << 1;
        QTest::newRow("reaction on the first message") << 20 << "react first" << 1;
        // The file is for EGONE1, used where i % 3 is 1. Among 0 to 19 those are 1, 4, 7, 10, 13,
        // 16 and 19, so seven messages are laid out again.
        QTest::newRow("emoji file arrived") << 20 << "emoji file" << 7;
        // Files hang on messages where i % 5 is 2, each with an identifier of its own, so AT2
        // belongs to m2 alone.
        QTest::newRow("attachment file arrived") << 20 << "attachment file" << 1;
        QTest::newRow("message deleted") << 20 << "delete" << 0;
        QTest::newRow("last message deleted") << 20 << "delete last" << 0;
        QTest::newRow("message deleted, an older one comes in") << 503 << "delete" << 0;
        QTest::newRow("older message above") << 20 << "prepend" << 0;
        QTest::newRow("all messages gone") << 20 << "clear" << 0;
        QTest::newRow("another channel") << 20 << "replace" << 0;
    }
    void kept_layouts_match_a_fresh_view() {
        QFETCH(int, initial);
        QFETCH(QString, change);
        QFETCH(int, relaid);
        write_cache_file("emoji_EPARTY.png:16x16");
        // Mixed content: emoji images, a missing emoji, links, reactions, replies, attachments.
        for (int i = 0; i < initial; ++i) {
            MessageRecord r =
                record(QStringLiteral("m%1").arg(i),
                       QString::fromUtf8("line %1 :EPARTY: https://x.example/%1, \U0001F600 :EGONE%2:")
                           .arg(i)
                           .arg(i % 3));
            // The different steps of 4, 3 and 5 give messages with none, one or several of reply,
            // reactions and file, so the ranges of each kind are checked both with and without the
            // others in front.
            if (i % 4 == 1) r.reply_text = "\n  > [Bob] before";
            if (i % 3 == 0) r.reactions = reactions_from(QString::fromUtf8("\U0001F44D=u1;EWAVE=u2,u3"));
            QList<AttachmentInfo> files;
            if (i % 5 == 2) files.append(AttachmentInfo::from_id(QStringLiteral("AT%1").arg(i)));
            add(r, files);
        }
        c()._do_refresh_messages();
        QTRY_VERIFY(downloads_done());
        // Holds addresses, which tell a kept layout from a new one with equal content. After the
        // next redraw they may point to destroyed objects, so they are compared and not followed.
        QHash<QString, const MessageLayout*> before;
        for (qsizetype i = 0; i < view()->count(); ++i)
            before.insert(view()->plan(i).msg_id, &view()->layout(i));

        if (change.startsWith("append")) {
            const int n = change.section(' ', 1).toInt();
            for (int i = 0; i < n; ++i) {
                MessageRecord r =
                    record(QStringLiteral("n%1").arg(i), QStringLiteral("new :EPARTY: %1").arg(i));
                r.reactions = reactions_from("EWAVE=u1");
                // The attachment has an identifier that m2 uses as well, so two messages can share
                // one file.
                add(r, {AttachmentInfo::from_id("AT2")});
            }
        } else if (change.startsWith("react")) {
            // With 20 messages this is index 3. That message already has EWAVE from u2 and u3, so
            // its count changes to 3; the first message, which "react first" takes, has the same
            // two.
            const qsizetype at = change == "react first" ? 0 : tl().size() - 17;
            tl().react(id_at(std::max<qsizetype>(0, at)), "EWAVE", "u9");
        } else if (change == "emoji file") {
            write_cache_file("emoji_EGONE1.gif:12x12");
        } else if (change == "attachment file") {
            write_cache_file("att_AT2.png:400x40");
        } else if (change.startsWith("delete")) {
            // Of 20 messages, "delete" takes index 5 and "delete last" index 19. Those after a
            // removed one move up by one place, and their layouts have to move with them.
            tl().remove(id_at(change == "delete last" ? tl().size() - 1 : tl().size() - 15));
        } else if (change == "clear") {
            tl().restart();
        } else if (change == "replace") {
            tl().restart();
            for (int i = 0; i < 5; ++i) add(record(QStringLiteral("other%1").arg(i), "elsewhere"));
        } else if (change == "prepend") {
            // Puts a message in front, so the index of every kept one grows by one while its
            // layout must stay the same object.
            tl().prepend(tl().generation(), {record("old", "older")});
        }
        c()._do_refresh_messages();

        int made_again = 0;
        for (qsizetype i = 0; i < view()->count(); ++i) {
            const auto old = before.constFind(view()->plan(i).msg_id);
            // A message missing from `before` is new and is not counted; one found there counts
            // when its layout is at another address.
            if (old != before.constEnd() && *old != &view()->layout(i)) ++made_again;
        }
        QCOMPARE(made_again, relaid);
        // Looks the identifiers up again after the change. Removing or adding messages shifts
        // positions, and a stale index would send a later lookup to the wrong message.
        for (qsizetype i = 0; i < view()->count(); ++i) QCOMPARE(view()->index_of(view()->plan(i).msg_id), i);
        // Compared last, since layouts that were rightly kept could still be shown at wrong places
        // or with old heights.
        QCOMPARE(snapshot(view()), snapshot(test::widgets(fresh_view().ui).msg_text));
    }
};

PELCH_TEST_MAIN(TestRender)
#include "test_render.moc"
