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
// ASCII letters or digits, ":". A link is "http://" or "https://" and every character up to the next
// white space (at least one). Plain text between them is one token each; no token is empty.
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
            if (j > i + 1 && j < n && text.at(j) == u':') {
                flush(i);
                take(MessageToken::Kind::shortcode, i + 1, j - i - 1);
                i = plain_from = j + 1;
                continue;
            }
        } else if (c == u'h') {
            const qsizetype scheme = link_scheme_at(text, i);
            if (scheme && i + scheme < n && !text.at(i + scheme).isSpace()) {
                qsizetype j = i + scheme;
                while (j < n && !text.at(j).isSpace()) ++j;
                flush(i);
                take(MessageToken::Kind::link, i, j - i);
                i = plain_from = j;
                continue;
            }
        }
        ++i;
    }
    flush(n);
}

}  // namespace pelch
