#!/bin/sh
# Builds the benchmarks (Release) and runs the whole performance suite on one Xvfb, then prints a table:
# figure, median, goal, ratio (to a reference program measured in the same run: a Python program with Tk
# doing the same job, bench/tk_*_reference.py). Absolute figures that had goals of their own before
# there was a reference say so ("was <= ..."); they move with the machine, the ratios much less.
#   scripts/bench.sh           the full suite (about 8 minutes)
#   scripts/bench.sh --quick   fewer rounds and a 5 s flood, to try the suite out
# Timings on a shared machine are noisy: every figure is a median of several repetitions, and the
# ratios are taken within one round.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

rounds=5 startup_runs=10 switches=100 flood_seconds=30 reps=5 hold_ms=5000
if [ "${1:-}" = "--quick" ]; then
    rounds=2 startup_runs=3 switches=20 flood_seconds=5 reps=3 hold_ms=2000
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

echo "=== Ready and the message event path, beside the reference ==="
# The reference (bench/tk_event_reference.py) reads the same texts, written by bench_events.
inputs="$work/inputs"
mkdir -p "$inputs"
"$build/bench/bench_events" --write-inputs "$inputs"
ref="python3 bench/tk_event_reference.py $inputs"
"$build/bench/bench_events" --benchmark_filter='ReadyLargeAccount|MessageEventPath' --benchmark_repetitions="$reps" \
    --benchmark_out="$work/events.json" --benchmark_out_format=json >/dev/null 2>&1
$ref ready-large "$reps" | tee "$work/ref_ready"
$ref events "$reps" | tee "$work/ref_events"
python3 - "$work/events.json" "$rows" "$work/ref_ready" "$work/ref_events" <<'PY'
import json, re, sys
med = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
ref = lambda path: float(re.search(r"median ([0-9.]+)", open(path).read()).group(1))
ref_ready, ref_frame_us = ref(sys.argv[3]), ref(sys.argv[4])
ready = med["BM_ReadyLargeAccount/first_of_session:0/real_time"]
first = med["BM_ReadyLargeAccount/first_of_session:1/real_time"]
path = med["BM_MessageEventPath/per_read:16/store:1/real_time"]
single = med["BM_MessageEventPath/per_read:1/store:1/real_time"]
path_us, single_us = 1e6 / path["items_per_second"], 1e6 / single["items_per_second"]
with open(sys.argv[2], "a") as out:
    out.write(f"Ready, 5,000 users / 200 servers / 1,000 channels / 300 emoji (was <= 20 ms)|{ready['real_time']:.1f} ms|<= 0.50 x reference|{ready['real_time'] / ref_ready:.3f}\n")
    out.write(f"  (the first Ready of a session, empty user directory)|{first['real_time']:.1f} ms|<= 0.50 x reference|{first['real_time'] / ref_ready:.3f}\n")
    out.write(f"  (reference: json.loads, dictionaries, two Tk listboxes filled)|{ref_ready:.1f} ms|-|-\n")
    out.write(f"Message frames through the event path, history store attached, 16 per read (was >= 150,000 /s)|{path['items_per_second']:,.0f} /s, {path_us:.2f} us a frame|per frame <= 0.25 x reference|{path_us / ref_frame_us:.3f}\n")
    out.write(f"  (connection thread CPU per frame)|{path['conn_cpu_us_per_frame']:.1f} us|<= 6 us|-\n")
    out.write(f"  (one frame per read: a hand-off each)|{single['items_per_second']:,.0f} /s, {single['conn_cpu_us_per_frame']:.1f} us|per frame <= 0.25 x reference|{single_us / ref_frame_us:.3f}\n")
    out.write(f"  (reference: json.loads, records, list of 500, Tk after(0) a frame)|{1e6 / ref_frame_us:,.0f} /s, {ref_frame_us:.2f} us a frame|-|-\n")
print(f"Ready {ready['real_time']:.1f} ms (first of a session {first['real_time']:.1f} ms; reference {ref_ready:.1f} ms); event path "
      f"{path['items_per_second']:,.0f} frames/s, {path['conn_cpu_us_per_frame']:.1f} us of connection-thread CPU per frame (reference {ref_frame_us:.1f} us a frame)")
PY

echo "=== ten times the account, beside the reference ==="
"$build/bench/bench_events" --benchmark_filter='ReadyHugeAccount|ListRefreshHugeAccount|MentionQueryHugeAccount' \
    --benchmark_repetitions="$reps" --benchmark_out="$work/huge_account.json" --benchmark_out_format=json >/dev/null 2>&1
# Alone in its process, so that no other case's memory is counted.
"$build/bench/bench_events" --benchmark_filter='MemoryAfterHugeReady' \
    --benchmark_out="$work/huge_memory.json" --benchmark_out_format=json >/dev/null 2>&1
