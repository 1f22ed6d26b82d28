#pragma once
// The progress display as a small window of the program's own, for desktops without a dialog program.

#include "update/update_progress.h"

#include <QWidget>

#include <atomic>

class QLabel;
class QProgressBar;

namespace pelch::updater {

// Whether this process can open a window at all (a GUI application exists, on this thread).
bool toolkit_window_available();

class ProgressWindow : public QWidget {
public:
    ProgressWindow();

    void apply(const UpdateProgress& p);  // on the window's thread
    // Cleared once the user has closed the window; read from any thread.
    bool is_open() const { return open_.load(); }

    QLabel* text_label() const { return text_; }
    QProgressBar* bar() const { return bar_; }
    QLabel* size_label() const { return size_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* text_;
    QProgressBar* bar_;
    QLabel* size_;
    std::atomic<bool> open_{true};
};

}  // namespace pelch::updater
