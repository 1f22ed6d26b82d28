#pragma once

#include <QByteArray>
#include <QString>

namespace pelch {

// Creates `path` with its parents; folders it creates are owner-only when `owner_only`. True if it exists.
bool make_dirs(const QString& path, bool owner_only);

// Writes `data` to a temporary file beside `path` and renames it into place, so that a reader never
// sees half a file. The file is created with `mode` (POSIX permission bits). Throws std::runtime_error.
void write_file_atomically(const QString& path, const QByteArray& data, unsigned mode = 0600);

}  // namespace pelch
