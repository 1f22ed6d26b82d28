#!/bin/sh
# Makes the Debian package of the release build and checks it as a desktop would take it: the desktop
# entry and the metainfo validate, the package unpacks into a temporary root with everything in its
# place, and the program from it prints its version, opens its first window and ends cleanly when
# asked to (SIGTERM, as a session that ends does).
# Usage: scripts/check-package.sh [BUILD_DIR]   (default build/release, configured by the release preset)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/release}
app_id=example.pelch.Client

cmake --preset release >/dev/null
# Only the program and its icons: no tests, no devserver.
cmake --build "$build" --target pelch_client
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/pelch-client_*.deb | head -n 1)
echo "package: $deb"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT INT TERM
dpkg-deb -x "$deb" "$root"

for f in usr/bin/pelch_client \
         "usr/share/applications/$app_id.desktop" \
         "usr/share/metainfo/$app_id.metainfo.xml" \
         "usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
    [ -f "$root/$f" ] || { echo "package: $f is missing" >&2; exit 1; }
done
for size in 16 22 24 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png"
    [ -f "$png" ] || { echo "package: $png is missing" >&2; exit 1; }
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [ "$dims" = "${size}x$size" ] || { echo "package: $png is $dims" >&2; exit 1; }
done

desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

exe="$root/usr/bin/pelch_client"
version=$("$exe" --version)
expected="pelch_client $(dpkg-deb -f "$deb" Version)"
[ "$version" = "$expected" ] || { echo "package: --version printed '$version', not '$expected'" >&2; exit 1; }

# A first start: no session, so the login window. The home folder is a temporary one; the update check
# asks the release build's server, which the reserved domain never resolves.
mkdir -m 700 "$root/home" "$root/runtime"
cat >"$root/first-start.sh" <<'INNER'
set -eu
exe=$1 home=$2
HOME="$home" "$exe" >"$home/out.log" 2>&1 &
pid=$!
if ! timeout 30 xdotool search --sync --name '^Pelch Login$' >/dev/null; then
    echo "package: the program showed no window; its output:" >&2
    cat "$home/out.log" >&2
    kill -KILL $pid 2>/dev/null || true
    exit 1
fi
kill -TERM $pid
rc=0
wait $pid || rc=$?
[ $rc -eq 0 ] || { echo "package: the program ended with $rc; its output:" >&2; cat "$home/out.log" >&2; exit 1; }
INNER
XDG_RUNTIME_DIR="$root/runtime" QT_QPA_PLATFORM=xcb xvfb-run -a sh "$root/first-start.sh" "$exe" "$root/home"
# Without a display server too (offscreen), asked to end three seconds in.
rc=0
HOME="$root/home" timeout --preserve-status -s TERM 3 "$exe" -platform offscreen >"$root/home/offscreen.log" 2>&1 || rc=$?
[ $rc -eq 0 ] || { echo "package: offscreen start ended with $rc" >&2; cat "$root/home/offscreen.log" >&2; exit 1; }
echo "package: OK"
