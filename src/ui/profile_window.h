#pragma once
// The profile window: a user's profile text in a read-only view.

#include <QWidget>

class QTextEdit;

namespace pelch {

class ProfileWindow : public QWidget {
    Q_OBJECT
public:
    // A 400 x 300 top-level window of `parent`, titled "Profile - {user_id}", showing `content`.
    ProfileWindow(const QString& user_id, const QString& content, QWidget* parent);

    QTextEdit* text_view() const { return text_; }
    void set_content(const QString& content);

private:
    QTextEdit* text_;
};

}  // namespace pelch
