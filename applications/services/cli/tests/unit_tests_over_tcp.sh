#!/usr/bin/env bash
# Runs "unit_tests" over the TCP command line of a running device: starts the board with the
# firmware on a free port, connects with nc, waits for the runner's summary and checks that it
# passed without leaking. A second connection asks for a run meanwhile and is refused: the runner
# owns state that two runs would share. Usage: unit_tests_over_tcp.sh <korvane-board> <korvane>
set -u
board=$1
firmware=$2
dir=$(mktemp -d)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
output="$dir/output.txt"
second="$dir/second.txt"
: > "$output"

KORVANE_CLI_PORT=$port "$board" --dir "$dir/board" --firmware "$firmware" > "$dir/board.log" 2>&1 &
board_pid=$!
cleanup() {
    kill "$board_pid" 2> /dev/null
    wait "$board_pid" 2> /dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $1"
    echo "--- connection"
    cat -v "$output"
    echo "--- board and firmware"
    tail -n 40 "$dir/board.log"
    exit 1
}

for _ in $(seq 200); do
    nc -z 127.0.0.1 "$port" 2> /dev/null && break
    sleep 0.1
done
nc -z 127.0.0.1 "$port" 2> /dev/null || fail "the device does not listen on port $port"

# The runner's leak figure is the whole heap's: services still starting (settings written back,
# the GUI taking its buffers) must be done before it begins.
for file in device_name/settings.json time/settings.json audio/audio.json brightness_control/config.json \
    kuvo_timer/settings_kuvo.json kuvo_timer/settings_custom.json kuvo_timer/state.json; do
    for _ in $(seq 300); do
        [ -e "$dir/board/card/ext/apps_data/$file" ] && break
        sleep 0.1
    done
done
# The light sensor's brightness steps up once a second after the start, and each step reaches the
# displays and the state stream (whose last value of each kind stays held): the run begins once the
# steps have stopped for a second and a half.
steps=-1
quiet=0
for _ in $(seq 200); do
    now=$(grep -c "Light sensor brightness" "$dir/board.log")
    if [ "$now" -gt 0 ] && [ "$now" -eq "$steps" ]; then
        quiet=$((quiet + 1))
        [ "$quiet" -ge 15 ] && break
    else
        quiet=0
    fi
    steps=$now
    sleep 0.1
done
sleep 0.5

{
    printf 'unit_tests\r'
    # The second connection must come once the first run has begun, or it would be the one that
    # runs: a loaded machine may take its time to get there.
    for _ in $(seq 1200); do
        grep -q '()' "$output" && break
        sleep 0.05
    done
    printf 'unit_tests\r' | timeout 60 nc -N 127.0.0.1 "$port" > "$second"
    for _ in $(seq 1200); do
        grep -q 'Status: ' "$output" && break
        sleep 0.25
    done
    sleep 0.2
    printf 'exit\r'
} | timeout 320 nc 127.0.0.1 "$port" > "$output"

grep -q $'Status: \033\[92mPASSED' "$output" || fail "no PASSED summary"
grep -q 'command `unit_tests` can only be run once' "$second" || {
    cat -v "$second"
    fail "a second run was not refused"
}
grep -c 'Status: ' "$output" | grep -qx 1 || fail "not exactly one summary"
grep -q 'Leaked: ' "$output" && fail "the run leaked heap"
grep -o 'Consumed: [0-9]* ms' "$output"
echo "unit_tests over TCP: PASSED"
