#pragma once
// Time labels and the mention-token rewrite of message text. Pure functions, any thread.

#include "core/user_view.h"

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QString>
#include <QTime>

#include <functional>

namespace pelch {

// The short label printed beside a message: "03:04pm" within the last day, "tue 03:04pm" within the
// last week (and for any future time), "2024-01-02" otherwise, all in the text's own offset.
// Anything that is no ISO-8601 date-time with an offset gives "".
QString format_time(const QString& iso_str);
// As above, measured against `now` instead of the clock (tests).
QString format_time(const QString& iso_str, const QDateTime& now);
// A service member as it came: anything but text (null, missing) gives "".
QString format_time(const QJsonValue& iso_value);
QString format_time(const QJsonValue& iso_value, const QDateTime& now);

// A time of day as strftime's "%I:%M%p" in the C locale, lower-cased: "03:07pm".
QString time_of_day_label(const QTime& t);
// The label of the local time now; the same as time_of_day_label(QTime::currentTime()).
QString current_time_of_day_label();

// The first `n` characters of `text`, counted in code points, so that no emoji is cut in half.
QString first_code_points(const QString& text, qsizetype n);

// Whether `text` holds "<@{user_id}>" (false for an empty id).
bool names_user(const QString& text, const QString& user_id);

// Rewrites "<#channel_id>" to "#name" (or "#channel_id" for an unknown channel), then "<@user_id>" to
// "@display name" (the user name when the display name is empty).
QString parse_mentions(const QString& content, const QHash<QString, QString>& channel_names,
                       const std::function<UserView(const QString&)>& get_user);

}  // namespace pelch
