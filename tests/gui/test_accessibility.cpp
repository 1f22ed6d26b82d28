// What assistive technology finds in the program's windows, walked through the accessible tree:
// every control named and described, the keyboard's path through the main window, the messages as
// text, and pop-ups that belong to the window they open over.

#include "app/login_window.h"
#include "client/pelch_client.h"
#include "support/client_with_window.h"
#include "support/test_main.h"
#include "support/test_support.h"
#include "support/window_access.h"
#include "ui/list_box.h"
#include "ui/message_view.h"
#include "ui/pelch_ui.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

using namespace pelch;

namespace {

QJsonObject ready() {
    return test::ready(QJsonArray{test::ready_self("me", "self"), test::ready_user("u1", "ann", "Ann")},
                       QJsonArray{test::ready_server("s1", "Alpha")},
                       QJsonArray{test::text_channel("c1", "general", "s1")});
}

// Roles a user acts on; each must say what it is and what it does.
bool is_control(QAccessible::Role role) {
    switch (role) {
        case QAccessible::PushButton:
        case QAccessible::List:
        case QAccessible::EditableText:
        case QAccessible::PopupMenu:
            return true;
        default:
            return false;
    }
}

// Every interface under `root` whose widget is shown (or, for a hidden window, would be), depth first.
void walk(QAccessibleInterface* iface, const std::function<void(QAccessibleInterface*)>& visit,
          int depth = 0) {
    if (!iface || depth > 40) return;
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i) walk(iface->child(i), visit, depth + 1);
}

// "role 'name'" of every control under `widget` that lacks a name or a description.
QStringList undescribed(QWidget* widget) {
    QStringList missing;
    int controls = 0;
    walk(QAccessible::queryAccessibleInterface(widget), [&](QAccessibleInterface* i) {
        if (!is_control(i->role())) return;
        ++controls;
        const QString name = i->text(QAccessible::Name);
        const QString description = i->text(QAccessible::Description);
        if (name.isEmpty() || description.isEmpty())
            missing.append(
                QString("%1 %2 '%3'").arg(i->role()).arg(i->object()->metaObject()->className(), name));
    });
    if (controls == 0) missing.append("no control found at all");
    return missing;
}

}  // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ClientWithWindow> fixture;
    PelchClient* client = nullptr;  // the fixture's
    PelchUI& ui() { return *client->ui; }

private slots:
    void init() {
        fixture = std::make_unique<test::ClientWithWindow>(
            test::ClientWithWindow::Options{.ready = ready(), .active = true});
        QVERIFY2(fixture->ok(), qPrintable(fixture->failure));
        client = fixture->client.get();
    }
    void cleanup() {
        QCoreApplication::sendPostedEvents();
        fixture.reset();
    }

    void main_window_controls_are_named_and_described() {
        // The attachment strip's previews and remove buttons exist only with pending attachments.
        client->composer.add_attachment("a1", "/nowhere/cat.png");
        client->update_attachment_preview();
        const QStringList missing = undescribed(test::widgets(ui()).root);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
        // Names are what the user sees on the controls.
        QCOMPARE(QAccessible::queryAccessibleInterface(test::widgets(ui()).send_btn)->text(QAccessible::Name),
                 QString("Send"));
        QCOMPARE(
            QAccessible::queryAccessibleInterface(test::widgets(ui()).input_entry)->text(QAccessible::Name),
            QString("Message"));
    }

    void login_window_controls_are_named_and_described() {
        LoginWindow login;
        const QStringList missing = undescribed(&login);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
    }

    void popups_are_named_and_belong_to_the_window() {
        client->_on_message(
            QJsonObject{{"_id", "m1"}, {"channel", "c1"}, {"author", "u1"}, {"content", "hi"}});
        QTRY_COMPARE(client->messages().size(), 1);
        const QPoint at = test::widgets(ui()).msg_text->mapToGlobal(QPoint(10, 10));

        const auto check = [this](QWidget* popup, const QString& name) {
            QVERIFY(popup);
            QAccessibleInterface* i = QAccessible::queryAccessibleInterface(popup);
            QCOMPARE(i->text(QAccessible::Name), name);
            QVERIFY(!i->text(QAccessible::Description).isEmpty());
            // Where windows have no global positions, the window system places a pop-up by its owner.
            QVERIFY(popup->windowHandle());
            QCOMPARE(popup->windowHandle()->transientParent(), test::widgets(ui()).root->windowHandle());
        };
        // First: a menu that opens takes the keyboard from the window, which closes the list.
        QTest::keyClicks(test::widgets(ui()).input_entry, "@");
        QTRY_VERIFY(test::widgets(ui())._mention_dropdown->isVisible());
        check(test::widgets(ui())._mention_dropdown, "Mention suggestions");
        QCOMPARE(QAccessible::queryAccessibleInterface(test::widgets(ui())._mention_listbox.data())
                     ->text(QAccessible::Name),
                 QString("Users to mention"));

        client->_on_context_menu("m1", at.x(), at.y());
        check(test::widgets(ui())._context_menu, "Message actions");
        // Its entries are named by their text.
        const QAccessibleInterface* menu =
            QAccessible::queryAccessibleInterface(test::widgets(ui())._context_menu.data());
        QCOMPARE(menu->childCount(), 2);
        QCOMPARE(menu->child(0)->text(QAccessible::Name), QString("Reply"));

        client->_open_react_picker("m1", at.x(), at.y());
        check(test::widgets(ui())._context_menu, "Reactions");
        test::widgets(ui())._context_menu->hide();

        test::widgets(ui())._on_status_click(at);
        check(test::widgets(ui())._status_menu, "Connection");
        test::widgets(ui())._status_menu->hide();
    }

    void tab_follows_the_layout() {
        test::widgets(ui()).search_entry->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), test::widgets(ui()).search_entry.data());
        const QList<QWidget*> expected{
            test::widgets(ui()).search_btn,      test::widgets(ui()).server_listbox,
            test::widgets(ui()).channel_listbox, test::widgets(ui()).msg_text,
            test::widgets(ui()).attach_btn,      test::widgets(ui()).input_entry,
            test::widgets(ui()).send_btn,        test::widgets(ui()).search_entry};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), next);
        }
    }

    void message_view_reports_its_text() {
        client->_on_message(QJsonObject{
            {"_id", "m1"}, {"channel", "c1"}, {"author", "u1"}, {"content", "lunch at noon <@me>?"}});
        QTRY_VERIFY(test::widgets(ui()).msg_text->text().contains("lunch"));
        QAccessibleInterface* view =
            QAccessible::queryAccessibleInterface(test::widgets(ui()).msg_text.data());
        QVERIFY(view->textInterface());
        const QString text = view->textInterface()->text(0, view->textInterface()->characterCount());
        QVERIFY2(text.contains("[Ann] lunch at noon @self?"), qPrintable(text));
        QVERIFY(view->state().readOnly);
        QCOMPARE(view->text(QAccessible::Name), QString("Messages"));
        // Each message is an item of its own, read as its text.
        QCOMPARE(view->childCount(), 1);
        QAccessibleInterface* item = view->child(0);
        QVERIFY(item && item->isValid());
        QCOMPARE(item->role(), QAccessible::ListItem);
        QVERIFY2(item->text(QAccessible::Name).endsWith("[Ann] lunch at noon @self?"),
                 qPrintable(item->text(QAccessible::Name)));
        QCOMPARE(item->parent(), view);
        QCOMPARE(view->indexOfChild(item), 0);
        QVERIFY(!item->state().offscreen);
    }
};

PELCH_TEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
