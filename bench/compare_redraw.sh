#!/bin/sh
# The message-view redraw beside the Tk reference, on one Xvfb, several rounds in turn:
#   bench/compare_redraw.sh [BUILD_DIR] [ROUNDS]      (defaults: build/bench, 5)
# Each round runs the reference (20 redraws, full rebuild; then 20 with one new record) and then
# bench_render's reference workload on the real X11 platform with paint (5 repetitions each). Prints
# both medians over the rounds and the ratios taken within each round (their median), against the
# goals: full rebuild <= 0.5 of the reference's, one new message <= 0.15 of the reference's full rebuild.
# With PELCH_BENCH_ROWS set, appends the figures to that file for scripts/bench.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/bench}
rounds=${2:-5}
reference=${PELCH_REDRAW_REFERENCE:-$here/tk_redraw_reference.py}
bench_render="$build/bench/bench_render"
[ -x "$bench_render" ] || { echo "no $bench_render (cmake --build --preset bench --target bench_render)" >&2; exit 1; }

. "$here/xvfb.sh"
work=$(mktemp -d)
trap 'stop_xvfb; rm -rf "$work"' EXIT INT TERM
start_xvfb

export QT_QPA_PLATFORM=xcb
ref_ms() {  # "... median 12.34 ms ..." -> 12.34
    sed -n 's/.*median \([0-9.]*\) ms.*/\1/p'
}
for r in $(seq 1 "$rounds"); do
    ref_full=$(python3 "$reference" 20 | ref_ms)
    ref_new=$(python3 "$reference" 20 --one-new | ref_ms)
    "$bench_render" --benchmark_filter='BM_Reference.*/paint:1/' --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true --benchmark_format=json >"$work/ours.json" 2>/dev/null
    python3 - "$work/ours.json" "$ref_full" "$ref_new" >>"$work/rounds" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {b["run_name"].split("/")[0]: b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
print(sys.argv[2], sys.argv[3], med["BM_ReferenceFull"], med["BM_ReferenceOneNewMessage"])
PY
    echo "round $r: reference full $ref_full ms, one new $ref_new ms; ours $(tail -n 1 "$work/rounds" | cut -d' ' -f3,4) ms" >&2
done

python3 - "$work/rounds" "${PELCH_BENCH_ROWS:-}" <<'PY'
import statistics as st, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
ref_full, ref_new, full, new = (st.median(c) for c in zip(*rows))
r_full = st.median(r[2] / r[0] for r in rows)
r_new = st.median(r[3] / r[0] for r in rows)
print(f"reference (Tk) full rebuild:        median {ref_full:7.2f} ms   (one new record, still a full rebuild: {ref_new:.2f} ms)")
print(f"message view full rebuild:          median {full:7.2f} ms   ratio {r_full:.2f} to the reference's full rebuild (goal <= 0.50)")
print(f"message view one new message:       median {new:7.2f} ms   ratio {r_new:.2f} to the reference's full rebuild (goal <= 0.15)")
print(f"({len(rows)} rounds; ratios are medians of the ratios within each round)")
if sys.argv[2]:
    with open(sys.argv[2], "a") as out:
        out.write(f"Redraw, reference (Tk) full rebuild|{ref_full:.2f} ms|-|-\n")
        out.write(f"Redraw full rebuild, reference workload|{full:.2f} ms|<= 0.50 x reference|{r_full:.2f}\n")
        out.write(f"Redraw one new message, reference workload|{new:.2f} ms|<= 0.15 x reference full|{r_new:.2f}\n")
PY
