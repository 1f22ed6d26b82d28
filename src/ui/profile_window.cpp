/*
 * Shows a user's profile as plain text in its own window: the constructor builds and themes the
 * view, and set_content replaces the text later.
 */
#include "ui/profile_window.h"

#include "ui/theme.h"

#include <QTextEdit>
#include <QVBoxLayout>

namespace pelch {

ProfileWindow::ProfileWindow(const QString& user_id, const QString& content, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    // Closing deletes the window, so it must be created with new, and pointers to it or its text
    // view dangle afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Profile - ") + user_id);
    theme::apply_main_window(this);
    resize(400, 300);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    text_ = new QTextEdit(this);
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    theme::apply_text_view(text_);
    text_->setAcceptRichText(false);
    if (!content.isEmpty()) text_->setPlainText(content);
    text_->setReadOnly(true);
    layout->addWidget(text_);
}

void ProfileWindow::set_content(const QString& content) {
    text_->setPlainText(content);
}

}  // namespace pelch
