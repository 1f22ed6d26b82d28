// The main window's mention list: "@" in the composer opens it under the composer, the letters after
// the "@" narrow it, keys and the pointer choose from it. The composer keeps the keyboard throughout.

#include "core/ui_thread.h"
#include "ui/list_box.h"
#include "ui/pelch_ui.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace pelch {

namespace {

constexpr int kVisibleRows = 8;
// Narrow names still get a list wide enough to hit with the pointer.
constexpr int kMinWidthChars = 20;

struct MentionAtCursor {
    int start;      // position of the "@"
    QString query;  // what follows it up to the cursor
};

// The last "@" before the composer's cursor and the text between the two.
std::optional<MentionAtCursor> mention_at_cursor(const QLineEdit* entry) {
    const QString before = entry->text().left(entry->cursorPosition());
    const qsizetype at = before.lastIndexOf(QLatin1Char('@'));
    if (at < 0) return std::nullopt;
    return MentionAtCursor{static_cast<int>(at), before.mid(at + 1)};
}

bool has_whitespace(const QString& s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isSpace(); });
}

bool types_at_sign(const QKeyEvent* e) {
    return e->text() == QLatin1String("@") || e->key() == Qt::Key_At;
}

}  // namespace

bool PelchUI::_on_typing(QKeyEvent* e) {
    assert_ui_thread();
    if (!input_entry) return false;
    const bool shown = _mention_dropdown && _mention_dropdown->isVisible();
    if (!shown) {
        // The composer has not taken the "@" yet; look once it has.
        if (types_at_sign(e)) QTimer::singleShot(0, input_entry, [this] { _open_mention_dropdown(); });
        return false;
    }
    switch (e->key()) {
        case Qt::Key_Escape:
            hide_mention_dropdown();
            return true;
        case Qt::Key_Down:
            _navigate_mention(+1);
            return true;
        case Qt::Key_Up:
            _navigate_mention(-1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Tab:
            _confirm_mention();
            return true;
        default:
            break;
    }
    if (e->modifiers() & Qt::ControlModifier) return false;
    // The composer takes the key first, so that the list follows the text as it is after the key.
    static_cast<QObject*>(input_entry.data())->event(e);
    follow_composer_for_mention();
    return true;
}

void PelchUI::follow_composer_for_mention() {
    if (!input_entry) return;
    const std::optional<MentionAtCursor> m = mention_at_cursor(input_entry);
    if (!m || has_whitespace(m->query)) {
        hide_mention_dropdown();
        return;
    }
    _mention_start = m->start;
    _update_mention_dropdown(m->query);
}

void PelchUI::_on_input_click(QMouseEvent*) {
    assert_ui_thread();
    if (!input_entry) return;
    // Decided once the click has placed the cursor; a click never refills the list.
    QTimer::singleShot(0, input_entry, [this] {
        if (!input_entry) return;
        if (input_entry->text().isEmpty() || !mention_at_cursor(input_entry)) hide_mention_dropdown();
    });
}

void PelchUI::_open_mention_dropdown() {
    assert_ui_thread();
    if (!input_entry) return;
    const std::optional<MentionAtCursor> m = mention_at_cursor(input_entry);
    // Keys typed fast may already stand after the "@": they narrow the list as if typed with it open.
    if (!m || has_whitespace(m->query)) return;
    _mention_start = m->start;
    _update_mention_dropdown(m->query);
}

void PelchUI::_update_mention_dropdown(const QString& query) {
    assert_ui_thread();
    if (!_mention_dropdown || !_mention_listbox || !input_entry) return;
    const QList<MentionCandidate> entries =
        callbacks.on_mention_query ? callbacks.on_mention_query(query) : QList<MentionCandidate>{};
    if (entries.isEmpty()) {
        hide_mention_dropdown();
        return;
    }
    ListBox* list = _mention_listbox;
    list->clear();
    for (const MentionCandidate& c : entries) list->addItem(QStringLiteral("@") + c.username);

    // As many rows as there are entries, up to eight; beyond that the list scrolls.
    list->ensurePolished();
    const int rows = std::min<int>(static_cast<int>(entries.size()), kVisibleRows);
    const int frame = 2 * list->frameWidth();
    const int scroll_bar = entries.size() > kVisibleRows ? list->verticalScrollBar()->sizeHint().width() : 0;
    const int min_width = kMinWidthChars * QFontMetrics(list->font()).averageCharWidth();
    list->setFixedSize(std::max(list->sizeHintForColumn(0), min_width) + frame + scroll_bar,
                       rows * list->sizeHintForRow(0) + frame);
    // Not adjustSize(): it gives windows with an expanding child at least 200 x 100.
    _mention_dropdown->resize(_mention_dropdown->sizeHint());
    _place_mention_dropdown();
    _mention_dropdown->show();
    _mention_dropdown->raise();

    list->clearSelection();
    list->setCurrentRow(0, QItemSelectionModel::ClearAndSelect);
    list->scrollToTop();
}

void PelchUI::_place_mention_dropdown() {
    if (!_mention_dropdown || !input_entry) return;
    // Under the composer; above it when the screen ends below it, as the composer sits at the
    // window's bottom edge.
    QPoint pos = input_entry->mapToGlobal(QPoint(0, input_entry->height()));
    if (const QScreen* screen = input_entry->screen()) {
        const QRect avail = screen->availableGeometry();
        if (pos.y() + _mention_dropdown->height() > avail.bottom() + 1)
            pos.setY(input_entry->mapToGlobal(QPoint(0, 0)).y() - _mention_dropdown->height());
    }
    _mention_dropdown->move(pos);
}

void PelchUI::_navigate_mention(int direction) {
    assert_ui_thread();
    if (!_mention_listbox) return;
    ListBox* list = _mention_listbox;
    const int count = list->count();
    if (count == 0) return;
    const int from = std::max(list->first_selected_row(), 0);
    const int row = std::clamp(from + direction, 0, count - 1);
    list->clearSelection();
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
}

void PelchUI::_confirm_mention() {
    assert_ui_thread();
    if (!_mention_listbox) return;
    const int row = _mention_listbox->first_selected_row();
    if (row < 0) return;
    QString label = _mention_listbox->item(row)->text();
    if (label.startsWith(QLatin1Char('@'))) label.remove(0, 1);
    if (callbacks.on_mention_select && _mention_start && root) {
        // Runs after the close below, which clears the mention under way.
        QTimer::singleShot(0, root, [this, label] { _do_mention_select(label); });
    }
    hide_mention_dropdown();
}

bool PelchUI::_on_mention_select(QEvent* e) {
    assert_ui_thread();
    _confirm_mention();
    return e->type() == QEvent::KeyPress;
}

void PelchUI::_do_mention_select(const QString& username) {
    assert_ui_thread();
    if (!callbacks.on_mention_select) return;
    // The query callback gives a short list; the chosen label's own query holds every user so
    // labelled, in the same order as the whole directory. Only users labelled by their id match no
    // query but the empty one, and the list offered them only for it.
    for (const QString& query : {username, QString()}) {
        if (!callbacks.on_mention_query) break;
        for (const MentionCandidate& c : callbacks.on_mention_query(query)) {
            if (c.username != username) continue;
            callbacks.on_mention_select(c.user_id, c.username);
            return;
        }
    }
}

}  // namespace pelch
