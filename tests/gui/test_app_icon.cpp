// The application's window icon comes once the first window has been drawn.

#include "desktop/app_identity.h"
#include "support/test_main.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

using namespace pelch;

class TestAppIcon : public QObject {
    Q_OBJECT

private slots:
    void icon_is_set_after_the_first_window_is_drawn() {
        QApplication::setWindowIcon(QIcon());
        desktop::set_app_icon_after_first_window();
        QWidget first;
        QTest::qWait(50);
        QVERIFY(QApplication::windowIcon().isNull());  // nothing shown yet

        first.show();
        QVERIFY(QTest::qWaitForWindowExposed(&first));
        QTRY_VERIFY(!QApplication::windowIcon().isNull());
        const QList<QSize> sizes = desktop::app_icon().availableSizes();
        QVERIFY(!sizes.isEmpty());
        QCOMPARE(QApplication::windowIcon().availableSizes(), sizes);
        QCOMPARE(first.windowIcon().availableSizes(), sizes);

        // Set once: later windows leave an icon set since in place.
        QApplication::setWindowIcon(QIcon());
        QWidget third;
        third.show();
        QVERIFY(QTest::qWaitForWindowExposed(&third));
        QTest::qWait(50);
        QVERIFY(QApplication::windowIcon().isNull());
    }
};

PELCH_TEST_MAIN(TestAppIcon)
#include "test_app_icon.moc"
