#include "ui/pelch_ui.h"

#include <QLabel>
#include <QVBoxLayout>

namespace pelch {

PelchUI::PelchUI(UiCallbacks cbs) : callbacks(std::move(cbs)) { _build(); }

PelchUI::~PelchUI() {
    if (root) delete root.data();
}

void PelchUI::_build() {
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle("Pelch");
    window->resize(1000, 700);
    root = window;

    typing_var = new TextVar(QString(), window);
    status_var = new TextVar("Disconnected", window);

    auto* layout = new QVBoxLayout(window);
    typing_label = new QLabel(window);
    status_label = new QLabel(status_var->get(), window);
    layout->addStretch(1);
    layout->addWidget(typing_label);
    layout->addWidget(status_label);
    QObject::connect(typing_var, &TextVar::changed, typing_label, &QLabel::setText);
    QObject::connect(status_var, &TextVar::changed, status_label, &QLabel::setText);
}

}  // namespace pelch
