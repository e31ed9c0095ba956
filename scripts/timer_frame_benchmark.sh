#!/usr/bin/env bash
# The timer scene's front-frame redraws beside the toolkit's typical front and back pair, run
# together: prints the median of each per full redraw (CPU time of the whole process, as the
# toolkit draws on a thread of its own, and real time) and each timer frame's ratio to the pair.
# A ratio of 1 or less means a timer frame costs no more than that pair.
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
"$pair_bin" --benchmark_filter='^BM_FullRedrawFrontAndBack' "${common[@]}" > "$out/pair.json"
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
        # Names carry the measuring options ("/process_time/real_time"): the first part names the case.
        scale = SCALE[run.get("time_unit", "ns")]
        found[run.get("run_name", run["name"]).split("/")[0]] = (run["cpu_time"] * scale, run["real_time"] * scale)
    return found, data["context"].get("load_avg", [])

pair, load = medians(sys.argv[1])
timer, _ = medians(sys.argv[2])
pair_cpu, pair_real = pair["BM_FullRedrawFrontAndBack"]
print(f"load average at start: {', '.join(f'{x:.1f}' for x in load)}")
print(f"{'median per redraw':28} {'CPU':>9}    {'real':>9}")
print(f"{'BM_FullRedrawFrontAndBack':28} {pair_cpu:9.2f} us {pair_real:9.2f} us")
for name, (cpu, real) in timer.items():
    print(f"{name:28} {cpu:9.2f} us {real:9.2f} us   ratio to the pair {cpu / pair_cpu:.2f} CPU, "
          f"{real / pair_real:.2f} real (target <= 1)")
PY
