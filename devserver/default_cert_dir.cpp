/*
 * Gives the certificate folder that PELCH_DEVCERT_DIR names at compile time.
 */
#include "dev_server.h"

namespace pelch::dev {

QString default_cert_dir() {
    return QString::fromUtf8(PELCH_DEVCERT_DIR);
}

}  // namespace pelch::dev
