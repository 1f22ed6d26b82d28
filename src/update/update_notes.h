#pragma once
// The update notes, shown once after an installed update (show_update_info in updater.h): a dialog
// program when the desktop has one, else this window, else a printed line.

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace pelch::updater {

inline constexpr const char* kNotesTitle = "Pelch Client Updated";

class NotesWindow : public QWidget {
public:
    explicit NotesWindow(const QString& info);
    QPlainTextEdit* text_view() const { return text_; }
    QPushButton* ok_button() const { return ok_; }

private:
    QPlainTextEdit* text_;
    QPushButton* ok_;
};

}  // namespace pelch::updater
