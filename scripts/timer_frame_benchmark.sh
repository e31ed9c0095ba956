#!/usr/bin/env bash
# The timer scene's front-frame redraws beside the toolkit's typical front and back pair, run
# together: prints the median of each per full redraw (CPU time of the whole process, as the
# toolkit draws on a thread of its own, and real time) and each timer frame's ratio to the pair.
# A ratio of 1 or less means a timer frame costs no more than that pair.
# Usage: scripts/timer_frame_benchmark.sh [build-dir] [rounds]   (defaults: build, 5)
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
# The two programs take turns, one repetition each, so that a change in the machine's load falls on
# both alike; the medians are over the rounds.
common=(--benchmark_repetitions=1 --benchmark_format=json)
for round in $(seq "$reps"); do
    "$pair_bin" --benchmark_filter='^BM_FullRedrawFrontAndBack' "${common[@]}" > "$out/pair.$round.json"
    "$timer_bin" "${common[@]}" > "$out/timer.$round.json"
done
python3 - "$out" "$reps" <<'PY'
import json, statistics, sys

SCALE = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}

def rounds(prefix):
    """{case: [(cpu, real), ...]} over the rounds, and the load average of the first."""
    found, load = {}, None
    for round in range(1, int(sys.argv[2]) + 1):
        data = json.load(open(f"{sys.argv[1]}/{prefix}.{round}.json"))
        if load is None:
            load = data["context"].get("load_avg", [])
        for run in data["benchmarks"]:
            if run.get("error_occurred"):
                sys.exit(f"{run['name']}: {run.get('error_message')}")
            # Names carry the measuring options ("/process_time/real_time"): the first part names the case.
            scale = SCALE[run.get("time_unit", "ns")]
            found.setdefault(run["name"].split("/")[0], []).append((run["cpu_time"] * scale, run["real_time"] * scale))
    return found, load

def medians(samples):
    return statistics.median(c for c, _ in samples), statistics.median(r for _, r in samples)

pair_rounds, load = rounds("pair")
timer_rounds, _ = rounds("timer")
pair = {name: medians(samples) for name, samples in pair_rounds.items()}
timer = {name: medians(samples) for name, samples in timer_rounds.items()}
pair_cpu, pair_real = pair["BM_FullRedrawFrontAndBack"]
print(f"load average at start: {', '.join(f'{x:.1f}' for x in load)}")
print(f"{'median per redraw':28} {'CPU':>9}    {'real':>9}")
print(f"{'BM_FullRedrawFrontAndBack':28} {pair_cpu:9.2f} us {pair_real:9.2f} us")
for name, (cpu, real) in timer.items():
    print(f"{name:28} {cpu:9.2f} us {real:9.2f} us   ratio to the pair {cpu / pair_cpu:.2f} CPU, "
          f"{real / pair_real:.2f} real (target <= 1)")
PY
