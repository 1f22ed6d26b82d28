// The login window's look and keys, offscreen. The requests it sends are tested against the devserver
// in tests/integration/test_login_flow.cpp.

#include "app/login_window.h"
#include "core/settings.h"
#include "support/test_main.h"

#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace pelch;

// Each test makes its own window on the stack and drives it with real key events or reads its
// widgets directly, so no window state passes from one test to the next. The last test needs no
// window: it gives parsed answers to login_error_text() and compares the text a user would see.
class TestLoginWindow : public QObject {
    Q_OBJECT

private slots:
    void look() {
        LoginWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QString("Pelch Login"));
        QCOMPARE(w.size(), QSize(400, 250));
        // Minimum and maximum equal the size, which is what keeps the user from resizing the
        // window. The centring check below relies on the width of 400.
        QCOMPARE(w.minimumSize(), QSize(400, 250));
        QCOMPARE(w.maximumSize(), QSize(400, 250));
        QCOMPARE(w.palette().color(QPalette::Window).name(), QString("#1e1e1e"));
        QCOMPARE(w.password_entry->echoMode(), QLineEdit::Password);
        QCOMPARE(w.status_label->text(), QString(""));
        QCOMPARE(w.status_label->palette().color(QPalette::WindowText).name(), QString("#ff4444"));
        QCOMPARE(w.login_btn->text(), QString("Login"));

        // Top to bottom with the space each element keeps above and below it (a neighbour's spaces add up).
        const QList<QLabel*> labels = w.findChildren<QLabel*>();
        QLabel* email_label = nullptr;
        QLabel* password_label = nullptr;
        // The two captions are not members of the window, so they are found by their exact text; a
        // changed caption leaves a null pointer and fails the check after the loop.
        for (QLabel* l : labels) {
            if (l->text() == "Email:") email_label = l;
            if (l->text() == "Password:") password_label = l;
        }
        QVERIFY(email_label && password_label);
        QCOMPARE(email_label->palette().color(QPalette::WindowText).name(), QString("#ffffff"));
        QCOMPARE(password_label->palette().color(QPalette::WindowText).name(), QString("#ffffff"));
        const QList<QWidget*> order{email_label,      w.email_entry,  password_label,
                                    w.password_entry, w.status_label, w.login_btn};
        // Five gaps for six elements: gaps[i] is the free space between order[i] and order[i + 1].
        // QRect::bottom() is the last row inside, hence the extra 1 below: a top at 20 and height
        // 20 give bottom 39, and a next top at 50 leaves 50 - 39 - 1 = 10.
        const QList<int> gaps{10, 15, 10, 15, 20};
        QCOMPARE(email_label->geometry().top(), 20);
        for (int i = 0; i + 1 < order.size(); ++i)
            QCOMPARE(order[i + 1]->geometry().top() - order[i]->geometry().bottom() - 1, gaps[i]);
        for (QWidget* e : order) {
            // Space left and right of a centred element may differ by one pixel when it does not
            // divide evenly: a width of 101 leaves 299, split into 149 and 150.
            const int left = e->x(), right = 400 - e->x() - e->width();
            QVERIFY2(qAbs(left - right) <= 1, qPrintable(QString("%1 / %2").arg(left).arg(right)));
        }
        // 40 characters wide.
        const int digit = w.email_entry->fontMetrics().horizontalAdvance('0');
        QVERIFY(w.email_entry->width() >= 40 * digit);
        QCOMPARE(w.password_entry->width(), w.email_entry->width());
    }

    void no_field_has_the_focus_at_first() {
        LoginWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(!w.email_entry->hasFocus());
        QVERIFY(!w.password_entry->hasFocus());
        QVERIFY(!w.login_btn->hasFocus());
    }

    // Return in the e-mail field only moves on; nothing is submitted (a submission to the closed port
    // would show a message).
    void return_in_email_moves_to_password() {
        // Only the authentication address is changed, and before the window exists, so that a
        // submission made by mistake would fail on this machine instead of going out.
        Endpoints closed = build_endpoints();
        closed.auth_api_base = "https://127.0.0.1:9";
        set_endpoints_for_testing(closed);
        LoginWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.email_entry->setFocus();
        QTest::keyClicks(w.email_entry, "someone@example.org");
        // With both fields filled, an empty password cannot be the reason why nothing is
        // submitted.
        w.password_entry->setText("secret");
        QTest::keyClick(w.email_entry, Qt::Key_Return);
        QTRY_VERIFY(w.password_entry->hasFocus());
        QCOMPARE(w.status_label->text(), QString(""));
        QVERIFY(w.isVisible());
    }

    // A text is shown as it is. A missing, null or empty error becomes "Unknown error", and any
    // other value is written as compact JSON.
    void error_text_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << QByteArray(R"({"error": "Invalid credentials"})") << "Invalid credentials";
        QTest::newRow("missing") << QByteArray(R"({"type": "x"})") << "Unknown error";
        QTest::newRow("null") << QByteArray(R"({"error": null})") << "Unknown error";
        QTest::newRow("empty text") << QByteArray(R"({"error": ""})") << "Unknown error";
        // QJsonObject keeps its keys sorted, so "retry" comes before "type" in the result although
        // the answer has them the other way round.
        QTest::newRow("object") << QByteArray(R"({"error": {"type": "Locked", "retry": 30}})")
                                << R"({"retry":30,"type":"Locked"})";
        QTest::newRow("list") << QByteArray(R"({"error": ["a", 1]})") << R"(["a",1])";
        QTest::newRow("number") << QByteArray(R"({"error": 401})") << "401";
        QTest::newRow("boolean") << QByteArray(R"({"error": true})") << "true";
    }
    void error_text() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        QCOMPARE(login_error_text(QJsonDocument::fromJson(answer).object()), shown);
    }
};

PELCH_TEST_MAIN(TestLoginWindow)
#include "test_login_window.moc"
