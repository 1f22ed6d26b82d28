#pragma once
// The main window. It holds no chat state: user actions go to the callbacks, and the client writes
// into the widgets and text variables exposed here (UI thread only).

#include "ui/text_var.h"
#include "ui/ui_callbacks.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace pelch {

class PelchUI {
public:
    explicit PelchUI(UiCallbacks callbacks);
    ~PelchUI();
    PelchUI(const PelchUI&) = delete;
    PelchUI& operator=(const PelchUI&) = delete;

    UiCallbacks callbacks;

    QPointer<QWidget> root;
    TextVar* typing_var = nullptr;
    TextVar* status_var = nullptr;
    QLabel* status_label = nullptr;
    QLabel* typing_label = nullptr;

private:
    void _build();
};

}  // namespace pelch
