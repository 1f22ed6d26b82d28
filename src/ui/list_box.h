#pragma once
// A plain list of text rows, `rows` rows high, that reports selection changes made by the user only:
// rows that the program adds, removes or selects never raise `user_selection_changed`.

#include <QListWidget>

namespace pelch {

class ListBox : public QListWidget {
    Q_OBJECT
public:
    explicit ListBox(int rows, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    // Index of the first selected row, or -1.
    int first_selected_row() const;

signals:
    void user_selection_changed();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    template <typename F>
    void as_user_input(F&& handle);

    int rows_;
    // The row the press being held has selected last: moving within it selects nothing again.
    int held_row_ = -1;
};

}  // namespace pelch
