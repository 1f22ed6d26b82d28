#pragma once
// The servers' TLS settings from the certificate folder made by scripts/gen-dev-certs.sh.

#include <QSslConfiguration>
#include <QString>

#include <optional>

namespace pelch::dev {

// {name}.pem/.key of the folder: "server" (signed by ca.pem), the self-signed "untrusted", or one of the
// refusal tests' certificates; nothing when the files cannot be read. `error` then says why.
std::optional<QSslConfiguration> load_tls_config(const QString& cert_dir, const QString& name,
                                                 QString* error);

}  // namespace pelch::dev
