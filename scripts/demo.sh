#!/bin/sh
# Installs what is needed, builds the client and the devserver, starts the devserver and opens the client.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset demo >/dev/null
cmake --build --preset demo
build=build/demo
"$build/devserver/pelch_devserver" --demo --cert-dir "$build/devcerts" &
server=$!
trap 'kill $server 2>/dev/null' EXIT INT TERM
sleep 1
"$build/pelch_client"
