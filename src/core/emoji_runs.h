#pragma once
// Where a text shows colour emoji: each emoji sequence is one user-perceived character (a grapheme
// cluster) that the Unicode emoji data says is drawn as an emoji. Both the cluster boundaries and the
// emoji properties come from the libraries that keep the Unicode data, so new emoji need no code here.

#include <QList>
#include <QStringView>

namespace pelch {

// Code units [start, end) of the text.
struct EmojiRun {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const EmojiRun&) const = default;
};

// The emoji sequences of `text`, in order; adjacent emoji are separate runs. A cluster is an emoji when
// its first character defaults to emoji presentation (unless U+FE0E asks for text), when an emoji
// character is followed by U+FE0F or the keycap mark U+20E3, or when a pictographic character carries
// an emoji component (a joiner, a skin tone, tag characters). A skin tone after something else is a
// run of its own. Characters that default to text, such as "©" or digits, stay text on their own.
QList<EmojiRun> emoji_runs(QStringView text);

}  // namespace pelch
