#pragma once
// Text that came from the network, made fit for a log line: a service that echoes a secret, sends
// megabytes or writes line breaks and terminal escapes into an answer must not show the secret, flood
// the log or forge a line of its own.

#include <QString>
#include <QStringList>
#include <QStringView>

namespace pelch {

// How much of one network text a log line shows.
inline constexpr qsizetype kLogTextChars = 300;

// `text` with every secret (as it is, and as the program's JSON writer escapes it) replaced by "***",
// each control character written as an escape ("\n", "\x1b", "\u2028"), and, when that is longer than
// `max_chars`, its first `max_chars` characters followed by "… (N characters)", N being the length
// of `text`.
QString loggable_text(QStringView text, const QStringList& secrets, qsizetype max_chars = kLogTextChars);

// The secrets the program holds (session tokens, the password of a login), remembered for the whole
// process so that every log line can leave them out; safe from any thread. An empty text is ignored.
void remember_secret(const QString& secret);
QStringList remembered_secrets();

// loggable_text with the remembered secrets.
QString net_text(QStringView text);

}  // namespace pelch
