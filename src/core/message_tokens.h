#pragma once
// A message text cut into what the message view draws differently: plain text, custom-emoji shortcodes
// and links.

#include <QList>
#include <QString>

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

}  // namespace pelch
