/*
 * Splits each size change among the panes by weight. addWidget records the weights, and
 * resizeEvent lets QSplitter lay out first, then replaces its sizes with the earlier ones plus
 * each pane's share.
 */
#include "ui/weighted_splitter.h"

#include <QResizeEvent>

#include <numeric>

namespace pelch {

// weights_ runs parallel to the pane indexes; if the counts differ, resizeEvent leaves QSplitter's
// own layout in place.
void WeightedSplitter::addWidget(QWidget* w, int weight) {
    QSplitter::addWidget(w);
    setStretchFactor(count() - 1, weight);
    weights_.append(weight);
}

void WeightedSplitter::resizeEvent(QResizeEvent* e) {
    // Must be read before the base class redistributes the panes, or the old proportions are lost.
    QList<int> base = sizes();
    QSplitter::resizeEvent(e);
    const QList<int> after = sizes();
    const int weight_sum = std::accumulate(weights_.begin(), weights_.end(), 0);
    if (after.size() != weights_.size() || weight_sum <= 0) return;
    if (!laid_out_) {
        // The first layout starts from the panes' requested sizes.
        laid_out_ = true;
        for (int i = 0; i < base.size(); ++i) {
            const QSize hint = widget(i)->sizeHint();
            base[i] = orientation() == Qt::Horizontal ? hint.width() : hint.height();
        }
    }
    // With weights 1 and 4, panes of 200 and 800 growing to 1100 in total gain 20 and 80, giving
    // 220 and 880.
    const int old_total = std::accumulate(base.begin(), base.end(), 0);
    const int new_total = std::accumulate(after.begin(), after.end(), 0);
    const int delta = new_total - old_total;
    if (delta == 0) {
        if (base != after) setSizes(base);
        return;
    }
    QList<int> next = base;
    int given = 0;
    for (int i = 0; i < next.size(); ++i) {
        // The last pane takes the rounding rest.
        const int share = i + 1 == next.size() ? delta - given : delta * weights_[i] / weight_sum;
        next[i] += share;
        given += share;
    }
    setSizes(next);
}

}  // namespace pelch
