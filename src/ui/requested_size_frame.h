#pragma once
// A frame that asks for a given width and/or height (0 = whatever its contents ask for). With
// `follow_contents`, the request holds only while the frame's layout is empty; once widgets are in it
// the frame asks for what they need.

#include <QFrame>
#include <QLayout>
#include <QSize>

namespace pelch {

class RequestedSizeFrame : public QFrame {
    Q_OBJECT
public:
    RequestedSizeFrame(QSize requested, bool follow_contents, QWidget* parent = nullptr)
        : QFrame(parent), requested_(requested), follow_contents_(follow_contents) {}

    QSize sizeHint() const override {
        QSize hint = QFrame::sizeHint();
        if (follow_contents_ && layout() && layout()->count() > 0) return hint;
        if (requested_.width() > 0) hint.setWidth(requested_.width());
        if (requested_.height() > 0) hint.setHeight(requested_.height());
        return hint;
    }

private:
    QSize requested_;
    bool follow_contents_;
};

}  // namespace pelch
