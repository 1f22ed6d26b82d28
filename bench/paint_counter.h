#pragma once
// A paint counter for benchmarks that check that the step they time really painted.

#include <QEvent>
#include <QObject>

namespace pelch::bench {

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace pelch::bench
