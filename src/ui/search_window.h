#pragma once
// The channel search window: a query field, the results view and a "Search" button. The search itself
// belongs to the caller, which fills the results view.

#include "ui/ui_data.h"

#include <QTextCharFormat>
#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;
class QTextEdit;

namespace pelch {

class SearchWindow : public QWidget {
    Q_OBJECT
public:
    // A 600 x 400 top-level window of `parent` titled "Search Messages", the query in its field. Return in
    // the field and the button both call `on_search` with the field's text, trimmed.
    SearchWindow(const QString& query, std::function<void(const QString&)> on_search, QWidget* parent);

    QLineEdit* entry() const { return entry_; }
    QTextEdit* results() const { return results_; }
    QPushButton* search_button() const { return search_btn_; }

    // "date", "user" and "content".
    QTextCharFormat tag(const QString& name) const;

    // Replaces the results shown.
    void show_results(const QList<SearchResultLine>& lines);

private:
    QLineEdit* entry_;
    QTextEdit* results_;
    QPushButton* search_btn_;
    std::function<void(const QString&)> on_search_;
};

}  // namespace pelch
