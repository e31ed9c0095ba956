#!/usr/bin/env bash
# The timer scene's front-frame redraws beside the toolkit's typical front and back pair, run
# together: prints the median of each (CPU time per full redraw) and each timer frame's ratio to
# the pair. A ratio of 1 or less means a timer frame costs no more than that pair.
# Usage: scripts/timer_frame_benchmark.sh [build-dir] [repetitions]   (defaults: build, 5)
# Pin it to a quiet core for steady figures, e.g. `taskset -c 7 scripts/timer_frame_benchmark.sh`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-5}
pair_bin=$build/lib/lvgl/lvgl_render_benchmark
timer_bin=$build/applications/main/kuvo/widgets/timer_indicator/kuvo_timer_frame_benchmark
for bin in "$pair_bin" "$timer_bin"; do
    [ -x "$bin" ] || { echo "missing $bin: build it first" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
common=(--benchmark_repetitions="$reps" --benchmark_report_aggregates_only=true --benchmark_format=json)
"$pair_bin" --benchmark_filter='^BM_FullRedrawFrontAndBack$' "${common[@]}" > "$out/pair.json"
"$timer_bin" "${common[@]}" > "$out/timer.json"
python3 - "$out/pair.json" "$out/timer.json" <<'PY'
import json, sys

SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

def medians(path):
    data = json.load(open(path))
    found = {}
    for run in data["benchmarks"]:
        if run.get("error_occurred"):
            sys.exit(f"{run['name']}: {run.get('error_message')}")
        if run.get("run_type") == "aggregate" and run.get("aggregate_name") != "median":
            continue
        found[run.get("run_name", run["name"])] = run["cpu_time"] * SCALE[run.get("time_unit", "ns")]
    return found, data["context"].get("load_avg", [])

pair, load = medians(sys.argv[1])
timer, _ = medians(sys.argv[2])
pair_us = pair["BM_FullRedrawFrontAndBack"]
print(f"load average at start: {', '.join(f'{x:.1f}' for x in load)}")
print(f"{'BM_FullRedrawFrontAndBack':28} {pair_us:9.2f} us (median CPU time)")
for name, us in timer.items():
    print(f"{name:28} {us:9.2f} us   ratio to the pair {us / pair_us:.2f} (target <= 1)")
PY
