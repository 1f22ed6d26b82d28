/*
 * Collects a query and displays results without searching itself. Return or the button passes the
 * trimmed query to the stored callback; results come back through show_results, which replaces the
 * view's text and takes each piece's colour from the theme by way of tag.
 */
#include "ui/search_window.h"

#include "ui/theme.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace pelch {

namespace {

QTextCharFormat coloured(const QColor& colour) {
    QTextCharFormat f;
    f.setForeground(colour);
    return f;
}

}  // namespace

SearchWindow::SearchWindow(const QString& query, std::function<void(const QString&)> on_search,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), on_search_(std::move(on_search)) {
    // Closing frees the window, so a search that finishes later must not reach show_results
    // through an old pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Search Messages"));
    theme::apply_main_window(this);
    resize(600, 400);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(10);  // each part keeps 5 pixels of its own on either side

    entry_ = new QLineEdit(query, this);
    theme::apply_entry(entry_);
    layout->addWidget(entry_);

    results_ = new QTextEdit(this);
    results_->setReadOnly(true);
    results_->setAcceptRichText(false);
    results_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    theme::apply_text_view(results_);
    results_->document()->setUndoRedoEnabled(false);
    // The results take all the room the field and the button leave.
    layout->addWidget(results_, 1);

    search_btn_ = new QPushButton(QStringLiteral("Search"), this);
    theme::apply_button(search_btn_);
    layout->addWidget(search_btn_, 0, Qt::AlignHCenter);

    // Shared by both signals. A blank field still calls on_search_, with an empty string; an unset
    // callback is skipped, since calling an empty std::function throws.
    const auto run = [this] {
        if (on_search_) on_search_(entry_->text().trimmed());
    };
    connect(entry_, &QLineEdit::returnPressed, this, run);
    connect(search_btn_, &QPushButton::clicked, this, run);
}

// Names other than the date and user ones, unknown ones included, get the content colour.
QTextCharFormat SearchWindow::tag(const QString& name) const {
    if (name == tag_name(Tag::date)) return coloured(theme::colour_of(Tag::date));
    if (name == tag_name(Tag::user)) return coloured(theme::colour_of(Tag::user));
    return coloured(theme::colour_of(Tag::content));
}

// The edit block groups the inserts, so the document is laid out once instead of after each piece.
// Date 10:15, user ann and content hi give the line "[10:15] [ann] hi"; an empty list leaves the
// view blank.
void SearchWindow::show_results(const QList<SearchResultLine>& lines) {
    results_->clear();
    QTextCursor cursor(results_->document());
    cursor.beginEditBlock();
    for (const SearchResultLine& line : lines) {
        cursor.insertText(QStringLiteral("[") + line.date + QStringLiteral("] "), tag(tag_name(Tag::date)));
        cursor.insertText(QStringLiteral("[") + line.user + QStringLiteral("] "), tag(tag_name(Tag::user)));
        cursor.insertText(line.content + QStringLiteral("\n"), tag(tag_name(Tag::content)));
    }
    cursor.endEditBlock();
}

}  // namespace pelch
