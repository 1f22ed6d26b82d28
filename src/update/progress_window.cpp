#include "update/progress_window.h"
#include "core/ui_thread.h"

#include "update/progress_display.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

#include <limits>
#include <mutex>
#include <optional>
#include <thread>

namespace pelch::updater {

namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 120;
constexpr int kBarLength = 350;
constexpr int kPad = 10;

// Reports from the task's thread, merged so that a fast download does not flood the window's queue:
// only the newest report waits to be applied.
class ReportSlot {
public:
    // True when the caller must post an apply; false when one is already on its way.
    bool put(const UpdateProgress& p) {
        std::lock_guard lock(mutex_);
        latest_ = p;
        const bool post = !posted_;
        posted_ = true;
        return post;
    }
    std::optional<UpdateProgress> take() {
        std::lock_guard lock(mutex_);
        posted_ = false;
        return std::exchange(latest_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<UpdateProgress> latest_;
    bool posted_ = false;
};

}  // namespace

bool toolkit_window_available() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

ProgressWindow::ProgressWindow() {
    setWindowTitle(kProgressTitle);
    setFixedSize(kWidth, kHeight);
    setStyleSheet("background-color: #1e1e1e;");

    text_ = new QLabel("Initializing...", this);
    text_->setTextFormat(Qt::PlainText);
    text_->setStyleSheet("background-color: #1e1e1e; color: #ffffff;");
    bar_ = new QProgressBar(this);
    bar_->setFixedWidth(kBarLength);
    bar_->setTextVisible(false);
    bar_->setRange(0, 100);
    bar_->setValue(0);
    size_ = new QLabel(QString(), this);
    size_->setTextFormat(Qt::PlainText);
    size_->setStyleSheet("background-color: #1e1e1e; color: #888888;");

    // Stacked from the top, each centred, with the padding above and below each row; what is left
    // stays empty at the bottom.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addSpacing(kPad);
    layout->addWidget(text_, 0, Qt::AlignHCenter);
    layout->addSpacing(2 * kPad);
    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addSpacing(kPad);
    layout->addWidget(size_, 0, Qt::AlignHCenter);
    layout->addSpacing(kPad);
    layout->addStretch(1);
}

void ProgressWindow::apply(const UpdateProgress& p) {
    // The bar counts in int: sizes beyond its range are scaled down alike.
    const qint64 scale = p.total_bytes / std::numeric_limits<int>::max() + 1;
    bar_->setRange(0, static_cast<int>(p.total_bytes / scale));
    bar_->setValue(static_cast<int>(std::min(p.downloaded, p.total_bytes) / scale));
    text_->setText(p.text);
    size_->setText(megabytes(p.downloaded) + " MB / " + megabytes(p.total_bytes) + " MB");
    update();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
    open_.store(false);
    QWidget::closeEvent(event);
}

bool _show_progress_window(const UpdateTask& task) {
    if (!toolkit_window_available()) return _show_progress_text(task);

    // Nothing else runs yet: this loop is the only one, and it ends before the client's windows exist.
    QEventLoop loop;
    auto window = std::make_unique<ProgressWindow>();
    ProgressWindow* const w = window.get();
    window->show();

    ReportSlot slot;
    std::atomic<bool> result{false};
    std::thread worker([&] {
        try {
            result = task([&](const UpdateProgress& p) {
                if (!w->is_open()) return false;
                if (slot.put(p)) {
                    // Applied on the window's thread; a report arriving meanwhile replaces the waiting one.
                    post_to(w, [w, &slot] {
                        if (const std::optional<UpdateProgress> latest = slot.take()) w->apply(*latest);
                    });
                }
                return true;
            });
        } catch (...) {
            // Nothing may escape a thread; a task that threw has failed.
            result = false;
        }
        post_to(&loop, [&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    // Released before returning, with whatever it still had queued, so that later windows start afresh.
    window.reset();
    return result.load();
}

}  // namespace pelch::updater
