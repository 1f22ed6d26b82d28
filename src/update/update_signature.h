#pragma once
// Ed25519 signatures of updates: 64 raw bytes over the announced version and the executable together,
// so that an older signed executable cannot be served again under a newer version text. The signed
// bytes are the version text (UTF-8, stripped, as the server's version.txt gives it), one line feed,
// and the executable's SHA-256 as 64 lowercase hex digits, with nothing after them.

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

// The bytes an update's signature covers, given its version text and its executable's SHA-256 (raw).
QByteArray signed_update_bytes(const QString& version, const QByteArray& sha256);

// Whether `signature` signs `version` together with the executable at `path`; false when the file
// cannot be read.
bool update_signature_is_valid(const QByteArray& public_key, const QString& version, const QString& path,
                               const QByteArray& signature);

}  // namespace pelch::updater
