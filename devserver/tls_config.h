#pragma once
// The servers' TLS settings from the certificate folder made by scripts/gen-dev-certs.sh.

#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace pelch::dev {

// server.pem/.key (signed by ca.pem), or the self-signed untrusted.pem/.key; nothing when the files
// cannot be read. `error` then says why.
std::optional<QSslConfiguration> load_tls_config(const QString& cert_dir, bool untrusted, QString* error);

}  // namespace pelch::dev
