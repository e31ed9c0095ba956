#!/usr/bin/env python3
"""What the device costs the host while nobody touches it: the CPU time of the firmware and of the
board, as a share of one core, on the timer's start screen (window closed) and again while a timer
runs, each over a stretch of wall time (20 s unless told). Per-thread figures of both processes
show where the cost goes: CPU and wake-ups a second (each wake-up of a thread costs the host a
thread switch, which a busy machine makes dear). The figures are reported against their targets
and never fail the run.

Pin it to cores of your choice for steady figures (`taskset -c 0,1 scripts/idle_cost.py`): the
board and the firmware it starts inherit the affinity.

The device's command line and web server take the ports of `KORVANE_CLI_PORT` and
`KORVANE_HTTP_PORT` (or --cli-port and --http-port), as the other tools do; free ports otherwise.

Usage: scripts/idle_cost.py [--build DIR] [--seconds N] [--threads N] [--cli-port N] [--http-port N]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "applications", "debug", "tests"))
from app_board import Device, wait_for  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
SETTLE_S = 5  # the start screen's entrance and the first frames are not the steady cost

# (stretch, process) -> most that stretch may cost, in % of one core.
TARGETS = {("start screen", "firmware"): 1.0, ("start screen", "board"): 0.5,
           ("timer running", "firmware"): 3.0, ("timer running", "board"): 5.0}
# (stretch, process) -> most wake-ups a second of all its threads together (the GUI's 8 ms tick
# alone is 125).
WAKE_TARGETS = {("start screen", "firmware"): 150}


def thread_times(pid):
    """{(tid, name): (CPU seconds, wake-ups)} of every thread of the process, {} once it is gone."""
    times = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return times
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                wakes = sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))
        except OSError:
            continue
        fields = tail.split()
        name = head.split("(", 1)[1]
        times[(tid, name)] = ((int(fields[11]) + int(fields[12])) / TICKS, wakes)
    return times


def measure(pids, seconds):
    """{process: (share of one core, [(share, wake-ups a second, thread name), ...])} over `seconds`
    of wall time; threads of one name are added up."""
    before = {name: thread_times(pid) for name, pid in pids.items()}
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    after = {name: thread_times(pid) for name, pid in pids.items()}
    result = {}
    for name in pids:
        threads = {}
        for key, (cpu, wakes) in after[name].items():
            cpu_before, wakes_before = before[name].get(key, (0.0, 0))
            used, woke = threads.get(key[1], (0.0, 0))
            threads[key[1]] = (used + cpu - cpu_before, woke + wakes - wakes_before)
        total = sum(used for used, _ in threads.values())
        ranked = sorted(((used / wall * 100, woke / wall, thread) for thread, (used, woke) in threads.items()
                         if used > 0 or woke > 0), reverse=True)
        result[name] = (total / wall * 100, ranked)
    return result


def report(stretch, figures, seconds, top):
    print(f"{stretch} ({seconds:.0f} s):")
    for process, (share, threads) in figures.items():
        target = TARGETS.get((stretch, process))
        verdict = "" if target is None else f"  (target: under {target:g} %: {'met' if share < target else 'MISSED'})"
        print(f"  {process:9s} {share:6.2f} % of one core{verdict}")
        wakes = sum(woke for _, woke, _ in threads)
        wake_target = WAKE_TARGETS.get((stretch, process))
        wake_verdict = "" if wake_target is None else \
            f"  (target: at most {wake_target:g}: {'met' if wakes <= wake_target else 'MISSED'})"
        print(f"  {'':9s} {wakes:6.0f} wake-ups/s{wake_verdict}")
        for used, woke, thread in threads[:top]:
            print(f"      {used:6.2f} %  {woke:6.0f} wake-ups/s  {thread}")


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--threads", type=int, default=6, help="busiest threads shown per process")
    parser.add_argument("--cli-port", type=int, default=os.environ.get("KORVANE_CLI_PORT"))
    parser.add_argument("--http-port", type=int, default=os.environ.get("KORVANE_HTTP_PORT"))
    args = parser.parse_args()
    ports = {name: str(port) for name, port in (("KORVANE_CLI_PORT", args.cli_port),
                                                ("KORVANE_HTTP_PORT", args.http_port)) if port}
    board = os.path.join(args.build, "board", "app", "korvane-board")
    firmware = os.path.join(args.build, "targets", "q47", "src", "main", "korvane")
    for path in (board, firmware):
        if not os.access(path, os.X_OK):
            print(f"idle_cost: {path} is missing; build the target device first")
            return 1
    print(f"-- idle cost of the running device: cores {sorted(os.sched_getaffinity(0))}, "
          f"load average {loadavg()} at the start")
    with Device(board, firmware, env=ports) as device:
        try:
            device.wait_desktop_settled(timeout=120)
            if not wait_for(lambda: "Starting Kuvo" in device.log_text(), 60):
                print("idle_cost: the timer application never started")
                return 1
            time.sleep(SETTLE_S)
            pids = {"firmware": device.control({"cmd": "status"})["firmware"]["pid"], "board": device.process.pid}
            report("start screen", measure(pids, args.seconds), args.seconds, args.threads)

            device.control({"cmd": "key", "key": "ok", "action": "click", "hold_ms": 50})
            if not wait_for(lambda: "Started" in device.log_text(), 30):
                print("idle_cost: Ok did not start the timer")
                return 1
            time.sleep(SETTLE_S)
            report("timer running", measure(pids, args.seconds), args.seconds, args.threads)
        except (OSError, TimeoutError, KeyError, ValueError) as error:
            print(f"idle_cost: {error}\n{device.log_tail()}")
            return 1
    print(f"load average {loadavg()} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
