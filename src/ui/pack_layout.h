#pragma once
// A column of widgets laid out the way the window's design is drawn: every widget first gets its
// requested height, in packing order, so that when the column is too short the widgets packed last
// shrink and vanish first; height left over is shared equally by the widgets marked `expand`. Each
// widget spans the column's width unless it has an alignment.

#include <QLayout>
#include <QList>

namespace pelch {

class PackLayout : public QLayout {
public:
    explicit PackLayout(QWidget* parent = nullptr);
    ~PackLayout() override;

    // Adds `w` below the widgets added before. `pack_rank` orders the handing out of height (lower
    // first); by default it is the order of adding.
    void add_widget(QWidget* w, bool expand, Qt::Alignment align = {}, int pack_rank = -1);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct Entry {
        QLayoutItem* item;
        bool expand;
        int rank;
    };
    QList<Entry> entries_;
};

}  // namespace pelch
