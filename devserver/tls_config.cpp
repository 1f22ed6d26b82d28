/*
 * Turns a PEM certificate file and its key file into the TLS configuration a server listens with.
 * Both files are read first, then parsed, and only a usable pair is put on top of Qt's default
 * configuration.
 */
#include "tls_config.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace pelch::dev {

namespace {

// Failure is an empty optional, so an empty file still counts as read and is refused later by the
// parsing check. `error` may be null.
std::optional<QByteArray> read_file(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = "cannot read " + path + ": " + f.errorString();
        return std::nullopt;
    }
    return f.readAll();
}

}  // namespace

std::optional<QSslConfiguration> load_tls_config(const QString& cert_dir, const QString& name,
                                                 QString* error) {
    const QString base = cert_dir + '/' + name;
    const std::optional<QByteArray> cert_pem = read_file(base + ".pem", error);
    // Read even if the certificate failed; when both are missing, the message names the key file.
    const std::optional<QByteArray> key_pem = read_file(base + ".key", error);
    if (!cert_pem || !key_pem) return std::nullopt;

    const QList<QSslCertificate> chain = QSslCertificate::fromData(*cert_pem, QSsl::Pem);
    // Only an RSA key is accepted: a key of another kind comes out null and is refused below.
    const QSslKey key(*key_pem, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey);
    if (chain.isEmpty() || key.isNull()) {
        if (error) *error = "unusable certificate or key in " + base + ".pem/.key";
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Clients are not asked for a certificate of their own.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

}  // namespace pelch::dev
