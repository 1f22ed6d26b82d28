#include "core/emoji_runs.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace pelch {

namespace {

constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kCombiningKeycap = 0x20E3;

bool has(char32_t c, UProperty property) {
    return u_hasBinaryProperty(UChar32(c), property);
}

char32_t code_point_at(QStringView s, qsizetype i, qsizetype* len) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *len = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    *len = 1;
    return c.unicode();
}

// A character that can begin an emoji cluster, or follow an ASCII one ("#️⃣") to make it one.
bool may_take_part(char32_t c) {
    return has(c, UCHAR_EMOJI) || has(c, UCHAR_EXTENDED_PICTOGRAPHIC) || has(c, UCHAR_EMOJI_COMPONENT);
}

// Every emoji cluster holds a character outside ASCII that may take part in one. The position of the
// first such character, or -1: most texts have none and are answered without looking for clusters.
qsizetype first_candidate(QStringView text) {
    for (qsizetype i = 0; i < text.size();) {
        if (text.at(i).unicode() < 0x80) {
            ++i;
            continue;
        }
        qsizetype len = 0;
        if (may_take_part(code_point_at(text, i, &len))) return i;
        i += len;
    }
    return -1;
}

// A cluster boundary at or before `i`. Two ASCII characters other than CR LF never share a cluster, so
// the clusters from such a pair on are those of the whole text.
qsizetype boundary_before(QStringView text, qsizetype i) {
    for (qsizetype q = i; q > 0; --q) {
        const char16_t before = text.at(q - 1).unicode(), at = text.at(q).unicode();
        if (before < 0x80 && at < 0x80 && !(before == '\r' && at == '\n')) return q;
    }
    return 0;
}

bool is_emoji_cluster(QStringView cluster) {
    // Most clusters are one ASCII character, never an emoji on its own.
    if (cluster.size() == 1 && cluster.front().unicode() < 0x80) return false;
    qsizetype len = 0;
    const char32_t first = code_point_at(cluster, 0, &len);
    char32_t second = 0;
    if (len < cluster.size()) second = code_point_at(cluster, len, &len);
    if (second == kTextPresentation) return false;
    if (has(first, UCHAR_EMOJI_PRESENTATION)) return true;
    if (!second) return false;
    if (has(first, UCHAR_EMOJI) && (second == kEmojiPresentation || second == kCombiningKeycap)) return true;
    return has(first, UCHAR_EXTENDED_PICTOGRAPHIC) && has(second, UCHAR_EMOJI_COMPONENT);
}

// Where a skin tone begins in a cluster whose first character is no emoji, or -1. Grapheme rules join a
// skin tone to any character before it, but after a letter or a blank it still shows as a swatch.
qsizetype skin_tone_in(QStringView cluster) {
    qsizetype len = 0;
    code_point_at(cluster, 0, &len);
    for (qsizetype i = len; i < cluster.size(); i += len)
        if (has(code_point_at(cluster, i, &len), UCHAR_EMOJI_MODIFIER)) return i;
    return -1;
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
};
using BreakIterator = std::unique_ptr<UBreakIterator, BreakIteratorCloser>;

// ICU's own cluster rules: the toolkit's boundary finder splits regional-indicator pairs that follow a
// pictographic character, so a flag after an emoji would be drawn as two letters. Opening an iterator
// loads its rules, so each thread keeps one and only hands it new text.
UBreakIterator* cluster_iterator(QStringView text) {
    thread_local BreakIterator iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        BreakIterator it(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    if (!iterator) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status);
    return U_FAILURE(status) ? nullptr : iterator.get();
}

}  // namespace

QList<EmojiRun> emoji_runs(QStringView text) {
    QList<EmojiRun> runs;
    const qsizetype candidate = first_candidate(text);
    if (candidate < 0) return runs;
    // Finding clusters costs by the character: start next to the first one that may be an emoji.
    const qsizetype offset = boundary_before(text, candidate);
    // ICU counts in 32 bits; a text beyond that (never a message) is looked at up to there.
    const QStringView rest = text.mid(offset).first(std::min<qsizetype>(text.size() - offset, INT32_MAX));
    UBreakIterator* clusters = cluster_iterator(rest);
    if (!clusters) return runs;
    qsizetype start = ubrk_first(clusters);
    for (qsizetype end = ubrk_next(clusters); end != UBRK_DONE && end > start; end = ubrk_next(clusters)) {
        const QStringView cluster = rest.mid(start, end - start);
        if (is_emoji_cluster(cluster))
            runs.append({offset + start, offset + end});
        else if (const qsizetype tone = skin_tone_in(cluster); tone > 0)
            runs.append({offset + start + tone, offset + end});
        start = end;
    }
    return runs;
}

}  // namespace pelch
