/*
 * Stacks items from top to bottom at full width in the order they were added, while a separate
 * rank decides who gets height first when there is too little. Adding or taking an item
 * invalidates the layout, so Qt asks for the size hints again and then calls setGeometry(), which
 * hands out the height by rank and places the items by position.
 */
#include "ui/pack_layout.h"

#include <QWidget>
#include <QWidgetItem>

#include <algorithm>
#include <numeric>

namespace pelch {

PackLayout::PackLayout(QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    setSpacing(0);
}

// takeAt() passes ownership to the caller, hence the delete; for a widget this frees the layout
// item, not the widget.
PackLayout::~PackLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void PackLayout::add_widget(QWidget* w, bool expand, Qt::Alignment align, int pack_rank) {
    addChildWidget(w);
    auto* item = new QWidgetItem(w);
    item->setAlignment(align);
    // A negative rank becomes the item's position: the third entry gets 2, as the size is read
    // before the append.
    entries_.append({item, expand, pack_rank < 0 ? static_cast<int>(entries_.size()) : pack_rank});
    invalidate();
}

void PackLayout::addItem(QLayoutItem* item) {
    entries_.append({item, false, static_cast<int>(entries_.size())});
    invalidate();
}

QLayoutItem* PackLayout::itemAt(int index) const {
    return index >= 0 && index < entries_.size() ? entries_[index].item : nullptr;
}

QLayoutItem* PackLayout::takeAt(int index) {
    if (index < 0 || index >= entries_.size()) return nullptr;
    QLayoutItem* item = entries_.takeAt(index).item;
    invalidate();
    return item;
}

int PackLayout::count() const {
    return static_cast<int>(entries_.size());
}

QSize PackLayout::sizeHint() const {
    QSize total(0, 0);
    for (const Entry& e : entries_) {
        if (e.item->isEmpty()) continue;
        const QSize hint = e.item->sizeHint();
        total.setWidth(std::max(total.width(), hint.width()));
        total.setHeight(total.height() + hint.height());
    }
    const QMargins m = contentsMargins();
    return total + QSize(m.left() + m.right(), m.top() + m.bottom());
}

// Any height goes: what does not fit is cut from the widgets packed last.
QSize PackLayout::minimumSize() const {
    int width = 0;
    for (const Entry& e : entries_)
        if (!e.item->isEmpty()) width = std::max(width, e.item->minimumSize().width());
    const QMargins m = contentsMargins();
    // Only the margins count towards the minimum height, while the width must fit the widest item.
    return {width + m.left() + m.right(), m.top() + m.bottom()};
}

Qt::Orientations PackLayout::expandingDirections() const {
    for (const Entry& e : entries_)
        if (e.expand) return Qt::Vertical | Qt::Horizontal;
    return Qt::Horizontal;
}

void PackLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());

    QList<int> visible;
    for (int i = 0; i < entries_.size(); ++i)
        if (!entries_[i].item->isEmpty()) visible.append(i);
    QList<int> by_rank = visible;
    // Stable, so items of equal rank are served in the order they were added.
    std::stable_sort(by_rank.begin(), by_rank.end(),
                     [this](int a, int b) { return entries_[a].rank < entries_[b].rank; });

    QList<int> height(entries_.size(), 0);
    int remaining = area.height();
    for (int i : by_rank) {
        // With 100 high and hints of 60, 30 and 40 ranked 0, 2 and 1, the first gets 60, the third
        // 40 and the second 0.
        height[i] = std::clamp(entries_[i].item->sizeHint().height(), 0, remaining);
        remaining -= height[i];
    }
    QList<int> expanding;
    for (int i : visible)
        if (entries_[i].expand) expanding.append(i);
    if (remaining > 0 && !expanding.isEmpty()) {
        const int share = remaining / static_cast<int>(expanding.size());
        for (int i : expanding) height[i] += share;
        // Integer division leaves a rest for the last expanding item: 10 over three gives 3, 3 and
        // 4, so no gap stays at the bottom.
        height[expanding.last()] += remaining - share * static_cast<int>(expanding.size());
    }

    int y = area.top();
    for (int i : visible) {
        entries_[i].item->setGeometry(QRect(area.left(), y, area.width(), height[i]));
        y += height[i];
    }
}

}  // namespace pelch
