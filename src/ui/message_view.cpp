#include "ui/message_view.h"

#include "ui/theme.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>

namespace pelch {

namespace {

QTextCharFormat coloured(const QColor& colour) {
    QTextCharFormat f;
    f.setForeground(colour);
    return f;
}

}  // namespace

MessageView::MessageView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Lines break between words; a word longer than the line is broken inside.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Redraws replace the whole text; an undo stack would keep every old version alive.
    document()->setUndoRedoEnabled(false);
    setUndoRedoEnabled(false);

    QPalette p = palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Base, theme::kWindowBg);
        p.setColor(g, QPalette::Text, theme::kText);
    }
    setPalette(p);

    tags.insert("user", coloured(theme::kAccent));
    QTextCharFormat ping = coloured(theme::kPing);
    QFont ping_font(QApplication::font().family(), 10, QFont::Bold);
    ping.setFont(ping_font, QTextCharFormat::FontPropertiesSpecifiedOnly);
    tags.insert("ping", ping);
    tags.insert("content", coloured(theme::kText));
    tags.insert("date", coloured(theme::kDim));
    tags.insert("reaction", coloured(theme::kReaction));
    QTextCharFormat url = coloured(theme::kLink);
    url.setFontUnderline(true);
    tags.insert("url", url);
}

// About 80 characters by 24 lines, so that the window opens at a size where messages read well.
QSize MessageView::sizeHint() const {
    const QFontMetrics fm(font());
    const int frame = 2 * frameWidth();
    return {80 * fm.averageCharWidth() + verticalScrollBar()->sizeHint().width() + frame,
            24 * fm.lineSpacing() + frame};
}

}  // namespace pelch
