#pragma once
// Plain data the client hands to the main window, which builds its widgets from it: the rows of the
// server and channel lists, the entries of a pop-up menu, the pending attachments, search results.

#include <QList>
#include <QString>

#include <functional>

namespace pelch {

// One row of the server or channel list.
struct ListRow {
    // How the row is coloured: ordinary, the current server or channel, pinged, or in the list's own
    // colours (the separator before the direct messages).
    enum class Look { plain, current, pinged, list_default };
    QString text;
    Look look = Look::plain;
};

// One entry of a pop-up menu; `separator_before` puts a line above it.
struct MenuEntry {
    QString label;
    std::function<void()> triggered;
    bool separator_before = false;
};

struct MenuContent {
    QString name;  // what assistive technology reads for the menu
    QString description;
    QList<MenuEntry> entries;
    bool emoji_entries = false;  // entries are emoji: drawn larger, in the colour emoji font
};

// One pending attachment, as the strip above the composer shows it.
struct PendingAttachment {
    QString id;
    QString path;  // the local file that was uploaded; may be gone since
};

// One line of the search window's results: "[{date}] " "[{user}] " "{content}\n", each piece in its own
// style.
struct SearchResultLine {
    QString date;
    QString user;
    QString content;
};

}  // namespace pelch
