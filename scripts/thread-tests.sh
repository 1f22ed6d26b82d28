#!/bin/sh
# Lists the unit and GUI tests that start threads of their own, to keep PELCH_THREAD_TESTS in
# tests/CMakeLists.txt (the programs the ThreadSanitizer build runs) complete. It runs every such program
# of a build without sanitizers (the probe cannot be preloaded ahead of a sanitizer's runtime).
# Usage: scripts/thread-tests.sh [BUILD_DIR]   (default build/dev, built)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/dev}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O1 -o "$work/thread_probe.so" tests/helpers/thread_probe.c -ldl
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work"
for src in tests/unit/test_*.cpp tests/gui/test_*.cpp; do
    name=$(basename "$src" .cpp)
    kind=$(basename "$(dirname "$src")")
    mkdir -p "$work/home-$name"
    HOME="$work/home-$name" THREAD_PROBE_EXE="pelch_tests_$kind" THREAD_PROBE_OUT="$work/$name.out" \
        LD_PRELOAD="$work/thread_probe.so" timeout 300 "$build/tests/pelch_tests_$kind" "$name" >/dev/null 2>&1 ||
        echo "$name failed; its count may be short" >&2
    [ -s "$work/$name.out" ] && echo "$name: $(wc -l <"$work/$name.out") threads of its own"
done
exit 0
