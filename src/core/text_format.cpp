#include "core/text_format.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cstdint>

namespace pelch {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr qint64 kUnixEpochJulianDay = 2440588;

struct ParsedTime {
    QDate date;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t micros = 0;    // fraction of the second
    std::int64_t offset_s = 0;  // seconds ahead of UTC
};

// Extended form only: date, "T" or blank, hh:mm[:ss[.fraction]], then a +hh:mm / -hh:mm offset.
bool parse_iso(const QString& text, ParsedTime& out) {
    static const QRegularExpression re(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[T "
                       "](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d{1,9}))?)?([+-])(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return false;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid()) return false;
    out.date = date;
    out.hour = m.captured(4).toInt();
    out.minute = m.captured(5).toInt();
    out.second = m.hasCaptured(6) ? m.captured(6).toInt() : 0;
    if (out.hour > 23 || out.minute > 59 || out.second > 59) return false;
    if (m.hasCaptured(7)) {
        // Microsecond precision; further digits are cut off.
        const QString frac = m.captured(7).left(6).leftJustified(6, QLatin1Char('0'));
        out.micros = frac.toLongLong();
    }
    const int off_h = m.captured(9).toInt();
    const int off_m = m.captured(10).toInt();
    if (off_h > 23 || off_m > 59) return false;
    out.offset_s = (off_h * 3600 + off_m * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    return true;
}

std::int64_t utc_micros(const ParsedTime& t) {
    const std::int64_t days = t.date.toJulianDay() - kUnixEpochJulianDay;
    const std::int64_t wall_s = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    return (wall_s - t.offset_s) * kMicrosPerSecond + t.micros;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

QString two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString clock_label(int hour, int minute) {
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    return two(h12) + QLatin1Char(':') + two(minute) +
           (hour < 12 ? QLatin1String("am") : QLatin1String("pm"));
}

QString clock_label(const ParsedTime& t) {
    return clock_label(t.hour, t.minute);
}

QString weekday_label(const QDate& d) {
    static const char* const names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    return QLatin1String(names[d.dayOfWeek() - 1]);
}

// The next "<{sigil}" from `from`, or -1. Looks for '<' alone first: that search is vectorised, a
// search for two characters is not.
qsizetype find_opening(QStringView text, QLatin1Char sigil, qsizetype from) {
    while (true) {
        const qsizetype at = text.indexOf(QLatin1Char('<'), from);
        if (at < 0 || at + 1 >= text.size()) return -1;
        if (text[at + 1] == sigil) return at;
        from = at + 1;
    }
}

// Replaces every "<{sigil}{id}>" token, the id being one or more characters other than '>', with
// what `replace` makes of the id. Scanned by hand: a regular expression match costs more than the
// whole scan, and this runs for every message.
template <typename Replace>
QString replace_tokens(const QString& text, QLatin1Char sigil, Replace&& replace) {
    QString out;
    qsizetype last = 0;  // end of the text copied so far
    qsizetype from = 0;  // where the next opening is looked for
    while (true) {
        const qsizetype start = find_opening(text, sigil, from);
        if (start < 0) break;
        const qsizetype id_start = start + 2;
        const qsizetype close = text.indexOf(QLatin1Char('>'), id_start);
        if (close < 0) break;     // no later opening can be closed either
        if (close == id_start) {  // an empty id is no token
            from = start + 1;
            continue;
        }
        if (out.isNull()) out.reserve(text.size() + 32);  // names are usually longer than ids
        out += QStringView(text).mid(last, start - last);
        // The id is only looked up and copied into the replacement: it can stay in the text.
        out += replace(QString::fromRawData(text.constData() + id_start, close - id_start));
        last = close + 1;
        from = last;
    }
    if (last == 0) return text;
    out += QStringView(text).mid(last);
    return out;
}

}  // namespace

QString format_time(const QString& iso_str, const QDateTime& now) {
    if (iso_str.isNull() || !now.isValid()) return QString("");
    QString text = iso_str;
    text.replace(QLatin1Char('Z'), QLatin1String("+00:00"));
    ParsedTime t;
    if (!parse_iso(text, t)) return QString("");
    const std::int64_t diff = now.toMSecsSinceEpoch() * 1000 - utc_micros(t);
    const std::int64_t days = floor_div(diff, kMicrosPerDay);
    if (days == 0) return clock_label(t);
    if (days < 7) return weekday_label(t.date) + QLatin1Char(' ') + clock_label(t);
    return QStringLiteral("%1-%2-%3")
        .arg(t.date.year(), 4, 10, QLatin1Char('0'))
        .arg(two(t.date.month()), two(t.date.day()));
}

QString format_time(const QString& iso_str) {
    return format_time(iso_str, QDateTime::currentDateTimeUtc());
}

QString format_time(const QJsonValue& iso_value, const QDateTime& now) {
    if (!iso_value.isString()) return QString("");
    return format_time(iso_value.toString(), now);
}

QString format_time(const QJsonValue& iso_value) {
    return format_time(iso_value, QDateTime::currentDateTimeUtc());
}

QString time_of_day_label(const QTime& t) {
    return clock_label(t.hour(), t.minute());
}

QString current_time_of_day_label() {
    // Reading the local time makes the C library look at the time-zone file again on every call; the
    // label changes only with the minute, so it is worked out at most once a second on each thread.
    thread_local qint64 second = -1;
    thread_local QString label;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (now != second) {
        label = time_of_day_label(QTime::currentTime());
        second = now;
    }
    return label;
}

bool names_user(const QString& text, const QString& user_id) {
    if (user_id.isEmpty()) return false;
    const QStringView view(text);
    const qsizetype end = 2 + user_id.size();  // of the id, from the token's start
    for (qsizetype at = find_opening(view, QLatin1Char('@'), 0); at >= 0;
         at = find_opening(view, QLatin1Char('@'), at + 1)) {
        if (at + end < view.size() && view[at + end] == QLatin1Char('>') &&
            view.mid(at + 2, user_id.size()) == user_id)
            return true;
    }
    return false;
}

QString parse_mentions(const QString& content, const QHash<QString, QString>& channel_names,
                       const std::function<UserView(const QString&)>& get_user) {
    // A name that stands for a token is cut, so that a text of many tokens grows by a bounded factor
    // however long the names are; and each distinct id is looked up once, up to a point, so that a
    // text of many tokens for a few users costs the scan alone.
    constexpr qsizetype kNameChars = 200;
    constexpr qsizetype kRemembered = 256;
    const auto named = [](QChar sigil, const QString& name) {
        QString out = QString(sigil) + first_code_points(name, kNameChars);
        if (out.size() - 1 < name.size()) out += QChar(0x2026);
        return out;
    };
    QHash<QString, QString> seen;
    const auto remembered = [&seen](const QString& id, auto&& make) {
        if (const auto it = seen.constFind(id); it != seen.constEnd()) return *it;
        QString out = make();
        if (seen.size() < kRemembered) seen.insert(QString(id.constData(), id.size()), out);
        return out;
    };
    const QString with_channels = replace_tokens(content, QLatin1Char('#'), [&](const QString& id) {
        return remembered(id, [&] {
            const auto it = channel_names.constFind(id);
            return named(QLatin1Char('#'), it == channel_names.constEnd() ? id : *it);
        });
    });
    seen.clear();
    return replace_tokens(with_channels, QLatin1Char('@'), [&](const QString& id) {
        return remembered(id, [&] { return named(QLatin1Char('@'), get_user(id).label()); });
    });
}

QString first_code_points(const QString& text, qsizetype n) {
    qsizetype end = 0;
    for (qsizetype count = 0; count < n && end < text.size(); ++count) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

}  // namespace pelch
