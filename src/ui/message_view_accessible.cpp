// What assistive technology reads of the message view: its whole text, and each message as an item.

#include "ui/message_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace pelch {

namespace {

// An item stands for a message by its id and looks the row up again on each call, so it still
// names the right message after rows above it come or go. Once the view is destroyed or the id is
// gone, index() is negative and the item reports itself invalid.
class MessageItemAccessible : public QAccessibleInterface {
public:
    MessageItemAccessible(MessageView* view, QString msg_id) : view_(view), msg_id_(std::move(msg_id)) {}

    bool isValid() const override { return index() >= 0; }
    // A message has no QObject of its own, so Qt cannot find this interface through one; the view
    // registers it by hand and keeps the id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        // Name is the one kind of text answered; other kinds, and a message that has left the
        // view, give an empty string.
        if (t != QAccessible::Name || index() < 0) return {};
        return view_->message_text(index()).trimmed();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        // message_rect() may give no rectangle even for a known message. The result is then empty,
        // and state() reports the same case as offscreen.
        const auto r = index() >= 0 ? view_->message_rect(index()) : std::nullopt;
        if (!r) return {};
        return QRect(view_->viewport()->mapToGlobal(r->topLeft().toPoint()), r->size().toSize());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        if (index() < 0 || !view_->message_rect(index())) s.offscreen = true;
        return s;
    }

private:
    qsizetype index() const { return view_ ? view_->index_of(msg_id_) : -1; }

    QPointer<MessageView> view_;
    QString msg_id_;
};

class MessageViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit MessageViewAccessible(MessageView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // Registration handed the items to QAccessible, so they are deleted through their ids, which
    // also drops them from its registry.
    ~MessageViewAccessible() override {
        for (QAccessible::Id id : std::as_const(items_)) QAccessible::deleteAccessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        // The cast matters: with two bases the text interface sits at another address than `this`,
        // and the caller gets only a void pointer to reinterpret.
        if (t == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        return s;
    }

    // The scroll bar is not an item; the messages are.
    int childCount() const override {
        // The count is where items of departed messages are purged; child() and indexOfChild()
        // leave them in place.
        forget_gone();
        return int(view()->count());
    }
    // Makes an item on first request and hands out the same one afterwards. If message "c" moves
    // from row 2 to row 1, child(1) finds its id in items_ and returns the interface that child(2)
    // gave before.
    QAccessibleInterface* child(int i) const override {
        if (i < 0 || i >= view()->count()) return nullptr;
        const QString id = view()->key(i);
        auto it = items_.constFind(id);
        if (it == items_.constEnd())
            it = items_.insert(
                id, QAccessible::registerAccessibleInterface(new MessageItemAccessible(view(), id)));
        return QAccessible::accessibleInterface(*it);
    }
    // Searches only items already handed out, then asks the view for the current row, which is
    // negative if the message has gone since.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (auto it = items_.constBegin(); it != items_.constEnd(); ++it)
            if (QAccessible::accessibleInterface(*it) == child) return int(view()->index_of(it.key()));
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = view()->viewport()->mapFromGlobal(QPoint(x, y));
        // A point over the scroll bar or frame is outside the viewport and must not reach the hit
        // test.
        if (!view()->viewport()->rect().contains(local)) return nullptr;
        const MessageView::Hit h = view()->hit(local, false);
        return h.message >= 0 ? child(int(h.message)) : nullptr;
    }

    // --- Text ---
    QString text(int start, int end) const override { return whole().mid(start, end - start); }
    int characterCount() const override { return int(whole().size()); }
    // No selection is exposed: the count is zero and the range is the empty 0 to 0.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = offset;
        *end = offset;
        return {};
    }

private:
    // The cast holds because the constructor accepts nothing but a MessageView.
    MessageView* view() const { return static_cast<MessageView*>(widget()); }
    QString whole() const { return view()->text(); }

    void forget_gone() const {
        for (auto it = items_.begin(); it != items_.end();) {
            if (view()->index_of(it.key()) >= 0) {
                ++it;
                continue;
            }
            // Delete before erasing: the id is read from the entry that erase() removes.
            QAccessible::deleteAccessibleInterface(*it);
            it = items_.erase(it);
        }
    }

    // Message id to registered interface id. It is mutable because the const queries create and
    // purge items.
    mutable QHash<QString, QAccessible::Id> items_;
};

// Qt offers class names from the object's meta-object chain, so the name must include the
// namespace. Null leaves the object to other factories.
QAccessibleInterface* message_view_factory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1String("pelch::MessageView") && object && object->isWidgetType())
        return new MessageViewAccessible(static_cast<MessageView*>(object));
    return nullptr;
}

}  // namespace

void install_message_view_accessibility() {
    // The static's initialiser runs on the first call only, so later calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(message_view_factory);
        return true;
    }();
    (void)installed;
}

}  // namespace pelch
