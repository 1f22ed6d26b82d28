#include "core/shown_name.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace pelch {

namespace {

// Units read past the cut: the grapheme at the cut is known whole only when the text after it is.
constexpr qsizetype kLookAhead = 16;

// The code point at `i` and its length in units; a lone surrogate stands for itself.
char32_t code_point_at(QStringView s, qsizetype i, qsizetype* len) {
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *len = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    *len = 1;
    return c.unicode();
}

bool is_blanked_in_names(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

}  // namespace

bool is_hidden_in_names(char32_t c) {
    switch (c) {
        case 0x00ad:  // soft hyphen
        case 0x034f:  // combining grapheme joiner
        case 0x061c:  // Arabic letter mark
        case 0x180e:  // Mongolian vowel separator
        case 0xfeff:  // zero-width no-break space (byte order mark)
            return true;
        default:
            break;
    }
    return (c >= 0x200b && c <= 0x200f)      // zero-width space, non-joiner, joiner; LRM, RLM
           || (c >= 0x202a && c <= 0x202e)   // embeddings, pop, overrides
           || (c >= 0x2060 && c <= 0x2064)   // word joiner, invisible operators
           || (c >= 0x2066 && c <= 0x206f);  // isolates; deprecated format controls
}

QString shown_name(const QString& name, qsizetype graphemes, qsizetype units) {
    // Most names are short and plain: they are shown as they came, without a copy. (No hidden or
    // blanked character lies outside the first plane, so units can be looked at one by one.)
    const qsizetype short_enough = std::min(graphemes, units);
    const auto plain = [](QChar c) {
        return !is_hidden_in_names(c.unicode()) && !is_blanked_in_names(c.unicode());
    };
    if (name.size() <= short_enough && std::all_of(name.begin(), name.end(), plain)) return name;

    // The cleaned start of the name, a little past the longest cut, so that the grapheme at the cut
    // is seen whole.
    const qsizetype wanted = units + kLookAhead;
    QString clean;
    clean.reserve(std::min(name.size(), wanted));
    bool changed = false;
    qsizetype i = 0;
    while (i < name.size() && clean.size() < wanted) {
        qsizetype len = 1;
        const char32_t c = code_point_at(name, i, &len);
        if (is_hidden_in_names(c)) {
            changed = true;
        } else if (is_blanked_in_names(c)) {
            clean.append(QLatin1Char(' '));
            changed = true;
        } else {
            clean.append(QStringView(name).mid(i, len));
        }
        i += len;
    }
    // Whether anything shown follows what was read: hidden characters alone after it cut nothing.
    bool more = false;
    while (i < name.size() && !more) {
        qsizetype len = 1;
        more = !is_hidden_in_names(code_point_at(name, i, &len));
        i += len;
    }

    // Fewer units than the bound of graphemes are fewer graphemes too.
    if (!more && clean.size() <= short_enough) return clean;
    // The cut leaves room for the "…", so that a name shown once is shown again unchanged.
    qsizetype fits_to = 0;  // the end of the first `graphemes` graphemes
    qsizetype cut_at = 0;   // the end of one grapheme fewer, within one unit fewer
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, clean);
    for (qsizetype b = finder.toNextBoundary(); b > 0; b = finder.toNextBoundary()) {
        // The end of what was read is a boundary only when the name ends there.
        if (b > units || count == graphemes || (b == clean.size() && more)) break;
        fits_to = b;
        if (++count < graphemes && b < units) cut_at = b;
    }
    if (fits_to == clean.size() && !more) return changed ? clean : name;
    qsizetype end = cut_at;
    if (end == 0 && units > 1) {
        // One grapheme longer than the whole bound (marks stacked without end): cut between its code
        // points, never inside a pair.
        end = std::min(units - 1, clean.size());
        if (end > 0 && clean[end - 1].isHighSurrogate() && end < clean.size() && clean[end].isLowSurrogate())
            --end;
    }
    clean.truncate(end);
    clean.append(QChar(kNameEllipsis));
    return clean;
}

QString shown_user_label(const QString& username, const QString& display_name, const QString& pronouns) {
    QString name = shown_name(display_name);
    if (name.isEmpty()) name = shown_name(username);
    const QString shown_pronouns = shown_name(pronouns);
    if (shown_pronouns.isEmpty()) return name;
    return shown_name(QStringLiteral("%1 (%2)").arg(name, shown_pronouns));
}

QString distinguished_label(const QString& label, const QString& username, const QString& user_id) {
    QString by = shown_name(username);
    if (by.isEmpty()) by = shown_name(user_id);
    return label + QStringLiteral(" \u00b7 ") + by;
}

}  // namespace pelch
