#!/bin/sh
# Installs what is needed, then builds and runs the whole suite in the developer, sanitizer and
# ThreadSanitizer builds, and runs the fuzz targets over their corpora and for a short while beyond.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The tree keeps one format; a line that strays fails the run before anything is built.
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/scripts/tsan.supp"

# The Debian package of the release build, unpacked and started as a desktop would (one more build of
# the program alone, no tests).
./scripts/check-package.sh

presets="${PELCH_PRESETS:-dev asan tsan fuzz}"
for preset in $presets; do
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    if [ "$preset" = fuzz ]; then
        ./scripts/fuzz.sh 15
        continue
    fi
    ctest --preset "$preset" -j2
    # The devserver's tokens and the tests' passwords carry a marker: no test's output may show one.
    if grep -n "PLCH-SECRET" "build/$preset/Testing/Temporary/LastTest.log"; then
        echo "a session token or password reached the output of the $preset suite" >&2
        exit 1
    fi
done
