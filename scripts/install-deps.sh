#!/bin/sh
# Installs every Debian package the build, the tests and the demo need. Safe to run again.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config git clang-format
qt6-base-dev qt6-websockets-dev qt6-image-formats-plugins
libcurl4-openssl-dev libssl-dev libicu-dev libsqlite3-dev openssl ca-certificates
libbenchmark-dev ccache mold
clang libclang-rt-14-dev
fonts-noto-color-emoji fonts-dejavu-core unicode-data
xvfb xauth xdotool xclip imagemagick
qt6-wayland librsvg2-bin desktop-file-utils appstream dpkg-dev dbus-daemon weston
python3 python3-tk"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
APT="$SUDO apt-get -o DPkg::Lock::Timeout=300"
$APT update
# shellcheck disable=SC2086
$APT install -y --no-install-recommends $missing