$ref ready-huge "$reps" | tee "$work/ref_ready_huge"
$ref refresh | tee "$work/ref_refresh"
for q in u "number 12" user4999; do $ref mention "$q"; done | tee "$work/ref_mention"
python3 - "$work/huge_account.json" "$work/huge_memory.json" "$rows" "$work/ref_ready_huge" "$work/ref_refresh" "$work/ref_mention" <<'PY'
import json, re, sys
med = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
memory = json.load(open(sys.argv[2]))["benchmarks"][0]
medians = lambda path: [float(m) for m in re.findall(r"median ([0-9.]+)", open(path).read())]
ref_ready, ref_refresh, ref_mention = medians(sys.argv[4])[0], medians(sys.argv[5])[0], medians(sys.argv[6])
ready = med["BM_ReadyHugeAccount/first_of_session:0/real_time"]["real_time"]
first = med["BM_ReadyHugeAccount/first_of_session:1/real_time"]["real_time"]
refresh = med["BM_ListRefreshHugeAccount/real_time"]["real_time"]
with open(sys.argv[3], "a") as out:
    out.write(f"Ready, 50,000 users / 2,000 servers / 10,000 channels / 3,000 emoji|{ready:.1f} ms|<= 0.50 x reference|{ready / ref_ready:.3f}\n")
    out.write(f"  (the first Ready of a session, empty user directory)|{first:.1f} ms|<= 0.50 x reference|{first / ref_ready:.3f}\n")
    out.write(f"  (reference on the same text)|{ref_ready:.1f} ms|-|-\n")
    out.write(f"List refresh, server of 1,000 channels current (2,000 + 2,005 rows), painted|{refresh:.2f} ms|<= 0.50 x reference|{refresh / ref_refresh:.3f}\n")
    out.write(f"  (reference: both Tk listboxes refilled)|{ref_refresh:.2f} ms|-|-\n")
    for q, (label, r) in enumerate(zip(["every user", "a few hundred", "three"], ref_mention)):
        t = med[f"BM_MentionQueryHugeAccount/query:{q}/real_time"]["real_time"]
        out.write(f"Mention query over 50,000 users, {label} matching|{t:.2f} ms (reference {r:.2f} ms)|<= 16.7 ms and <= 0.50 x reference|{t / r:.3f}\n")
    out.write(f"Memory after the 50,000-user Ready, window shown|{memory['rss_mb']:.1f} MB|<= 150 MB|-\n")
    out.write(f"  (before the window and the Ready)|{memory['rss_before_mb']:.1f} MB|-|-\n")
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
$ref memory | tee "$work/ref_memory"
echo "=== flood ==="
"$build/bench/bench_live" flood "$flood_seconds" 1000 | tee "$work/flood"
echo "=== huge messages ==="
"$build/bench/bench_live" huge 5 | tee "$work/huge"
python3 - "$work/memory" "$work/flood" "$rows" "$switches" "$flood_seconds" "$work/huge" "$work/ref_memory" <<'PY'
import re, sys
def results(path):
    return {l.split()[1]: float(l.split()[2]) for l in open(path) if l.startswith("RESULT ")}
m, f, h = results(sys.argv[1]), results(sys.argv[2]), results(sys.argv[6])
switches, seconds = sys.argv[4], sys.argv[5]
with open(sys.argv[3], "a") as out:
    ref_rss = float(re.search(r"rss ([0-9.]+) MB", open(sys.argv[7]).read()).group(1))
    out.write(f"Memory, 500 messages (50 emoji + 10 inline images among them) drawn at the bottom|{m['memory_rss_500_mb']:.1f} MB|<= 60 MB|{m['memory_rss_500_mb'] / ref_rss:.3f}\n")
    out.write(f"  (reference: Tk text view with the same 500 drawn, for information)|{ref_rss:.1f} MB|-|-\n")
    out.write(f"Memory growth over {switches} channel switches|{m['memory_switch_growth_percent']:+.1f} %|within 5 %|-\n")
    out.write(f"Memory, 500 messages with a 300 px image each, peak scrolling to the top|{m['pictures_rss_peak_mb']:.1f} MB|<= 120 MB|-\n")
    out.write(f"  (then back at the bottom)|{m['pictures_rss_back_at_bottom_mb']:.1f} MB|below the peak|-\n")
    out.write(f"  (decoded pixels held: at the peak, back at the bottom)|{m['pictures_pixels_peak_mb']:.1f} MB, "
              f"{m['pictures_pixels_back_at_bottom_mb']:.1f} MB|-|-\n")
    out.write(f"Flood {seconds} s x 1,000/s: event-loop latency p99|{f['flood_latency_p99_ms']:.1f} ms|<= 50 ms|-\n")
    out.write(f"  (max)|{f['flood_latency_max_ms']:.1f} ms|-|-\n")
    out.write(f"Flood: redraws (merged)|{f['flood_redraws_per_second']:.1f} /s|<= 33 /s (one per 30 ms)|-\n")
    out.write(f"Flood: memory growth once at the 500 cap|{f['flood_rss_growth_percent']:+.1f} %|within 5 %|-\n")
    ok = f["flood_list_is_newest_500_in_order"] == 1 and f["flood_view_shows_all_held_in_order"] == 1
    out.write(f"Flood: list ends with the newest 500 in order, the view shows them in order|{'yes' if ok else 'NO'}|yes|-\n")
    out.write(f"1 MB word, 1 MB author name, 100,000 mentions drawn: event-loop lateness p99|{h['huge_latency_p99_ms']:.1f} ms|<= 16 ms|-\n")
PY

echo "=== answers held back ==="
# Each answer held 5 s (2 s with --quick), one after the other; the preview twice as long.
"$build/bench/bench_live" waits "$hold_ms" | tee "$work/waits"
python3 - "$work/waits" "$rows" "$hold_ms" <<'PY'
import sys
r = {l.split()[1]: float(l.split()[2]) for l in open(sys.argv[1]) if l.startswith("RESULT ")}
hold = int(sys.argv[3]) / 1000
with open(sys.argv[2], "a") as out:
    for name in ["login", "edit", "delete", "react", "upload", "attachment", "profile", "search"]:
        out.write(f"{name} answer held {hold:g} s: event-loop lateness p99|{r[f'held_{name}_latency_p99_ms']:.1f} ms|<= 16 ms|-\n")
    out.write(f"Plain live message behind a reply whose preview is held {2 * hold:g} s: push to shown|{r['held_preview_plain_push_to_shown_ms']:.0f} ms|<= 50 ms|-\n")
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
