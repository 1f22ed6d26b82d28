#pragma once
// A horizontal or vertical split whose panes share every change of its size in proportion to their
// weights (weights 1 and 4: one fifth of the change goes to the first pane). QSplitter's own stretch
// factors scale with the panes' current sizes instead.

#include <QList>
#include <QSplitter>

namespace pelch {

class WeightedSplitter : public QSplitter {
    Q_OBJECT
public:
    using QSplitter::QSplitter;

    void addWidget(QWidget* w, int weight);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QList<int> weights_;
    bool laid_out_ = false;
};

}  // namespace pelch
