#!/bin/sh
# The message view beside the Tk reference, on one Xvfb, several rounds in turn:
#   bench/compare_redraw.sh [BUILD_DIR] [ROUNDS]      (defaults: build/bench, 5)
# Each round runs the reference (20 full rebuilds of 200 records; then 20 after one new record each) and
# then bench_render's reference workload on the real X11 platform with paint (5 repetitions each). Prints
# the medians over the rounds and, for each case, the ratio to the reference's full rebuild taken within
# each round (their median) against its goal; and the ratio of opening 500 held messages to opening 50,
# which says whether opening stays flat in the length of the history.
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
        --benchmark_report_aggregates_only=true --benchmark_out="$work/ours.json" --benchmark_out_format=json \
        >/dev/null 2>&1
    printf 'round %s: ' "$r" >&2
    python3 - "$work/ours.json" "$ref_full" "$ref_new" >>"$work/rounds" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
for b in runs:
    if b.get("error_occurred"):
        sys.exit(f"{b['run_name']}: {b.get('error_message')}")
med = {b["run_name"].removesuffix("/real_time"): b["real_time"] for b in runs if b.get("aggregate_name") == "median"}
names = ["Open/held:200", "OneNewMessage/held:200", "ReactionVisible/held:200", "WheelStep/held:200",
         "WidthChange/held:500", "Open/held:50", "Open/held:500"]
ours = [med[f"BM_Reference{n}/paint:1"] for n in names]
print(sys.argv[2], sys.argv[3], *ours)
print(f"reference full {sys.argv[2]} ms, one new {sys.argv[3]} ms; ours: " +
      ", ".join(f"{n.split('/')[0]} {n.split(':')[1]} {t:.2f} ms" for n, t in zip(names, ours)), file=sys.stderr)
PY
done

python3 - "$work/rounds" "${PELCH_BENCH_ROWS:-}" <<'PY'
import statistics as st, sys
rows = [list(map(float, l.split())) for l in open(sys.argv[1])]
med = [st.median(c) for c in zip(*rows)]
ref_full, ref_new = med[0], med[1]
# (label, column, goal as a ratio to the reference's full rebuild)
cases = [("open a channel, 200 held", 2, 0.25),
         ("one new message", 3, 0.08),
         ("reaction on a visible message", 4, 0.08),
         ("one wheel step", 5, 0.10),
         ("window width change, 500 held", 6, 0.30)]
out = []
line = lambda label, ms, rest: print(f"{label + ':':46} median {ms:7.2f} ms   {rest}")
line("reference (Tk) full rebuild", ref_full, f"(one new record, still a full rebuild: {ref_new:.2f} ms)")
for label, col, goal in cases:
    ratio = st.median(r[col] / r[0] for r in rows)
    verdict = "met" if ratio <= goal else "NOT met"
    line(f"message view, {label}", med[col], f"ratio {ratio:.3f} to the reference's full rebuild (goal <= {goal:.2f}, {verdict})")
    out.append(f"View, {label}, reference workload|{med[col]:.2f} ms|<= {goal:.2f} x reference full|{ratio:.3f}\n")
flat = st.median(r[8] / r[7] for r in rows)
verdict = "met" if flat <= 1.2 else "NOT met"
line("message view, open a channel, 50 held", med[7], "")
line("message view, open a channel, 500 held", med[8], f"ratio {flat:.3f} to opening 50 held (goal <= 1.20, {verdict})")
print(f"({len(rows)} rounds; ratios are medians of the ratios within each round)")
if sys.argv[2]:
    with open(sys.argv[2], "a") as f:
        f.write(f"Redraw, reference (Tk) full rebuild|{ref_full:.2f} ms|-|-\n")
        f.writelines(out)
        f.write(f"View, open with 50 held, reference workload|{med[7]:.2f} ms|-|-\n")
        f.write(f"View, open with 500 held, reference workload|{med[8]:.2f} ms|<= 1.20 x open with 50 held|{flat:.3f}\n")
PY
