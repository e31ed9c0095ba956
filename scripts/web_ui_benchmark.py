#!/usr/bin/python3
"""The web user interface's size and speed on a device of this checkout's build, in headless
Chromium on loopback (flat mode): the page's files before compression, the time from asking for
the page to a drawn live view, and how far the live view's front display lags behind the device's.

The lag: the page notes the wall-clock time of every front picture it draws; the script changes
the device's front display (a canvas text) N times, and for each change takes the first picture
drawn after the draw request was sent. The request's own handling and the device's drawing count
in, so the figure is an upper bound of the lag. Both clocks are this machine's. The first change
starts the canvas application and is left out.

Usage: scripts/web_ui_benchmark.py [--build build] [--changes 101] [--loads 5]
Targets: page <= 150 KB, first drawn live view <= 1000 ms, lag p99 <= 200 ms (reported, never failing).
"""
import argparse
import json
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "assets", "www", "tests"))
sys.path.insert(0, os.path.join(ROOT, "applications", "services", "web_server", "tests"))
from web_device import WebDevice, wait_for  # noqa: E402
from web_ui_browser import Browser  # noqa: E402

RECORD_DRAWS = """
window.__draws = [];
const canvas = document.querySelector('#front-view');
new MutationObserver(() => window.__draws.push(Date.now())).observe(canvas, { attributes: true, attributeFilter: ['data-frames'] });
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--changes", type=int, default=101)
    parser.add_argument("--loads", type=int, default=5)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    board = os.path.join(build, "board", "app", "korvane-board")
    firmware = os.path.join(build, "targets", "q47", "src", "main", "korvane")
    for path in (board, firmware):
        if not os.access(path, os.X_OK):
            print(f"missing {path}: build it first", file=sys.stderr)
            return 1
    with WebDevice(board, firmware) as device:
        device.wait_desktop_settled()
        base = f"http://127.0.0.1:{device.http_port}"
        size = sum(len(device.request("GET", "/" + name)[2]) for name in ("index.html", "app.js", "app.css"))
        print(f"page: {size} bytes (target <= 150000)")
        device.request("POST", "/api/display/brightness?value=100")
        with Browser() as browser:
            loads = []
            for _ in range(args.loads):
                browser.open("about:blank")
                browser.open(base + "/#device")
                if not browser.wait(lambda: browser.find("#front-view").get_attribute("data-first-frame-ms"), 10):
                    print("the live view never drew:", browser.text("body"), browser.console())
                    return 1
                # From the moment the browser asked for the page, by the page's own clock.
                loads.append(int(browser.find("#front-view").get_attribute("data-first-frame-ms")))
            print(f"first drawn live view: median {statistics.median(loads):.0f} ms, worst {max(loads):.0f} ms"
                  f" over {len(loads)} loads (target <= 1000 ms)")

            browser.js(RECORD_DRAWS)
            lags = []
            for i in range(args.changes):
                element = {"id": "n", "type": "text", "text": f"{i:03d}", "font": "big", "align": "center"}
                body = json.dumps({"application_name": "benchmark", "priority": 60, "elements": [element]})
                sent = time.time() * 1000
                status, _, reply = device.request("POST", "/api/display/draw", body=body)
                if status != 200:
                    print(f"draw {i}: {status} {reply!r}")
                    return 1
                drawn = []

                def seen():
                    drawn[:] = [t for t in browser.js("return window.__draws") if t >= sent]
                    return drawn
                if not wait_for(seen, 5, 0.01):
                    print(f"change {i} never reached the page")
                    return 1
                if i > 0:
                    lags.append(drawn[0] - sent)
                # Apart by more than the stream's frame interval and rate limit, so each change
                # stands alone.
                time.sleep(0.25)
            print(f"live view lag over {len(lags)} changes: median {statistics.median(lags):.0f} ms, "
                  f"p99 {percentile(lags, 99):.0f} ms, worst {max(lags):.0f} ms (target p99 <= 200 ms)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
