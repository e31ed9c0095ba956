#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (then the benchmarks, which report but
# never fail), an AddressSanitizer + UndefinedBehaviorSanitizer build, and a ThreadSanitizer
# build of the tests labelled "tsan". As root, every test phase runs behind the network guard
# (below). Exits non-zero when any test failed.
set -uo pipefail
cd "$(dirname "$0")/.."

# Wall time of each phase, printed as it ends and again as a table at the end, so that every log
# shows where the time went.
run_start=$(date +%s)
phase_start=$run_start
phase_rows=()
phase_done() {
    local now
    now=$(date +%s)
    phase_rows+=("$(printf '%-26s %6d s' "$1" $((now - phase_start)))")
    echo "-- phase: $1 took $((now - phase_start)) s"
    phase_start=$now
}
print_phases() {
    echo "== phase times (wall)"
    printf '%s\n' "${phase_rows[@]}"
    printf '%-26s %6d s\n' "total" $(($(date +%s) - run_start))
}

scripts/setup.sh || exit 1
phase_done "set-up"

# The network guard: as root, each test phase runs in a network namespace of its own with only
# loopback up, so a test that sends anywhere but loopback or the lab namespaces it builds itself
# (inside the guard) fails at once instead of loading the host's network. A machine where the
# namespace cannot be made runs the tests unguarded and says so, rather than failing the run.
guard=off
if [ "$(id -u)" -ne 0 ]; then
    echo "network guard: off (not root: the tests share the host's network)"
elif ! command -v unshare >/dev/null 2>&1; then
    echo "network guard: off (unshare is missing: the tests share the host's network)"
elif ! unshare --net -- sh -c 'ip link set lo up' >/dev/null 2>&1; then
    echo "network guard: off (unshare --net failed here: the tests share the host's network)"
else
    guard=on
    echo "network guard: on (each test phase in a network namespace of its own, only loopback up)"
fi
# Runs a command inside the guard when it is on.
guarded() {
    if [ "$guard" = on ]; then
        unshare --net -- sh -c 'ip link set lo up && exec "$@"' guarded "$@"
    else
        "$@"
    fi
}
cmake --build build || exit 1
phase_done "normal build"

# Most tests, the board scenarios above all, spend their time waiting on the device: on two cores
# two at a time left the processors mostly idle (a quarter busy through the TSan tests), so a
# small machine runs three per core side by side in the normal build and two in the sanitizer
# builds, whose programs use more processor. A larger machine gains nothing past eight at once:
# the longest scenarios set the phase's length, and more side by side only pushed the sanitizer
# builds' scenarios past their deadlines.
cores=$(nproc)
side_by_side() {
    local per_core=$1
    local jobs=$((cores * per_core))
    local cap=$((cores > 8 ? cores : 8))
    echo $((jobs < cap ? jobs : cap))
}
passed=0
failed=0
status=0
failed_tests=()

# A build that has not measured its tests yet would have ctest start them in the order they were
# declared, and a long scenario started near a phase's end sets the phase's length: such a build
# starts from the durations of an earlier run instead, which ctest then replaces with its own.
seed_test_costs() {
    local file="$1/Testing/Temporary/CTestCostData.txt"
    [ -f "$file" ] && return
    mkdir -p "$(dirname "$file")"
    { awk '!/^#/ && NF == 2 { print $1, 1, $2 }' scripts/test_costs.txt; echo "---"; } > "$file"
}

run_ctest() {
    local dir=$1
    local jobs=$2
    shift 2
    seed_test_costs "$dir"
    local log
    log=$(mktemp)
    echo "-- $dir: tests with the network guard $guard"
    guarded ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local total fails
    total=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\2/p' "$log" | tail -n 1)
    fails=$(sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
    rm -f "$log"
    total=${total:-0}
    fails=${fails:-0}
    passed=$((passed + total - fails))
    failed=$((failed + fails))
    [ "$rc" -eq 0 ] || status=1
    local list="$dir/Testing/Temporary/LastTestsFailed.log"
    if [ "$rc" -ne 0 ] && [ -s "$list" ]; then
        while read -r line; do failed_tests+=("$dir: $line"); done < "$list"
    fi
}

echo "== normal build: tests"
run_ctest build "$(side_by_side 3)"
phase_done "normal tests"

echo "== normal build: benchmarks (reported, never failing)"
echo "-- benchmarks with the network guard $guard"
if [ -f build/benchmarks.txt ]; then
    while read -r bench; do
        [ -n "$bench" ] || continue
        echo "-- $(basename "$bench")"
        # A benchmark that hangs must not hold the test run up: it is reported and left behind.
        guarded timeout 300 "$bench" --benchmark_min_time=0.2 || echo "benchmark $(basename "$bench") did not finish"
    done < build/benchmarks.txt
fi
guarded timeout 300 scripts/idle_cost.py --build build || echo "idle cost not measured"
guarded timeout 300 scripts/web_ui_benchmark.py --build build || echo "web user interface not measured"
phase_done "benchmarks"

echo "== address and undefined-behaviour sanitizer build"
# The sanitizer builds read the normal build's asset tree rather than generating their own.
if cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZER=address \
        "-DKORVANE_ASSETS_FROM=$PWD/build" >/dev/null \
    && cmake --build build-asan; then
    phase_done "asan build"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan "$(side_by_side 2)"
    phase_done "asan tests"
else
    echo "asan build failed"
    status=1
    failed=$((failed + 1))
fi

echo "== thread sanitizer build (kernel and runtime)"
if cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZER=thread \
        "-DKORVANE_ASSETS_FROM=$PWD/build" >/dev/null \
    && cmake --build build-tsan --target tsan-tests; then
    phase_done "tsan build"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan "$(side_by_side 2)" -L tsan
    phase_done "tsan tests"
else
    echo "tsan build failed"
    status=1
    failed=$((failed + 1))
fi

print_phases
echo "network guard: $guard"
echo "all builds: $passed passed, $failed failed"
# The log's tail is often all that is kept: name every failed test there.
[ ${#failed_tests[@]} -eq 0 ] || printf 'failed: %s\n' "${failed_tests[@]}"
# ...and the end of each one's output, which --output-on-failure printed far up the log.
for entry in "${failed_tests[@]}"; do
    dir=${entry%%: *}
    name=${entry#*: }
    name=${name#*:}
    echo "--- end of $dir: $name"
    awk -v name="$name" '
        $0 ~ "^[0-9]+/[0-9]+ Testing: " { inside = ($3 == name); output = 0; next }
        inside && /^Output:/ { output = 1; getline; next }
        inside && /^<end of output>/ { output = 0; next }
        inside && output { print }
    ' "$dir/Testing/Temporary/LastTest.log" 2> /dev/null | tail -n 60
done
exit $status
