#pragma once
// Ed25519 signatures of update binaries: 64 raw bytes over the whole file.

#include <QByteArray>
#include <QString>

#include <optional>

namespace pelch::updater {

inline constexpr qsizetype kSignatureSize = 64;

// The raw 32-byte public key from its 64 hex digits (either case); absent for anything else.
std::optional<QByteArray> parse_public_key(const QString& hex);

// Whether `signature` is a valid signature of `data` under the raw public key. A signature of the wrong
// size or a key that is not a valid Ed25519 point gives false.
bool signature_is_valid(const QByteArray& public_key, const uchar* data, qint64 size,
                        const QByteArray& signature);

// The same over a file's whole content; false when it cannot be read.
bool file_signature_is_valid(const QByteArray& public_key, const QString& path, const QByteArray& signature);

}  // namespace pelch::updater
