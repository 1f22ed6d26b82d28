#pragma once
// The program's one dark palette, and the helpers that put it on windows and pop-ups.

#include "ui/message_plan.h"

#include <QColor>
#include <QString>

class QWidget;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace pelch::theme {

inline const QColor kWindowBg{"#1e1e1e"};  // windows, frames, labels, the message view
inline const QColor kFieldBg{"#2d2d2d"};   // lists, entry fields, buttons, menus
inline const QColor kText{"#ffffff"};
inline const QColor kSelection{"#007acc"};  // selected rows, highlighted menu entries
inline const QColor kAccent{"#00ffff"};     // author names, the current row, the reply line
inline const QColor kPing{"#ff4444"};       // pings, login errors, remove buttons
inline const QColor kDim{"#888888"};        // dates, typing and version lines
inline const QColor kReaction{"#aaaaaa"};
inline const QColor kLink{"#4488ff"};
inline const QColor kPingedRowBg{"#3d2d2d"};
inline const QColor kActiveButtonBg{"#3d3d3d"};

// The colour of each of the message view's text styles (the search results use the same).
QColor colour_of(Tag tag);

// The palette of the main window; children inherit it.
void apply_main_window(QWidget* root);
// Flat dark buttons ("#3d3d3d" under the pointer) and entry fields.
void apply_button(QPushButton* button);
void apply_entry(QLineEdit* entry);
// Read-only text windows (profile, search results): white on the window background.
void apply_text_view(QTextEdit* view);
// The red remove button of a pending attachment.
void apply_remove_button(QPushButton* button);
// A plain list: "#2d2d2d" rows, white text, "#007acc" selection, no border.
void apply_list(QListWidget* list);
// Pop-up menus and other top-level pop-ups do not inherit the window's palette: give them their own.
void apply_popup(QWidget* popup);

}  // namespace pelch::theme
