#!/bin/sh
# Builds the benchmarks (Release) and runs the whole performance suite on one Xvfb, then prints a table:
# figure, median, goal, ratio (where a reference program is measured in the same run).
#   scripts/bench.sh           the full suite (about 6 minutes)
#   scripts/bench.sh --quick   fewer rounds and a 5 s flood, to try the suite out
# Timings on a shared machine are noisy: every figure is a median of several repetitions, and the
# ratios are taken within one round.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

rounds=5 startup_runs=10 switches=100 flood_seconds=30 reps=5
if [ "${1:-}" = "--quick" ]; then
    rounds=2 startup_runs=3 switches=20 flood_seconds=5 reps=3
fi

build=build/bench
cmake --preset bench >/dev/null
cmake --build --preset bench --target bench_render bench_convert bench_events bench_live bench_history \
    pelch_client_startup pelch_devserver

. bench/xvfb.sh
work=$(mktemp -d)
trap 'stop_xvfb; rm -rf "$work"' EXIT INT TERM
start_xvfb
export QT_QPA_PLATFORM=xcb
rows="$work/rows"
: >"$rows"
export PELCH_BENCH_ROWS="$rows"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

echo "=== redraw beside the reference ==="
bench/compare_redraw.sh "$build" "$rounds"

echo "=== Ready and the message event path ==="
"$build/bench/bench_events" --benchmark_filter='ReadyLargeAccount|MessageEventPath' --benchmark_repetitions="$reps" \
    --benchmark_out="$work/events.json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$work/events.json" "$rows" <<'PY'
import json, sys
med = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
ready = med["BM_ReadyLargeAccount/first_of_session:0/real_time"]
first = med["BM_ReadyLargeAccount/first_of_session:1/real_time"]
path = med["BM_MessageEventPath/per_read:16/store:1/real_time"]
single = med["BM_MessageEventPath/per_read:1/store:1/real_time"]
with open(sys.argv[2], "a") as out:
    out.write(f"Ready, 5,000 users / 200 servers / 1,000 channels / 300 emoji|{ready['real_time']:.1f} ms|<= 20 ms|-\n")
    out.write(f"  (the first Ready of a session, empty user directory)|{first['real_time']:.1f} ms|<= 20 ms|-\n")
    out.write(f"Message frames through the event path, history store attached, 16 per read|{path['items_per_second']:,.0f} /s|>= 150,000 /s|-\n")
    out.write(f"  (connection thread CPU per frame)|{path['conn_cpu_us_per_frame']:.1f} us|<= 6 us|-\n")
    out.write(f"  (one frame per read: a hand-off each)|{single['items_per_second']:,.0f} /s, {single['conn_cpu_us_per_frame']:.1f} us|-|-\n")
print(f"Ready {ready['real_time']:.1f} ms (first of a session {first['real_time']:.1f} ms); event path "
      f"{path['items_per_second']:,.0f} frames/s, {path['conn_cpu_us_per_frame']:.1f} us of connection-thread CPU per frame")
PY

echo "=== history paging ==="
"$build/bench/bench_history" --benchmark_out="$work/history.json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$work/history.json" "$rows" <<'PY'
import json, statistics, sys
# Each case runs three repetitions of its own; the median of them is taken.
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
med = lambda name, key: statistics.median(b[key] for b in runs if b["run_name"].startswith(name + "/"))
wait = "BM_EventLoopWhileOlderPageWaits/delay_ms:2000"
page = "BM_StorePageDrawn/scroll:0"
into = "BM_StorePageDrawn/scroll:1"
wheel = "BM_WheelThroughStore"
with open(sys.argv[2], "a") as out:
    out.write(f"Older page held back 2 s: UI event-loop lateness p99|{med(wait, 'late_p99_ms'):.2f} ms|<= 16 ms|-\n")
    out.write(f"Page of 50 from the store put in front and drawn|{med(page, 'real_time'):.2f} ms|<= 5 ms|-\n")
    out.write(f"  (and a screen up into it, painted)|{med(into, 'real_time'):.2f} ms|-|-\n")
    out.write(f"Wheel through 2,000 stored at 60 steps/s: step p99|{med(wheel, 'step_p99_ms'):.2f} ms|<= 16.7 ms|-\n")
    out.write(f"  (slowest step)|{med(wheel, 'step_max_ms'):.2f} ms|-|-\n")
PY

echo "=== start-up ==="
python3 bench/startup.py "$build" "$startup_runs"

echo "=== memory ==="
"$build/bench/bench_live" memory "$switches" | tee "$work/memory"
echo "=== flood ==="
"$build/bench/bench_live" flood "$flood_seconds" 1000 | tee "$work/flood"
echo "=== huge messages ==="
"$build/bench/bench_live" huge 5 | tee "$work/huge"
python3 - "$work/memory" "$work/flood" "$rows" "$switches" "$flood_seconds" "$work/huge" <<'PY'
import sys
def results(path):
    return {l.split()[1]: float(l.split()[2]) for l in open(path) if l.startswith("RESULT ")}
m, f, h = results(sys.argv[1]), results(sys.argv[2]), results(sys.argv[6])
switches, seconds = sys.argv[4], sys.argv[5]
with open(sys.argv[3], "a") as out:
    out.write(f"Memory, 500 messages (50 emoji + 10 inline images among them) drawn at the bottom|{m['memory_rss_500_mb']:.1f} MB|<= 60 MB|-\n")
    out.write(f"Memory growth over {switches} channel switches|{m['memory_switch_growth_percent']:+.1f} %|within 5 %|-\n")
    out.write(f"Memory, 500 messages with a 300 px image each, peak scrolling to the top|{m['pictures_rss_peak_mb']:.1f} MB|<= 120 MB|-\n")
    out.write(f"  (then back at the bottom)|{m['pictures_rss_back_at_bottom_mb']:.1f} MB|below the peak|-\n")
    out.write(f"  (decoded pixels held: at the peak, back at the bottom)|{m['pictures_pixels_peak_mb']:.1f} MB, "
              f"{m['pictures_pixels_back_at_bottom_mb']:.1f} MB|-|-\n")
    out.write(f"Flood {seconds} s x 1,000/s: event-loop latency p99|{f['flood_latency_p99_ms']:.1f} ms|<= 50 ms|-\n")
    out.write(f"Flood: redraws (merged)|{f['flood_redraws_per_second']:.1f} /s|<= 33 /s (one per 30 ms)|-\n")
    out.write(f"Flood: memory growth once at the 500 cap|{f['flood_rss_growth_percent']:+.1f} %|within 5 %|-\n")
    ok = f["flood_list_is_newest_500_in_order"] == 1 and f["flood_view_shows_all_held_in_order"] == 1
    out.write(f"Flood: list ends with the newest 500 in order, the view shows them in order|{'yes' if ok else 'NO'}|yes|-\n")
    out.write(f"1 MB word, 1 MB author name, 100,000 mentions drawn: event-loop lateness p99|{h['huge_latency_p99_ms']:.1f} ms|<= 16 ms|-\n")
PY

echo
echo "Machine: $(nproc) cores, load average $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
python3 - "$rows" <<'PY'
import sys
rows = [l.rstrip("\n").split("|") for l in open(sys.argv[1]) if l.strip()]
head = ["Figure", "Median", "Goal", "Ratio"]
w = [max(len(r[i]) for r in rows + [head]) for i in range(4)]
line = lambda r: "| " + " | ".join(c.ljust(w[i]) for i, c in enumerate(r)) + " |"
print(line(head))
print("|" + "|".join("-" * (x + 2) for x in w) + "|")
for r in rows:
    print(line(r))
PY
