#pragma once
// A frame that asks for a given width and/or height (0 = whatever its contents ask for).

#include <QFrame>
#include <QSize>

namespace pelch {

class RequestedSizeFrame : public QFrame {
    Q_OBJECT
public:
    RequestedSizeFrame(QSize requested, QWidget* parent = nullptr) : QFrame(parent), requested_(requested) {}

    QSize sizeHint() const override {
        QSize hint = QFrame::sizeHint();
        if (requested_.width() > 0) hint.setWidth(requested_.width());
        if (requested_.height() > 0) hint.setHeight(requested_.height());
        return hint;
    }

private:
    QSize requested_;
};

}  // namespace pelch
