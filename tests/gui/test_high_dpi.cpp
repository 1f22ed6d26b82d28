// On a screen of two device pixels per point (QT_SCALE_FACTOR=2), the pictures of the message view and
// the program's icon carry the device's pixels: emoji pictures and reduced inline images are not
// stretched from point-sized images, and their size on screen stays what it is at ratio 1.

#include "client/pelch_client.h"
#include "core/files.h"
#include "core/media_cache.h"
#include "desktop/app_identity.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPixmap>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

#include <memory>

using namespace pelch;

namespace {

void write_png(const QString& name, int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor("#ff8800"));
    QVERIFY(image.save(avatar_dir() + '/' + name, "PNG"));
}

struct Embedded {
    QSizeF points;  // the room it takes in the document
    QSize pixels;   // the pixels of the image the document paints there
    qreal ratio;
};

// Every picture of the view's first message, in order.
QList<Embedded> embedded_images(MessageView* view) {
    QList<Embedded> out;
    const QTextDocument* doc = view->layout(0).document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat()) continue;
            const QTextImageFormat format = f.toImageFormat();
            const QImage image = view->pictures().image(format.name());
            out.append({QSizeF(format.width(), format.height()), image.size(), image.devicePixelRatio()});
        }
    }
    return out;
}

}  // namespace

class TestHighDpi : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's

private slots:
    void init() {
        bool media_dir = false;
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .home = true,
            .callbacks = UiCallbacks{},
            .prepare = [&](PelchClient&) { media_dir = make_dirs(avatar_dir(), true); },
            .size = QSize(900, 700)});
        QVERIFY(media_dir);
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
        QCOMPARE(test::widgets(client->ui).msg_text->devicePixelRatioF(), 2.0);
    }
    void cleanup() {
        QCoreApplication::sendPostedEvents();
        fixture.reset();
    }

    void pictures_carry_the_device_pixels_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QSize>("file");  // an attached image in the media cache, or none
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<QSize>("pixels");  // empty: twice the points, rounded up
        QTest::newRow("colour emoji")
            << QString::fromUtf8("party \U0001F389") << QSize() << QSizeF() << QSize();
        // Reduced by 2 at ratio 1 (650 -> 325 points): all 650 pixels are drawn into those points.
        QTest::newRow("image reduced by 2") << "" << QSize(650, 100) << QSizeF(325, 50) << QSize(650, 100);
        // Reduced by 3 at ratio 1 (1000 -> 334): every pixel again, as keeping every 1.5th cannot be done.
        QTest::newRow("image reduced by 3")
            << "" << QSize(1000, 400) << QSizeF(334, 133.6) << QSize(1000, 400);
        // Reduced by 5 at ratio 1 (1500 -> 300): every second pixel.
        QTest::newRow("image reduced by 5") << "" << QSize(1500, 100) << QSizeF(300, 20) << QSize(750, 50);
        // Small images have no more pixels to give: shown at their size in points.
        QTest::newRow("small image") << "" << QSize(200, 50) << QSizeF(200, 50) << QSize(200, 50);
    }
    void pictures_carry_the_device_pixels() {
        QFETCH(QString, content);
        QFETCH(QSize, file);
        QFETCH(QSizeF, points);
        QFETCH(QSize, pixels);
        MessageRecord r;
        r.msg_id = "m1";
        r.user_id = "u1";
        r.name = "Ann";
        r.content = content;
        r.date_str = "10:00";
        ChannelTimeline& tl = client->timeline;
        if (file.isValid()) {
            write_png("att_A1.png", file.width(), file.height());
            tl.put_attachments(tl.generation(), r.msg_id, {AttachmentInfo::from_id("A1")});
        }
        tl.append(tl.generation(), r);
        client->refresh_messages();
        QTRY_COMPARE(test::widgets(client->ui).msg_text->count(), 1);

        const QList<Embedded> images = embedded_images(test::widgets(client->ui).msg_text);
        QCOMPARE(images.size(), 1);
        const Embedded& e = images.first();
        if (points.isValid()) {
            QCOMPARE(e.points.width(), points.width());
            QVERIFY2(qAbs(e.points.height() - points.height()) < 0.5,
                     qPrintable(QString::number(e.points.height())));
            QCOMPARE(e.pixels, pixels);
        } else {
            QCOMPARE(e.ratio, 2.0);
            QCOMPARE(e.pixels.width(), qCeil(e.points.width() * 2));
            QCOMPARE(e.pixels.height(), qCeil(e.points.height() * 2));
        }
        // The painter gets as many pixels per point as the image has.
        QVERIFY(qAbs(e.ratio - e.pixels.width() / e.points.width()) < 0.01);
    }

    void window_icon_has_device_pixels() {
        const QPixmap icon = desktop::app_icon().pixmap(QSize(32, 32), 2.0);
        QCOMPARE(icon.size(), QSize(64, 64));
        QCOMPARE(icon.devicePixelRatio(), 2.0);
    }
};

namespace {
// The toolkit reads the scale factor when the application object is made.
void scale_by_two() {
    qputenv("QT_SCALE_FACTOR", "2");
}
}  // namespace

PELCH_TEST_REGISTER(TestHighDpi, ::pelch::test::TestApp::WidgetsOwnDpi, scale_by_two)

#include "test_high_dpi.moc"
