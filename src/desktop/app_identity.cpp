#include "desktop/app_identity.h"

#include <QGuiApplication>

namespace pelch::desktop {

QString app_id() {
    return QStringLiteral(PELCH_APP_ID);
}

QString app_version() {
    return QStringLiteral(PELCH_VERSION);
}

void set_app_identity() {
    QCoreApplication::setApplicationName(QStringLiteral("pelch_client"));
    QCoreApplication::setOrganizationName(QStringLiteral("Pelch"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("pelch.example"));
    QCoreApplication::setApplicationVersion(app_version());
    QGuiApplication::setDesktopFileName(app_id());
}

QIcon app_icon() {
    QIcon built_in;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        built_in.addFile(QStringLiteral(":/pelch/icons/%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(app_id(), built_in);
}

}  // namespace pelch::desktop
