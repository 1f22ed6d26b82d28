#pragma once
// A message text cut into what the message view draws differently: plain text, custom-emoji shortcodes
// and links.

#include <QList>
#include <QString>
#include <QStringView>

namespace pelch {

struct MessageToken {
    enum class Kind { text, shortcode, link };
    Kind kind = Kind::text;
    // Plain text and links as written; a shortcode's emoji identifier, without the colons.
    QString text;
    bool operator==(const MessageToken&) const = default;
};

// Scans left to right; tokens never overlap and the leftmost wins. A shortcode is ":", one or more
// ASCII letters or digits, ":", except where a link's scheme follows the first colon
// ("see:https://..."). A link is "http://" or "https://" and every character up to the next white
// space, less what closes the sentence around it: trailing ".", ",", ":", ";", "!", "?" and closing
// quotes, and a trailing ")", "]" or ">" that has no opening partner inside the link. A link keeps at
// least one character after its scheme. Plain text between them is one token each; no token is empty.
QList<MessageToken> message_tokens(const QString& text);

// The same tokens handed to `take(kind, start, length)` one by one, as the span of `text` that
// MessageToken::text would hold; for drawing, which copies only what it keeps.
template <typename Take>
void visit_message_tokens(QStringView text, Take&& take);

// --- Implementation ---------------------------------------------------------------------------------

namespace message_tokens_detail {

inline bool is_ascii_letter_or_digit(QChar c) {
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// Length of the link scheme that starts at `i`, 0 when none does.
inline qsizetype link_scheme_at(QStringView text, qsizetype i) {
    const QStringView rest = text.mid(i);
    if (rest.startsWith(u"https://")) return 8;
    if (rest.startsWith(u"http://")) return 7;
    return 0;
}

inline bool closes_sentence(QChar c) {
    switch (c.unicode()) {
        case u'.':
        case u',':
        case u':':
        case u';':
        case u'!':
        case u'?':
        case u'"':
        case u'\'':
        case u'\u201D':
        case u'\u2019':
        case u'\u00BB':
        case u'\u203A':
            return true;
        default:
            return false;
    }
}

// The end of the link whose text runs over [start, end): trailing punctuation is dropped one character
// at a time, a closing bracket only while the link holds more of it than of its opening partner.
inline qsizetype link_end(QStringView text, qsizetype start, qsizetype end) {
    const QStringView link = text.mid(start, end - start);
    qsizetype open_minus_close[3] = {0, 0, 0};  // () [] <>
    constexpr char16_t opening[3] = {u'(', u'[', u'<'}, closing[3] = {u')', u']', u'>'};
    for (const QChar c : link)
        for (int k = 0; k < 3; ++k) {
            if (c == opening[k]) ++open_minus_close[k];
            if (c == closing[k]) --open_minus_close[k];
        }
    while (end > start) {
        const QChar last = text.at(end - 1);
        if (closes_sentence(last)) {
            --end;
            continue;
        }
        int k = 0;
        while (k < 3 && last != closing[k]) ++k;
        if (k == 3 || open_minus_close[k] >= 0) break;
        ++open_minus_close[k];
        --end;
    }
    return end;
}

}  // namespace message_tokens_detail

template <typename Take>
void visit_message_tokens(QStringView text, Take&& take) {
    using namespace message_tokens_detail;
    const qsizetype n = text.size();
    qsizetype plain_from = 0;
    const auto flush = [&](qsizetype to) {
        if (to > plain_from) take(MessageToken::Kind::text, plain_from, to - plain_from);
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == u':') {
            qsizetype j = i + 1;
            while (j < n && is_ascii_letter_or_digit(text.at(j))) ++j;
            if (j > i + 1 && j < n && text.at(j) == u':' && !link_scheme_at(text, i + 1)) {
                flush(i);
                take(MessageToken::Kind::shortcode, i + 1, j - i - 1);
                i = plain_from = j + 1;
                continue;
            }
        } else if (c == u'h') {
            const qsizetype scheme = link_scheme_at(text, i);
            if (scheme) {
                qsizetype j = i + scheme;
                while (j < n && !text.at(j).isSpace()) ++j;
                const qsizetype end = link_end(text, i, j);
                if (end > i + scheme) {
                    flush(i);
                    take(MessageToken::Kind::link, i, end - i);
                    i = plain_from = end;
                    continue;
                }
                // Only punctuation follows the scheme: plain text, holding no "h" to try again.
                i = j;
                continue;
            }
        }
        ++i;
    }
    flush(n);
}

}  // namespace pelch
