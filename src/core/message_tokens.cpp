#include "core/message_tokens.h"

#include <QStringView>

namespace pelch {

namespace {

bool is_ascii_letter_or_digit(QChar c) {
    return c.unicode() < 128 && c.isLetterOrNumber();
}

// Length of the link scheme that starts at `i`, 0 when none does.
qsizetype link_scheme_at(const QString& text, qsizetype i) {
    const QStringView rest = QStringView(text).mid(i);
    if (rest.startsWith(u"https://")) return 8;
    if (rest.startsWith(u"http://")) return 7;
    return 0;
}

}  // namespace

QList<MessageToken> message_tokens(const QString& text) {
    QList<MessageToken> out;
    const qsizetype n = text.size();
    qsizetype plain_from = 0;
    const auto flush = [&](qsizetype to) {
        if (to > plain_from) out.append({MessageToken::Kind::text, text.mid(plain_from, to - plain_from)});
    };
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == ':') {
            qsizetype j = i + 1;
            while (j < n && is_ascii_letter_or_digit(text.at(j))) ++j;
            if (j > i + 1 && j < n && text.at(j) == ':') {
                flush(i);
                out.append({MessageToken::Kind::shortcode, text.mid(i + 1, j - i - 1)});
                i = plain_from = j + 1;
                continue;
            }
        } else if (c == 'h') {
            const qsizetype scheme = link_scheme_at(text, i);
            if (scheme && i + scheme < n && !text.at(i + scheme).isSpace()) {
                qsizetype j = i + scheme;
                while (j < n && !text.at(j).isSpace()) ++j;
                flush(i);
                out.append({MessageToken::Kind::link, text.mid(i, j - i)});
                i = plain_from = j;
                continue;
            }
        }
        ++i;
    }
    flush(n);
    return out;
}

}  // namespace pelch
