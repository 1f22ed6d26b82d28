#!/bin/sh
# Installs what is needed, then builds and runs the whole suite: the package check of the release build,
# every test under AddressSanitizer + UndefinedBehaviorSanitizer (warnings as errors, assertions on), the
# tests that start threads under ThreadSanitizer, and the fuzz targets over their corpora and for a short
# while beyond. Each step's wall time is printed as it ends and again in a table at the end.
#   PELCH_PRESETS="asan"  runs fewer builds (any of dev asan tsan fuzz; default "asan tsan fuzz")
#   PELCH_PACKAGE=0       skips the package check
set -eu
cd "$(dirname "$0")/.."

steps=$(mktemp)
run_start=$(date +%s)
print_table() {
    rc=$?
    echo
    echo "| Step                 | Wall     |"
    echo "|----------------------|----------|"
    while IFS=' ' read -r secs name; do
        printf '| %-20s | %5d:%02d  |\n' "$name" $((secs / 60)) $((secs % 60))
    done <"$steps"
    total=$(($(date +%s) - run_start))
    printf '| %-20s | %5d:%02d  |\n' "total" $((total / 60)) $((total % 60))
    [ $rc -eq 0 ] || echo "the run failed (exit $rc) in the step after the last one listed"
    rm -f "$steps"
}
trap print_table EXIT

# step NAME COMMAND...: runs the command and records its wall time under NAME.
step() {
    name=$1
    shift
    echo "=== $name ==="
    start=$(date +%s)
    "$@"
    secs=$(($(date +%s) - start))
    echo "$secs $name" >>"$steps"
    echo "=== $name: ${secs} s ==="
}

step deps ./scripts/install-deps.sh

# The tree keeps one format; a line that strays fails the run before anything is built.
format() { git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror; }
step format format

export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$(pwd)/scripts/tsan.supp"
# A second clone on the same machine compiles from the first one's cache (see cmake/build_tools.cmake).
command -v ccache >/dev/null && ccache --zero-stats >/dev/null

# The Debian package of the release build, unpacked and started as a desktop would (one more build of
# the program alone, no tests).
[ "${PELCH_PACKAGE:-1}" = 0 ] || step package ./scripts/check-package.sh

configure() { cmake --preset "$1" >/dev/null; }

run_tests() {
    rm -f "build/$1/Testing/Temporary/FirstTry.log"
    if ! ctest --preset "$1" -j2 --output-log "build/$1/ctest.log"; then
        # An end-to-end test drives the real program through a real X server under the machine's load:
        # one that failed gets one more try, and says so. Any other failure fails the run.
        failed=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (.*)$/\1/p' "build/$1/ctest.log")
        others=$(echo "$failed" | grep -v '^e2e\.' || true)
        [ -n "$failed" ] && [ -z "$others" ] || return 1
        echo "end-to-end tests that failed once, tried again: $(echo $failed)"
        cp "build/$1/Testing/Temporary/LastTest.log" "build/$1/Testing/Temporary/FirstTry.log"
        ctest --preset "$1" --rerun-failed --output-log "build/$1/ctest-rerun.log" || return 1
    fi
    # The devserver's tokens and the tests' passwords carry a marker: no test's output may show one.
    if grep -n "PLCH-SECRET" "build/$1/Testing/Temporary/LastTest.log" \
        "build/$1/Testing/Temporary/FirstTry.log" 2>/dev/null; then
        echo "a session token or password reached the output of the $1 suite" >&2
        return 1
    fi
    echo "slowest tests ($1):"
    sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .]*Passed *\([0-9.]*\) sec$/\2 \1/p' \
        "build/$1/ctest.log" | sort -rn | head -n 10
}

for preset in ${PELCH_PRESETS:-asan tsan fuzz}; do
    step "$preset configure" configure "$preset"
    step "$preset build" cmake --build --preset "$preset"
    ./scripts/build-times.sh "build/$preset" 5
    case $preset in
        fuzz) step "fuzz run" ./scripts/fuzz.sh 15 ;;
        *) step "$preset tests" run_tests "$preset" ;;
    esac
done
command -v ccache >/dev/null && ccache --show-stats | sed -n '1,12p'
exit 0
