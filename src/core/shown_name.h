#pragma once
// Names as the window shows them. A name comes from the service and may hold characters that draw
// nothing (so that it looks like another user's name) or be long enough to stall every layout that
// measures it: what reaches a widget is cleaned and cut here first.

#include <QString>
#include <QStringView>

namespace pelch {

// The longest name shown: this many graphemes (characters as the user sees them), and never more
// than kShownNameUnits UTF-16 units, for graphemes that stack marks without end.
inline constexpr qsizetype kShownNameGraphemes = 100;
inline constexpr qsizetype kShownNameUnits = 400;
// What stands after a name that was cut.
inline constexpr char16_t kNameEllipsis = u'\u2026';

// Whether a code point is left out of names: zero-width characters (U+200B to U+200D, the word
// joiner and the invisible operators, the byte order mark, the soft hyphen, the grapheme joiner,
// the Mongolian vowel separator) and bidi controls (marks, embeddings, overrides, isolates).
bool is_hidden_in_names(char32_t c);

// A name as shown: without the hidden characters, with other control characters and line breaks
// as blanks; a name longer than `graphemes` graphemes (or `units` UTF-16 units) is cut to one
// grapheme fewer with "…" after it, so that a name shown is shown again unchanged.
// Of a huge name only the start is read, and the hidden characters that follow it.
QString shown_name(const QString& name, qsizetype graphemes = kShownNameGraphemes,
                   qsizetype units = kShownNameUnits);

// A user's label as shown: the display name, else the user name (each as shown_name gives it, so
// that a display name of hidden characters alone falls back too), with " ({pronouns})" after it
// when there are pronouns, the whole cut again. Empty when both names show as nothing and there are
// no pronouns: the caller knows what stands in then.
QString shown_user_label(const QString& username, const QString& display_name, const QString& pronouns);

// A label that looks like another user's, told apart: "{label} · {username}" (the user name as
// shown, else the id).
QString distinguished_label(const QString& label, const QString& username, const QString& user_id);

}  // namespace pelch
