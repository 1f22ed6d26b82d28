#include "update/update_notes.h"

#include "core/log.h"
#include "core/log_text.h"
#include "update/child_process.h"
#include "update/progress_display.h"
#include "update/progress_window.h"
#include "update/updater.h"

#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>

namespace pelch::updater {

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 300;
constexpr int kPad = 10;
constexpr int kButtonPad = 5;

// Runs a dialog program to its end; false when it could not be run at all.
bool run_dialog(const QString& program, const QStringList& args) {
    const std::optional<QString> path = _find_on_path(program);
    return path && run_to_exit(*path, args);
}

// kdialog has no plain-text switch and takes a text that looks like markup as markup; such notes are
// handed over as markup that draws them literally. Plain notes go unchanged.
QString kdialog_text(const QString& info) {
    return Qt::mightBeRichText(info) ? Qt::convertFromPlainText(info, Qt::WhiteSpacePre) : info;
}

// Ends the loop once the window has been closed, by its button or by the desktop.
class CloseWatch : public QObject {
public:
    CloseWatch(QWidget* window, QEventLoop* loop) : QObject(window), loop_(loop) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close)
            QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop* loop_;
};

}  // namespace

NotesWindow::NotesWindow(const QString& info) {
    setWindowTitle(kNotesTitle);
    resize(kWidth, kHeight);
    setStyleSheet("background-color: #1e1e1e;");

    text_ = new QPlainTextEdit(this);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WordWrap);
    text_->setStyleSheet("background-color: #1e1e1e; color: #ffffff;");
    text_->setPlainText(info);  // never read as markup
    text_->setReadOnly(true);

    ok_ = new QPushButton("OK", this);
    ok_->setStyleSheet("background-color: #2d2d2d; color: #ffffff;");
    connect(ok_, &QPushButton::clicked, this, &QWidget::close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPad, kPad, kPad, 0);
    layout->setSpacing(0);
    layout->addWidget(text_, 1);
    layout->addSpacing(kPad + kButtonPad);
    layout->addWidget(ok_, 0, Qt::AlignHCenter);
    layout->addSpacing(kButtonPad);
}

void show_update_info(const QString& info) {
    if (info.isEmpty()) return;
#if defined(Q_OS_LINUX)
    // The exit status says nothing useful: a dialog that ran has shown the notes.
    // The notes come from the network: the dialogs must show them as written, never as markup.
    if (run_dialog("zenity", {"--info", QString("--title=") + kNotesTitle, "--no-markup", "--text", info}))
        return;
    if (run_dialog("kdialog", {"--msgbox", kdialog_text(info), "--title", kNotesTitle})) return;
#endif
    if (!toolkit_window_available()) {
        log_line("Update info: " + net_text(info));
        return;
    }
    QEventLoop loop;
    auto window = std::make_unique<NotesWindow>(info);
    new CloseWatch(window.get(), &loop);
    window->show();
    loop.exec();
}

}  // namespace pelch::updater
