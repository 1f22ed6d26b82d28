/*
 * Makes text fit for a log line in two passes: secrets are replaced over the whole text, then
 * characters are copied one by one, escaped where needed, until the limit is reached. Masking
 * comes before cutting, so a secret that straddles the limit is not shown in part. net_text takes
 * its secrets from a process-wide, mutex-guarded list that remember_secret fills, so a secret has
 * to be remembered before the first line that could hold it.
 */
#include "core/log_text.h"

#include "core/json.h"

#include <algorithm>
#include <mutex>

namespace pelch {

namespace {

// Characters that move a terminal's cursor, end a line or turn the direction of what follows.
bool is_control(char32_t c) {
    // Besides the C0 and C1 controls this takes the line and paragraph separators, the
    // bidirectional embeddings, overrides and isolates, and surrogates. Only unpaired surrogates
    // arrive here, because loggable_text joins proper pairs first.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

QString escaped(char32_t c) {
    switch (c) {
        case '\n':
            return QStringLiteral("\\n");
        case '\r':
            return QStringLiteral("\\r");
        case '\t':
            return QStringLiteral("\\t");
        default:
            break;
    }
    if (c <= 0xFF) return QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
    return QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
}

// The secret as the program writes it inside a JSON string (a service that echoes a request body).
QString json_escaped(const QString& secret) {
    QByteArray out;
    json::write_string(out, secret);
    return QString::fromLatin1(out.mid(1, out.size() - 2));
}

constexpr qsizetype kMaxRemembered = 32;

std::mutex& secrets_mutex() {
    static std::mutex m;
    return m;
}
QStringList& secrets_list() {
    static QStringList s;
    return s;
}

}  // namespace

QString loggable_text(QStringView text, const QStringList& secrets, qsizetype max_chars) {
    QString plain = text.toString();
    QStringList forms;
    for (const QString& s : secrets) {
        if (s.isEmpty()) continue;
        forms << s << json_escaped(s);
    }
    // A longer secret first, so that one holding another is replaced whole.
    std::sort(forms.begin(), forms.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& f : forms) plain.replace(f, QStringLiteral("***"));

    QString out;
    out.reserve(std::min(plain.size(), max_chars) + 8);
    qsizetype shown = 0;  // characters of `out`
    bool cut = false;
    for (qsizetype i = 0; i < plain.size();) {
        const QChar ch = plain.at(i);
        char32_t c = ch.unicode();
        qsizetype units = 1;
        if (ch.isHighSurrogate() && i + 1 < plain.size() && plain.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(ch, plain.at(i + 1));
            units = 2;
        }
        const QString piece = is_control(c) ? escaped(c) : plain.mid(i, units);
        // An escape counts with its full length and is never split, while a surrogate pair counts
        // as one character. With two characters left, \x1b needs four and ends the copy.
        const qsizetype length = is_control(c) ? piece.size() : 1;
        if (shown + length > max_chars) {
            cut = true;
            break;
        }
        out += piece;
        shown += length;
        i += units;
    }
    if (cut) {
        qsizetype total = 0;
        for (qsizetype i = 0; i < text.size(); ++i)
            if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) ++total;
        out += QStringLiteral("\u2026 (%1 characters)").arg(total);
    }
    return out;
}

void remember_secret(const QString& secret) {
    if (secret.isEmpty()) return;
    std::lock_guard lock(secrets_mutex());
    QStringList& s = secrets_list();
    if (s.contains(secret)) return;
    // At 32 entries the oldest makes room. Remembering a known secret again does not renew its
    // place, as the check above returns first.
    if (s.size() == kMaxRemembered) s.removeFirst();
    s.append(secret);
}

QStringList remembered_secrets() {
    std::lock_guard lock(secrets_mutex());
    return secrets_list();
}

QString net_text(QStringView text) {
    return loggable_text(text, remembered_secrets());
}

}  // namespace pelch
