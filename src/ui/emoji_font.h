#pragma once
// The font that draws emoji as colour pictures, for every widget that shows emoji.

#include <QFont>
#include <QString>

namespace pelch {

// DejaVu has monochrome glyphs for some emoji, so emoji text names the colour font itself; it is never
// put ahead of the text font for ordinary text.
inline const QString kColourEmojiFamily = QStringLiteral("Noto Color Emoji");

// `base` drawing emoji in colour: the colour family alone, with shaping kept on (sequences such as
// U+2764 U+FE0F need the shaper to join).
inline QFont colour_emoji_font(QFont base) {
    base.setFamilies({kColourEmojiFamily});
    base.setStyleStrategy(QFont::PreferDefault);
    return base;
}

}  // namespace pelch
