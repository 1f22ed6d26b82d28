#!/bin/sh
# Screenshots of the login window and of the main window once connected, taken under Xvfb against
# the devserver program. The client must be a demo build for the same ports, for example:
#   cmake -S . -B build/shots -G Ninja -DPELCH_DEMO=ON -DPELCH_BUILD_TESTS=OFF \
#         -DPELCH_DEVSERVER_PORT=18443 -DPELCH_DEVSERVER_WS_PORT=18444
#   cmake --build build/shots --target pelch_client pelch_devserver
#   scripts/screenshot.sh build/shots shots/
# Needs xvfb-run, xdotool and ImageMagick's import. Writes login.png and main.png into the output folder.
set -eu

if [ "${1:-}" = "--inside-xvfb" ]; then
    build=$2 out=$3 work=$4
    client_log="$work/client.log"
    HOME="$work/home" "$build/pelch_client" >"$client_log" 2>&1 &
    client=$!
    trap 'kill $client 2>/dev/null || true' EXIT

    # The login window: no field has the focus, so Tab goes to the e-mail field.
    win=$(xdotool search --sync --name "Pelch Login" | head -n 1)
    sleep 1
    import -window root "$out/login.png"
    xdotool windowfocus --sync "$win"
    xdotool key Tab
    xdotool type --delay 20 "demo@pelch.example"
    xdotool key Return
    xdotool type --delay 20 "demo"
    xdotool key Return

    # The main window once the Ready event has been applied.
    tries=0
    until grep -q "^\[WS\] Servers:" "$client_log"; do
        tries=$((tries + 1))
        if [ $tries -gt 150 ]; then
            echo "screenshot: no Ready event within 15 s; client log:" >&2
            cat "$client_log" >&2
            exit 1
        fi
        sleep 0.1
    done
    sleep 1
    import -window root "$out/main.png"
    exit 0
fi

build=${1:?usage: scripts/screenshot.sh BUILD_DIR OUT_DIR}
out=${2:?usage: scripts/screenshot.sh BUILD_DIR OUT_DIR}
port=$(sed -n 's/^PELCH_DEVSERVER_PORT:STRING=//p' "$build/CMakeCache.txt")
ws_port=$(sed -n 's/^PELCH_DEVSERVER_WS_PORT:STRING=//p' "$build/CMakeCache.txt")
mkdir -p "$out"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d)
mkdir -m 700 "$work/home" "$work/runtime"

"$build/devserver/pelch_devserver" --cert-dir "$build/devcerts" --port "$port" --ws-port "$ws_port" \
    >"$work/devserver.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT INT TERM
sleep 1

XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-screen 0 1280x900x24" \
    "$0" --inside-xvfb "$build" "$out" "$work"
echo "screenshot: wrote $out/login.png and $out/main.png"
