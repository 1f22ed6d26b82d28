// Huge messages pushed by the devserver into the current channel of a shown window: a word of a
// million characters, an author whose display name is a million characters long, and a hundred
// thousand mention tokens. The window keeps turning its event loop, the view lays out only the start
// of each and says how much more there is, and copying the message gives all of it.

#include "client/pelch_client.h"
#include "core/settings.h"
#include "dev_server.h"
#include "net/pelch_ws.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <memory>

using namespace pelch;

namespace {

constexpr qsizetype kHuge = 1000000;

}  // namespace

class TestHugeMessages : public QObject {
    Q_OBJECT

    std::unique_ptr<dev::DevServer> server;
    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* live = nullptr;  // the fixture's

    MessageView* view() { return test::widgets(live->ui).msg_text; }

private slots:
    void initTestCase() {
        server = test::start_devserver();
        QVERIFY(server);
        set_endpoints_for_testing(server->endpoints());
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        Timing quick_stop;
        quick_stop.ws_stop_wait_ms = 200;
        set_timing_for_testing(quick_stop);
        server->clear_overrides();
        // The channel opens without history: the pushed message is the only one.
        server->set_override("GET", QStringLiteral("/api/channels/%1/messages").arg(dev::kGeneralChannelId),
                             test::answer(200, R"({"messages": []})"));
        fixture = std::make_unique<test::ClientWithWindow>(test::ClientWithWindow::Options{
            .signed_in = true, .callbacks = UiCallbacks{}, .size = QSize(900, 600), .connected = true});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        live = fixture->client.get();
        QVERIFY(net::RequestRunner::wait_idle());
    }
    void cleanup() {
        QVERIFY(net::RequestRunner::wait_idle());
        if (live && live->ws) live->ws->stop();
        QCoreApplication::sendPostedEvents();
        fixture.reset();
        set_timing_for_testing(Timing{});
    }

    void huge_message_is_drawn_cut_and_copied_whole_data() {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("display_name");
        QTest::addColumn<QString>("shown");  // the start of the message's text as laid out
        QTest::addColumn<QString>("tail");   // what the view draws after it
        const QString word(kHuge, 'w');
        QTest::newRow("one word of a million characters")
            << word << "Ann"
            << "[Ann] " + word.left(4000) << "\u2026 (996000 more characters)";
        QTest::newRow("display name of a million characters")
            << "hello" << QString(kHuge, 'n') << "\u2026] hello" << QString();
        QTest::newRow("a hundred thousand mention tokens") << QString("<@UDEMO> ").repeated(100000) << "Ann"
                                                           << "[Ann] @"
                                                           << "more characters)";
    }
    void huge_message_is_drawn_cut_and_copied_whole() {
        QFETCH(QString, content);
        QFETCH(QString, display_name);
        QFETCH(QString, shown);
        QFETCH(QString, tail);
        const QJsonObject frame{{"type", "Message"},
                                {"_id", "huge"},
                                {"channel", dev::kGeneralChannelId},
                                {"author", "UHUGE"},
                                {"user", QJsonObject{{"username", "ann"}, {"display_name", display_name}}},
                                {"content", content}};
        server->push_frame(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        QTRY_VERIFY_WITH_TIMEOUT(view()->count() == 1 && view()->plan(0).msg_id == "huge", 20000);
        view()->viewport()->repaint();

        // The event loop still turns once the message is there and drawn.
        bool fired = false;
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QTRY_VERIFY(fired);

        // The text is kept whole, its tokens rewritten.
        QString stored = content;
        stored.replace("<@UDEMO>", "@" + live->directory.user_view(dev::kDemoUserId).label());
        QCOMPARE(live->messages().first().content.size(), stored.size());
        QVERIFY(live->messages().first().content == stored);

        // What is laid out is the start of the text, and a line of the view's own after it.
        MessageLayout& layout = view()->layout(0);
        const QString drawn = layout.document()->toPlainText();
        QVERIFY2(drawn.size() < 4400, qPrintable(QString::number(drawn.size())));
        QVERIFY(drawn.contains(shown));
        QString labels;
        for (const Piece& p : view()->plan(0).pieces) labels += p.label;
        QCOMPARE(labels.isEmpty(), tail.isEmpty());
        QVERIFY2(labels.contains(tail), qPrintable(labels.left(200)));

        // Control+C on the selected message copies the whole of its text.
        QGuiApplication::clipboard()->clear();
        view()->setFocus();
        view()->select_all();
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(copied.endsWith("] " + stored + '\n'));
    }
};

PELCH_TEST_MAIN(TestHugeMessages)
#include "test_huge_messages.moc"
