#include "ui/list_box.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>

namespace pelch {

ListBox::ListBox(int rows, QWidget* parent) : QListWidget(parent), rows_(rows) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize ListBox::sizeHint() const {
    // Text rows are one font height tall; the hint must not change when rows come and go.
    const int row_height = fontMetrics().height();
    const int frame = 2 * frameWidth();
    return {QListWidget::sizeHint().width(), rows_ * row_height + frame};
}

int ListBox::first_selected_row() const {
    int first = -1;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        if (first < 0 || index.row() < first) first = index.row();
    return first;
}

// The selection is compared around the list's own handling of the input, and the change is reported
// only once that handling has finished: the receiver may rebuild the rows.
template <typename F>
void ListBox::as_user_input(F&& handle) {
    QList<int> before;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) before.append(index.row());
    handle();
    QList<int> after;
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) after.append(index.row());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    if (before != after) emit user_selection_changed();
}

void ListBox::mousePressEvent(QMouseEvent* e) {
    held_row_ = indexAt(e->position().toPoint()).row();
    as_user_input([&] { QListWidget::mousePressEvent(e); });
}

// A drag selects each row it enters once. The receiver of a selection may rebuild the rows, which
// clears the selection: left to itself the list would select the row under the pointer again at
// every motion.
void ListBox::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() != Qt::NoButton) {
        const int row = indexAt(e->position().toPoint()).row();
        if (row < 0 || row == held_row_) return;
        held_row_ = row;
    }
    as_user_input([&] { QListWidget::mouseMoveEvent(e); });
}

void ListBox::mouseReleaseEvent(QMouseEvent* e) {
    held_row_ = -1;
    as_user_input([&] { QListWidget::mouseReleaseEvent(e); });
}

void ListBox::keyPressEvent(QKeyEvent* e) {
    as_user_input([&] { QListWidget::keyPressEvent(e); });
}

}  // namespace pelch
