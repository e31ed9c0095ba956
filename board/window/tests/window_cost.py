#!/usr/bin/env python3
"""What the board's window costs: the board process's CPU time over a stretch of an animated
front display (60 frames a second from window_load, a stand-in firmware), without and with the
window, and the difference as a share of one core. The window needs a display: a desktop, Xvfb
(xvfb-run -a ...), or SDL_VIDEODRIVER=offscreen for the drawing without a display server.

Usage: window_cost.py <korvane-board> <window_load> [seconds (default 60)]
"""
import os
import subprocess
import sys
import tempfile
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of the process itself (not of the firmware it started)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def measure(board, load, seconds, window):
    with tempfile.TemporaryDirectory() as folder:
        args = [board, "--dir", folder, "--firmware", load, "--window" if window else "--no-window"]
        with open(os.path.join(folder, "board.log"), "wb") as log:
            process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
            try:
                time.sleep(3)  # start-up and the first frames are not the steady cost
                if process.poll() is not None:
                    raise RuntimeError("the board ended: " + open(os.path.join(folder, "board.log")).read())
                start_cpu, start = cpu_seconds(process.pid), time.monotonic()
                time.sleep(seconds)
                cpu, wall = cpu_seconds(process.pid) - start_cpu, time.monotonic() - start
            finally:
                process.terminate()
                process.wait(timeout=30)
        with open(os.path.join(folder, "board.log"), errors="replace") as f:
            opened = [line.strip() for line in f if "window:" in line]
    return cpu / wall, opened


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    board, load = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    headless, _ = measure(board, load, seconds, False)
    shown, lines = measure(board, load, seconds, True)
    for line in lines:
        print(line)
    print(f"board CPU over {seconds:.0f} s of a front display animated at 60 frames/s:")
    print(f"  headless:    {headless * 100:5.2f} % of one core")
    print(f"  with window: {shown * 100:5.2f} % of one core")
    print(f"  the window:  {(shown - headless) * 100:+5.2f} % of one core (target: at most +5 %)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
