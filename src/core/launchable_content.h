#pragma once
// Whether the desktop would run, launch or install a file instead of showing it: executables, scripts,
// desktop entries, installers and packages. Judged by content (the toolkit's MIME database) and by
// name, since either can decide which program the desktop picks.

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelch {

// The MIME type that makes a file of this name and these first bytes one the desktop would run, or
// absent when it is something to show. The content is tried first, then every type the name matches.
std::optional<QString> launchable_type(const QString& file_name, const QByteArray& head);

// The same for a file on disk, from its name and its first bytes; absent when it cannot be read.
std::optional<QString> launchable_file_type(const QString& path);

}  // namespace pelch
