/*
 * Checks Ed25519 signatures that tie an update's version text to the contents of its executable.
 * The file is hashed with SHA-256, the hash is joined to the version text, and the resulting short
 * message is verified with OpenSSL. Unreadable files, wrong sizes and OpenSSL errors all come out
 * as false, the same as a signature that does not match.
 */
#include "update/update_signature.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace pelch::updater {

namespace {
constexpr qsizetype kPublicKeySize = 32;

bool is_hex_digit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}
}  // namespace

std::optional<QByteArray> parse_public_key(const QString& hex) {
    if (hex.size() != 2 * kPublicKeySize) return std::nullopt;
    // QByteArray::fromHex skips characters that are not hex digits instead of failing, so they
    // must be ruled out first.
    for (const QChar c : hex)
        if (!is_hex_digit(c)) return std::nullopt;
    return QByteArray::fromHex(hex.toLatin1());
}

bool signature_is_valid(const QByteArray& public_key, const uchar* data, qint64 size,
                        const QByteArray& signature) {
    // The sizes are checked before the buffers reach OpenSSL; a negative size would turn into a
    // huge one when cast to size_t.
    if (public_key.size() != kPublicKeySize || signature.size() != kSignatureSize || size < 0) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.constData()),
                                    static_cast<size_t>(public_key.size())),
        &EVP_PKEY_free);
    // Either pointer may be null after a failure, so both are tested before use. Results are
    // compared with 1 because OpenSSL can also report errors as negative numbers, which would
    // count as true.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 signs the message itself, not a digest: no digest is named and the whole file goes in at once.
    const bool ok =
        key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                         static_cast<size_t>(signature.size()), data, static_cast<size_t>(size)) == 1;
    ERR_clear_error();  // a failed check leaves errors on this thread's queue that nobody else should see
    return ok;
}

// Version "1.2.3" gives 5 + 1 + 64 = 70 bytes. Any change to this layout makes existing signatures
// fail.
QByteArray signed_update_bytes(const QString& version, const QByteArray& sha256) {
    return version.toUtf8() + '\n' + sha256.toHex();
}

bool update_signature_is_valid(const QByteArray& public_key, const QString& version, const QString& path,
                               const QByteArray& signature) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The file is read through to its end in pieces, and a read that breaks off must not yield a
    // hash of only part of it.
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError) return false;
    const QByteArray message = signed_update_bytes(version, hash.result());
    return signature_is_valid(public_key, reinterpret_cast<const uchar*>(message.constData()), message.size(),
                              signature);
}

}  // namespace pelch::updater
