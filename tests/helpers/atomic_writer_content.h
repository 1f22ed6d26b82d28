#pragma once

#include <QByteArray>

namespace pelch::test {

// Version `version` of the file `name` as the atomic writer writes it: a first line that names both,
// then up to about 400 KB that depend on them, then a last line.
QByteArray atomic_writer_content(const QByteArray& name, int version);

}  // namespace pelch::test
