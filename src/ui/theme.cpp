/*
 * Colours widgets in two ways: through a palette built by dark_palette, and through style sheets
 * set on single widgets. Windows, lists and pop-ups get the palette, while buttons, entry fields
 * and text views get a style sheet; pop-ups take both. The helpers keep no state and may be called
 * again on the same widget, which replaces its earlier palette or sheet.
 */
#include "ui/theme.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

namespace pelch::theme {

namespace {

// All three colour groups get the same values, so widgets keep their colours when the window loses
// focus, and disabled ones are not greyed out by the palette.
QPalette dark_palette() {
    QPalette p;
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Window, kWindowBg);
        p.setColor(g, QPalette::WindowText, kText);
        p.setColor(g, QPalette::Base, kFieldBg);
        p.setColor(g, QPalette::AlternateBase, kFieldBg);
        p.setColor(g, QPalette::Text, kText);
        p.setColor(g, QPalette::Button, kFieldBg);
        p.setColor(g, QPalette::ButtonText, kText);
        p.setColor(g, QPalette::BrightText, kText);
        p.setColor(g, QPalette::Highlight, kSelection);
        p.setColor(g, QPalette::HighlightedText, kText);
        p.setColor(g, QPalette::ToolTipBase, kFieldBg);
        p.setColor(g, QPalette::ToolTipText, kText);
        p.setColor(g, QPalette::PlaceholderText, kDim);
        p.setColor(g, QPalette::Link, kLink);
        // The bevel colours that styles derive frames and scroll bars from.
        p.setColor(g, QPalette::Light, QColor("#4a4a4a"));
        p.setColor(g, QPalette::Midlight, QColor("#3d3d3d"));
        p.setColor(g, QPalette::Mid, QColor("#2a2a2a"));
        p.setColor(g, QPalette::Dark, QColor("#151515"));
        p.setColor(g, QPalette::Shadow, QColor("#000000"));
    }
    return p;
}

// Flat buttons and fields: styles draw bevels and gradients from the palette, which the dark theme has
// none of. Style sheets go on the widgets themselves: one on the window would stop its palette from
// reaching the children.
const char* const kButtonStyleSheet =
    "QPushButton { background-color: #2d2d2d; color: #ffffff; border: 1px solid #4a4a4a;"
    " padding: 4px 10px; }"
    "QPushButton:hover, QPushButton:pressed { background-color: #3d3d3d; }";
// The sheets spell their colours out, so a change to a constant such as kFieldBg or kSelection
// does not reach them; the matching literals here must be changed as well.
const char* const kEntryStyleSheet =
    "QLineEdit { background-color: #2d2d2d; color: #ffffff; border: 1px solid #4a4a4a; padding: 2px;"
    " selection-background-color: #007acc; selection-color: #ffffff; }";

const char* const kTextViewStyleSheet = "QTextEdit { background-color: #1e1e1e; color: #ffffff; }";
// Without a hover or pressed rule, the button keeps the same red under the pointer.
const char* const kRemoveButtonStyleSheet =
    "QPushButton { background-color: #ff4444; color: #ffffff; border: none; }";
const char* const kPopupStyleSheet =
    "QMenu { background-color: #2d2d2d; color: #ffffff; border: 1px solid #4a4a4a; }"
    "QMenu::item { padding: 4px 24px 4px 12px; background-color: transparent; }"
    "QMenu::item:selected { background-color: #007acc; color: #ffffff; }";

}  // namespace

// There is no default case, which lets compilers warn when a new Tag has no colour; the return
// after the switch covers values outside the enumeration.
QColor colour_of(Tag tag) {
    switch (tag) {
        case Tag::user:
            return kAccent;
        case Tag::ping:
            return kPing;
        case Tag::content:
            return kText;
        case Tag::date:
            return kDim;
        case Tag::reaction:
            return kReaction;
        case Tag::url:
            return kLink;
    }
    return kText;
}

// Auto-fill makes root paint the palette's Window colour even when it is a child widget, which
// would otherwise let its parent's background show through.
void apply_main_window(QWidget* root) {
    root->setPalette(dark_palette());
    root->setAutoFillBackground(true);
}

void apply_button(QPushButton* button) {
    button->setStyleSheet(QString::fromLatin1(kButtonStyleSheet));
}

void apply_entry(QLineEdit* entry) {
    entry->setStyleSheet(QString::fromLatin1(kEntryStyleSheet));
}

void apply_text_view(QTextEdit* view) {
    view->setStyleSheet(QString::fromLatin1(kTextViewStyleSheet));
}

void apply_remove_button(QPushButton* button) {
    button->setStyleSheet(QString::fromLatin1(kRemoveButtonStyleSheet));
}

// The palette alone colours the list: rows take Base, selected rows Highlight.
void apply_list(QListWidget* list) {
    list->setPalette(dark_palette());
    list->setFrameShape(QFrame::NoFrame);
}

// Pop-ups stand on the field colour instead of the window colour, so Window is overridden in every
// group; a group left out would fall back to the darker background when the pop-up is in that
// state.
void apply_popup(QWidget* popup) {
    QPalette p = dark_palette();
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(g, QPalette::Window, kFieldBg);
    popup->setPalette(p);
    popup->setStyleSheet(QString::fromLatin1(kPopupStyleSheet));
}

}  // namespace pelch::theme
