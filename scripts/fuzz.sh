#!/bin/sh
# Runs every fuzz target of the fuzz preset over its seed corpus (fuzz/corpus/<target>/), then for
# SECONDS more seconds on inputs it makes up (default 15). A crash, a sanitizer report or a time-out
# fails the run; the input that caused it is kept in build/fuzz/artifacts/ for the corpus and a test.
# Usage: scripts/fuzz.sh [SECONDS]   (after: cmake --preset fuzz && cmake --build --preset fuzz)
set -eu
cd "$(dirname "$0")/.."
seconds="${1:-15}"
bin=build/fuzz/fuzz
artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
for dir in fuzz/corpus/*/; do
    target=$(basename "$dir")
    work=$(mktemp -d)
    # New inputs go to the scratch folder first named; the tree's corpus is only read.
    if ! "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -close_fd_mask=1 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work" "$dir" >"$work.log" 2>&1; then
        tail -n 60 "$work.log" >&2
        echo "fuzz target $target failed; its input is in $artifacts/" >&2
        exit 1
    fi
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")
    echo "$target: $(ls "$dir" | wc -l) seeds, $execs inputs run, no failure"
    rm -rf "$work" "$work.log"
done
