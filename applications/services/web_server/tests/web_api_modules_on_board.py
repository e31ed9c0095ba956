#!/usr/bin/env python3
"""The HTTP API's display, brightness, timer, smart-home and audio modules on a running device
(board and firmware, a fresh card), with http.client and curl from the loopback address, the
board's pictures of both displays, its status lights and the amplifier's capture:

- a draw while an application refuses to stop ("Power On" waiting for its owner) gives 503 within
  6 s and the next request is served;
- drawing: every row of the reply table in its order and the edge cases, a text on the front
  display and a stock image on the back against their goldens, an uploaded animation that loops, a
  countdown that counts, the canvas started only for something visible, priorities, and the delete
  by owner and by another name;
- brightness: automatic, a manual value the displays and lights follow, refusals;
- smart home against the co-processor's Matter side;
- audio: the volume and its sound at that level, silence, an uploaded sound played and faded out,
  refusals;
- the timer: both profile slots against their files, a newer profile that survives a reset,
  refusals, and a running snapshot that starts the timer.

The drawing application's files (a picture, an animation, sounds) arrive through the assets route.

Usage: web_api_modules_on_board.py <korvane-board> <korvane>
Goldens: KORVANE_UPDATE_GOLDEN=1 writes them anew from this run's pictures.
"""
import json
import os
import re
import shutil
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_device import Checks, WebDevice, png_pixels, wait_for  # noqa: E402
from device_session import faded_in, tone  # noqa: E402 (on the path web_device gave)

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
APP = "weather"
USER_ASSETS = f"ext/user_assets/{APP}"
# The back display's right edge holds the status bar, whose icons follow the battery and the radios.
BACK_COMPARED_COLUMNS = 144
OK = b'{"result":"OK"}\n'
RED = (150, 0, 0)  # the status lights in a work phase
TIMER_DATA = "ext/apps_data/kuvo_timer"
CARD_ID = "5f0c2a44-1b7e-4c1e-9d55-0a6b9e2f7c31"


def upload(api, name, data):
    """A file of the drawing application, through the assets route."""
    api.expect("POST", f"/api/assets/upload?application_name={APP}&file={name}", data, 200, OK, f"upload {name}")


def card_bytes(device, path):
    with open(device.card(path), "rb") as f:
        return f.read()


def error(text):
    return ('{"error":"%s"}\n' % text).encode()


class Api:
    def __init__(self, device, checks):
        self.device = device
        self.checks = checks

    def call(self, method, path, body=None):
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        status, headers, data = self.device.request(method, path, body=body)
        return status, data

    def expect(self, method, path, body, want_status, want_body, what=None):
        status, data = self.call(method, path, body)
        self.checks.expect((status, data) == (want_status, want_body),
                           f"{what or method + ' ' + path}: {status} {data!r}, expected {want_status} {want_body!r}")
        return status, data

    def draw(self, elements, priority=None, application=APP):
        body = {"application_name": application, "elements": elements}
        if priority is not None:
            body["priority"] = priority
        return self.call("POST", "/api/display/draw", body)


def log_count(device, pattern):
    return len(re.findall(pattern, device.log_text()))


def picture(device, kind):
    width, height, channels, rows = png_pixels(device.ctl(cmd=kind)["png"])
    return [tuple(tuple(row[x * channels:(x + 1) * channels]) for x in range(width)) for row in rows]


def lit(rows):
    return sum(1 for row in rows for pixel in row if any(pixel))


def settled_picture(device, kind, quiet=1.0, timeout=20):
    """The display's picture once it has not changed for `quiet` seconds (transitions over)."""
    deadline = time.monotonic() + timeout
    last, since = picture(device, kind), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.2)
        now = picture(device, kind)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return now
    return last


def golden(name, rows, checks, columns=None):
    path = os.path.join(GOLDEN, name)
    clip = (lambda rs: [row[:columns] for row in rs]) if columns else (lambda rs: rs)
    if os.environ.get("KORVANE_UPDATE_GOLDEN") == "1" or not os.path.exists(path):
        os.makedirs(GOLDEN, exist_ok=True)
        shutil.copy(golden.source, path)
        print(f"wrote golden {path}")
    width, height, channels, want_rows = png_pixels(path)
    want = [tuple(tuple(row[x * channels:(x + 1) * channels]) for x in range(width)) for row in want_rows]
    checks.expect(clip(rows) == clip(want), f"{name}: the picture differs from its golden")


def capture_picture(device, kind, name, checks, columns=None):
    rows = settled_picture(device, kind)
    golden.source = device.ctl(cmd=kind)["png"]
    golden(name, rows, checks, columns)
    return rows


def loader_running(device):
    """The application the loader runs, by its log: the last one started and not stopped since."""
    running = None
    for line in re.sub(r"\x1b\[[0-9;]*[A-Za-z]", "", device.log_text()).splitlines():
        started = re.search(r"\[Loader\] Starting (.+?)\s*$", line)
        if started:
            running = started.group(1)
        elif re.search(r"\[Loader\] Application stopped", line):
            running = None
    return running or ""


def wait_started(device, name, before, timeout=30):
    return wait_for(lambda: log_count(device, rf"Starting {name}\b") > before, timeout)


# ---- A canvas kept from starting ------------------------------------------------------------


def refused_start(device, api, checks):
    """Fresh card: "Power On" takes the exit signal but waits for its owner; the canvas never
    comes, and the server answers 503 rather than waiting for good."""
    text = [{"id": "t", "type": "text", "text": "Hi", "font": "medium"}]
    checks.expect(wait_for(lambda: log_count(device, r"Starting Power On") > 0, 30), "Power On did not start")
    # The server may listen before the desktop has published itself.
    status, data, took = 503, error("Service Unavailable"), 0
    deadline = time.monotonic() + 30
    while (status, data) == (503, error("Service Unavailable")) and time.monotonic() < deadline:
        start = time.monotonic()
        status, data = api.draw(text)
        took = time.monotonic() - start
        time.sleep(0.2)
    checks.expect((status, data) == (503, error("Failed to load canvas app")), f"draw during Power On: {status} {data!r}")
    checks.expect(took < 6, f"the refused start took {took:.1f} s")
    start = time.monotonic()
    answer = api.call("GET", "/api/display/brightness")
    checks.expect(answer == (200, b'{"value":"auto"}\n') and time.monotonic() - start < 2,
                  f"the next request was not served at once: {answer}")
    checks.expect(log_count(device, r"Starting Canvas") == 0, "the canvas started while Power On runs")
    # The owner confirms: Power On ends, and the desktop starts the canvas it was asked for, which
    # shows nothing until it is cleared.
    canvas_before = log_count(device, r"Starting Canvas")

    def confirmed():
        api.call("POST", "/api/input?key=ok")
        return wait_started(device, "Canvas", canvas_before, timeout=3)
    checks.expect(wait_for(confirmed, 30, 0), "the canvas did not start after Power On")
    kuvo_before = log_count(device, r"Starting Kuvo")
    api.expect("DELETE", "/api/display/draw", None, 200, OK, "DELETE without a name")
    checks.expect(wait_started(device, "Kuvo", kuvo_before), "the switch's application did not follow the canvas")
    time.sleep(1.5)


# ---- Drawing --------------------------------------------------------------------------------


def reply_table(device, api, checks):
    """The reply table's rows in the order the checks run, each with its text."""
    text = {"id": "t", "type": "text", "text": "Hi", "font": "medium"}
    rows = [
        ({"elements": [text]}, 400, "Missing application_name"),
        ({"application_name": 7, "elements": [text]}, 400, "Missing application_name"),
        ({"application_name": APP, "priority": 0.5, "elements": []}, 400, "Priority must be >= 1"),
        ({"application_name": APP, "priority": 0, "elements": [text]}, 400, "Priority must be >= 1"),
        ({"application_name": APP, "priority": 101, "elements": [text]}, 400, "Priority must be <= 100"),
        ('{"application_name":"weather","priority":1e300,"elements":[]}', 400, "Priority must be <= 100"),
        ({"application_name": APP}, 400, "Missing or invalid elements array"),
        ({"application_name": APP, "elements": {"id": "t"}}, 400, "Missing or invalid elements array"),
        ({"application_name": APP, "elements": "[]"}, 400, "Missing or invalid elements array"),
        ({"application_name": APP, "elements": [dict(text, x=40000)]}, 400, "Bad Request"),
        ({"application_name": APP, "elements": []}, 400, "Elements array is empty"),
        ("not json", 400, "Missing application_name"),
    ]
    for body, status, message in rows:
        api.expect("POST", "/api/display/draw", body, status, error(message), f"draw {str(body)[:60]}")

    # Element rules, one bad member each.
    def el(**members):
        return dict(text, **members)
    bad = [
        el(timeout=10, display_until="1"), el(timeout=10, display_until="-5"), el(align="middle"),
        el(display="side"), el(font="huge"), el(display_until="12abc"), el(display_until="abc"),
        el(color="#12zzzzzz"), el(x=40000), el(timeout=4294967296), el(width=4294967296),
        el(scroll_rate=-1), {"id": "i", "type": "image", "stock_path": "start_11x11.image"},
        {"id": "i", "type": "image", "stock_path": "images/a/start_11x11.image", "path": "a.image"},
        {"id": "i", "type": "image"}, {"id": "i", "type": "image", "path": "../other/a.image"},
        {"id": "i", "type": "image", "path": "/ext/a.image"}, {"id": "v", "type": "video"},
    ]
    before = log_count(device, r"Starting Canvas")
    for element in bad:
        api.expect("POST", "/api/display/draw", {"application_name": APP, "elements": [element]}, 400,
                   error("Bad Request"), f"element {element}")
    # Nothing visible: no canvas, and the running application stays.
    past = str(api.device.clock_ms() // 1000 - 3600)
    api.expect("POST", "/api/display/draw", {"application_name": APP, "elements": [el(display_until=past)]}, 400,
               error("Nothing to display"), "only past elements")
    # Below the running application's priority (the timer application: 10).
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 5, "elements": [text]}, 409,
               error("Not drawn due to low priority"), "priority 5 over the timer application")
    time.sleep(1)
    checks.expect(log_count(device, r"Starting Canvas") == before, "a refused draw started the canvas")
    checks.expect(loader_running(device) == "Kuvo", f"the running application changed: {loader_running(device)}")


def goldens_and_priorities(device, api, checks):
    # A fixed brightness: the front picture is the light the matrix gives.
    api.expect("POST", "/api/display/brightness?value=100", None, 200, OK)
    before = log_count(device, r"Starting Canvas")
    status, data = api.draw([
        {"id": "hello", "type": "text", "text": "Hello", "font": "medium", "x": 2, "y": 4},
        # A direction outside its table is time_left; a display_until of zero is no limit.
        {"id": "start", "type": "image", "stock_path": "images/a/start_11x11.image", "display": "back",
         "x": 20, "y": 30, "timeout": 10, "display_until": "0"},
    ], priority=100.9)
    checks.expect((status, data) == (200, OK), f"the golden draw: {status} {data!r}")
    checks.expect(wait_started(device, "Canvas", before), "the canvas did not start for a visible element")
    front = capture_picture(device, "front", "draw_front_text.png", checks)
    checks.expect(lit(front) > 20, "the text is not on the front display")
    back = capture_picture(device, "oled", "draw_back_image.png", checks, BACK_COMPARED_COLUMNS)
    checks.expect(lit([row[:BACK_COMPARED_COLUMNS] for row in back]) > 20, "the image is not on the back display")

    # The canvas refuses an element that changes the type of a known one.
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 100, "elements": [
        {"id": "hello", "type": "countdown", "timestamp": "0", "direction": "sideways", "show_hours": "always"}]},
        400, error("Bad Request"), "a text turned into a countdown")
    # The canvas now runs at 100: the same priority draws, a lower one does not.
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 99, "elements": [
        {"id": "hello", "type": "text", "text": "Low", "font": "small"}]}, 409, error("Not drawn due to low priority"),
        "priority 99 over the canvas's 100")
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 100, "elements": [
        {"id": "hello", "type": "text", "text": "Hello", "font": "medium", "x": 2, "y": 4}]}, 200, OK,
        "the same priority")


def brightness(device, api, checks):
    """While the canvas shows its text, so the front picture stands still."""
    def outputs():
        oled = device.ctl(cmd="oled")
        lights = device.control({"cmd": "status_lights"})
        level = max(max(pixel) for row in picture(device, "front") for pixel in row)
        return oled.get("contrast"), lights.get("brightness"), level

    checks.expect(wait_for(lambda: api.call("GET", "/api/display/brightness") == (200, b'{"value":"100"}\n'), 10),
                  f"GET brightness at 100: {api.call('GET', '/api/display/brightness')}")
    checks.expect(wait_for(lambda: outputs()[:2] == (71, 90), 15), f"brightness 100: {outputs()}")
    full = outputs()[2]
    api.expect("POST", "/api/display/brightness?value=40", None, 200, OK)
    # The control applies it on its own thread: the answer does not wait for it.
    checks.expect(wait_for(lambda: api.call("GET", "/api/display/brightness") == (200, b'{"value":"40"}\n'), 10),
                  f"GET brightness after 40: {api.call('GET', '/api/display/brightness')}")
    checks.expect(wait_for(lambda: outputs()[:2] == (13, 40) and outputs()[2] < full, 15),
                  f"brightness 40: {outputs()} (the front's brightest level was {full} at 100)")
    for query in ("value=101", "value=5x", "value=", "value=%205", "value=%2B5", "value=autox", ""):
        api.expect("POST", "/api/display/brightness?" + query, None, 400, error("Bad Request"), f"brightness {query}")
    api.expect("GET", "/api/display/brightness", None, 200, b'{"value":"40"}\n', "brightness after refusals")
    api.expect("POST", "/api/display/brightness?value=auto", None, 200, OK)
    checks.expect(wait_for(lambda: api.call("GET", "/api/display/brightness") == (200, b'{"value":"auto"}\n'), 10),
                  f"GET brightness after auto: {api.call('GET', '/api/display/brightness')}")
    # The board's light (100 lux) gives level 3: contrast 9, lights 30.
    checks.expect(wait_for(lambda: outputs()[:2] == (9, 30), 15), f"automatic brightness: {outputs()}")
    api.expect("POST", "/api/display/brightness?value=100", None, 200, OK)
    api.expect("PUT", "/api/display/brightness", None, 405, error("Method Not Allowed"))


def golden_rows(name):
    width, height, channels, rows = png_pixels(os.path.join(GOLDEN, name))
    return [tuple(tuple(row[x * channels:(x + 1) * channels]) for x in range(width)) for row in rows]


def animation_and_countdown(device, api, checks):
    upload(api, "wave.anim", card_bytes(device, "ext/apps_assets/shared/animations/wave_invitation_72x16.anim"))
    upload(api, "pics/logo.image", card_bytes(device, "ext/apps_assets/shared/images/start_11x11.image"))

    def changes_after(seconds, span=2.0):
        """Distinct lit front pictures in `span` seconds, from `seconds` after now."""
        time.sleep(seconds)
        seen, deadline = set(), time.monotonic() + span
        while time.monotonic() < deadline:
            rows = picture(device, "front")
            if lit(rows):
                seen.add(tuple(rows))
            time.sleep(0.05)
        return len(seen)

    # A finished animation is not started again by an update of its element: each run has its own.
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 100, "elements": [
        {"id": "hello", "type": "text", "text": "", "font": "medium", "display_until": "1"},
        {"id": "once", "type": "animation", "path": "wave.anim"}]}, 200, OK, "a wave, once")
    once = changes_after(2.5)  # one sweep lasts 1.2 s and ends dark
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 100, "elements": [
        {"id": "once", "type": "animation", "path": "wave.anim", "display_until": "1"},
        {"id": "wave", "type": "animation", "path": "wave.anim", "loop": True}]}, 200, OK, "the wave looping")
    looped = changes_after(2.5)
    checks.expect(once == 0 and looped > 3, f"the uploaded animation: {once} pictures after one sweep, "
                                            f"{looped} while looping")

    soon = api.device.clock_ms() // 1000 + 3600
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 100, "elements": [
        {"id": "wave", "type": "animation", "path": "wave.anim", "display_until": "1"},
        # A direction outside its table counts the time left.
        {"id": "count", "type": "countdown", "timestamp": str(soon), "direction": "sideways", "show_hours": "always",
         "x": 4, "y": 4}]}, 200, OK, "a countdown")
    first = settled_picture(device, "front", quiet=0.3)
    checks.expect(wait_for(lambda: picture(device, "front") != first and lit(picture(device, "front")) > 10, 5),
                  "the countdown does not count")

    # An uploaded picture: the stock one's file under the application's folder, 40 pixels to the
    # right of where the golden has it.
    api.expect("POST", "/api/display/draw", {"application_name": APP, "priority": 100, "elements": [
        {"id": "logo", "type": "image", "path": "pics/logo.image", "display": "back", "x": 60, "y": 30}]}, 200, OK,
        "an uploaded image")
    back, want = settled_picture(device, "oled"), golden_rows("draw_back_image.png")
    shown = [row[56:80] for row in back[25:50]]
    checks.expect(lit(shown) > 20 and shown == [row[16:40] for row in want[25:50]],
                  "the uploaded image is not the stock one's picture")


def delete(device, api, checks):
    stopped = log_count(device, r"Application stopped")
    api.expect("DELETE", "/api/display/draw?application_name=other", None, 200, OK, "DELETE by another name")
    api.expect("DELETE", "/api/display/draw?application_name=" + "x" * 64, None, 200, OK, "DELETE by a long name")
    time.sleep(1)
    checks.expect(log_count(device, r"Application stopped") == stopped, "another name ended the canvas")
    checks.expect(lit(picture(device, "front")) > 10 and loader_running(device) == "Canvas",
                  f"another name changed the canvas: {loader_running(device)}")
    kuvo_before = log_count(device, r"Starting Kuvo")
    api.expect("DELETE", f"/api/display/draw?application_name={APP}", None, 200, OK, "DELETE by the owner")
    checks.expect(wait_for(lambda: log_count(device, r"Application stopped") > stopped, 10), "the canvas did not end")
    checks.expect(wait_started(device, "Kuvo", kuvo_before), "the switch's application did not come back")
    api.expect("DELETE", f"/api/display/draw?application_name={APP}", None, 200, OK, "DELETE with no canvas")


# ---- Smart home -----------------------------------------------------------------------------


def smart_home(device, api, checks):
    """Against the board's co-processor, whose Matter side plays the smart-home controller."""
    def model():
        return device.ctl(cmd="matter_status")

    def switch_is(state):
        return api.call("GET", "/api/smart_home/switch") == (200, b'{"state":%s}' % (b"true" if state else b"false"))

    # The switch is known once the co-processor has reported it after its start.
    checks.expect(wait_for(lambda: api.call("GET", "/api/smart_home/switch")[0] == 200, 30),
                  "the switch never became known")
    for state in (True, False):
        api.expect("POST", "/api/smart_home/switch", {"state": state}, 200, OK)
        checks.expect(wait_for(lambda: model().get("switch") == ("on" if state else "off"), 10),
                      f"state {state}: the co-processor's switch is {model().get('switch')}")
        checks.expect(wait_for(lambda: switch_is(state), 10),
                      f"state {state}: GET answers {api.call('GET', '/api/smart_home/switch')}, the co-processor {model()}")
    api.expect("POST", "/api/smart_home/switch", {}, 400, error("Bad Request"))
    api.expect("POST", "/api/smart_home/switch", {"state": "on"}, 400, error("Bad Request"))
    api.expect("POST", "/api/smart_home/switch", "not json", 400, error("Bad Request"))
    # A startup name outside the table is "off".
    for name, want in (("toggle", "toggle"), ("x", "off"), ("last", "last")):
        api.expect("POST", "/api/smart_home/switch", {"startup": name}, 200, OK)
        checks.expect(wait_for(lambda: model().get("startup_mode") == want, 10),
                      f"startup {name}: the co-processor's mode is {model().get('startup_mode')}")
    api.expect("GET", "/api/smart_home/pairing", None, 200,
               b'{"fabric_count":0,"latest_pairing_status":{"value":"never_started"}}')
    status, data = api.call("POST", "/api/smart_home/pairing")
    codes = json.loads(data) if status == 200 else {}
    checks.expect(status == 200 and codes.get("qr_code") == model().get("qr_code")
                  and codes.get("manual_code") == model().get("manual_code"),
                  f"pairing: {status} {data!r} against the co-processor's codes")
    api.expect("DELETE", "/api/smart_home/pairing", None, 200, OK)
    api.expect("PUT", "/api/smart_home/pairing", None, 405, error("Method Not Allowed"))
    api.expect("GET", "/api/smart_home/switch/x", None, 400, error("Bad Request"))


# ---- Audio ----------------------------------------------------------------------------------


def read_snd(path):
    with open(path, "rb") as f:
        data = f.read()
    return struct.unpack(f"<{len(data) // 2}h", data)


def matches(heard, want, what, checks, count=2048):
    """The first `count` samples as expected (within rounding), and the whole sound heard."""
    head = list(heard[:count])
    close = len(head) == min(count, len(want)) and all(abs(a - b) <= 1 for a, b in zip(head, want))
    checks.expect(close and len(heard) >= len(want), f"{what}: heard {len(heard)} samples starting {head[40:50]}, "
                                                     f"expected {len(want)} starting {want[40:50]}")


def audio(device, api, checks):
    # The switch's application, back after the canvas, may still be sounding its start.
    checks.expect(device.amplifier_quiet(), f"the amplifier never fell silent: {device.ctl(cmd='amplifier')}")
    api.expect("GET", "/api/audio/volume", None, 200, b'{"volume":100}\n')
    volume_change = read_snd(device.card("ext/apps_assets/shared/sounds/volume_change.snd"))
    heard = device.heard(lambda: api.expect("POST", "/api/audio/volume?volume=30", None, 200, OK))
    matches(heard, faded_in(volume_change, 0.3), "the volume-change sound at 30", checks)
    api.expect("GET", "/api/audio/volume", None, 200, b'{"volume":30}\n')
    heard = device.heard(lambda: api.expect("POST", "/api/audio/volume?volume=0&silent=1", None, 200, OK))
    checks.expect(len(heard) == 0, f"a silent change played {len(heard)} samples")
    api.expect("GET", "/api/audio/volume", None, 200, b'{"volume":0}\n')
    for query in ("volume=50&silent=yes", "volume=50&silent=", "volume=101", "volume=5x", "volume=%2B5", "volume=",
                  "", "silent=1", "volume=12345"):
        api.expect("POST", "/api/audio/volume?" + query, None, 400, error("Bad Request"), f"volume {query}")
    api.expect("GET", "/api/audio/volume", None, 200, b'{"volume":0}\n', "the volume after refusals")
    api.expect("POST", "/api/audio/volume?volume=100&silent=0", None, 200, OK)

    upload(api, "beep.snd", tone(0.4))
    upload(api, "long.snd", tone(5.0, frequency=440))
    upload(api, "empty.snd", b"")
    beep = read_snd(device.card(os.path.join(USER_ASSETS, "beep.snd")))
    heard = device.heard(lambda: api.expect("POST", f"/api/audio/play?application_name={APP}&path=beep.snd",
                                            None, 200, OK))
    matches(heard, faded_in(beep, 1.0), "the uploaded sound", checks)
    for query in (f"application_name={APP}&path=../{APP}/beep.snd", f"application_name=..&path={APP}/beep.snd",
                  f"application_name={APP}&path=/beep.snd", f"application_name={APP}&path=missing.snd",
                  f"application_name={APP}&path=empty.snd", f"application_name={APP}", "path=beep.snd",
                  f"application_name={APP}&path=" + "b" * 32):
        heard = device.heard(lambda: api.expect("POST", "/api/audio/play?" + query, None, 400,
                                                error("Bad Request"), f"play {query}"))
        checks.expect(len(heard) == 0, f"play {query} played {len(heard)} samples")

    def play_and_stop():
        api.expect("POST", f"/api/audio/play?application_name={APP}&path=long.snd", None, 200, OK)
        time.sleep(0.5)
        api.expect("DELETE", "/api/audio/play", None, 200, OK)
    heard = device.heard(play_and_stop)
    ends = max((i for i, sample in enumerate(heard) if sample != 0), default=0)
    tail = heard[max(0, ends - 100):ends + 1]
    checks.expect(0 < ends < 44100 * 3 and max(abs(s) for s in tail) < 6000,
                  f"the stopped sound: {ends} samples heard, the last ones up to {max(map(abs, tail), default=0)}")
    api.expect("DELETE", "/api/audio/play", None, 200, OK, "DELETE with nothing playing")
    api.expect("GET", "/api/audio/play", None, 405, error("Method Not Allowed"))


# ---- The timer ------------------------------------------------------------------------------


def stored_profile(device, slot):
    """The profile of a slot's file in its HTTP form."""
    with open(device.card(os.path.join(TIMER_DATA, f"settings_{slot}.json"))) as f:
        values = json.load(f)["values"]["profile"]
    app = values["app_config"]
    return {"sort_order": values["metadata"]["sort_order"], "title": values["metadata"]["title"],
            "id": values["metadata"]["id"], "timer_settings": json.loads(values["timer_config"]),
            "kuvo_bar_settings": {"theme": app["theme_name"], "show_work_phase_only": app["is_show_work_only_enabled"],
                                  "trigger_smart_home": app["is_smart_home_enabled"]},
            "profile_timestamp_ms": int(values["timestamp_ms"])}


def timer(device, api, checks):
    for slot in ("kuvo", "custom"):
        status, data = api.call("GET", f"/api/kuvo/profiles/{slot}")
        checks.expect(status == 200 and json.loads(data) == stored_profile(device, slot),
                      f"GET profile {slot}: {status} {data!r} vs {stored_profile(device, slot)}")
    profile = {"sort_order": 3, "title": "Desk work", "id": CARD_ID,
               "timer_settings": {"type": "INTERVAL", "interval_work_ms": 1500000, "interval_rest_ms": 300000,
                                  "interval_work_cycles_count": 4, "is_autostart_enabled": True},
               "kuvo_bar_settings": {"theme": "kuvo", "show_work_phase_only": False, "trigger_smart_home": True},
               "profile_timestamp_ms": api.device.clock_ms() - 1000}
    api.expect("PUT", "/api/kuvo/profiles/custom", profile, 200, OK)
    status, data = api.call("GET", "/api/kuvo/profiles/custom")
    checks.expect(status == 200 and json.loads(data) == profile, f"the new profile read back: {data!r}")
    # Refusals change nothing; an older valid profile is the service's to ignore.
    invalid = dict(profile, timer_settings=dict(profile["timer_settings"], interval_work_cycles_count=36),
                   profile_timestamp_ms=profile["profile_timestamp_ms"] + 1)
    api.expect("PUT", "/api/kuvo/profiles/custom", "{", 400, error("Failed to parse profile"))
    api.expect("PUT", "/api/kuvo/profiles/custom", invalid, 400, error("Failed to parse profile"), "36 cycles")
    api.expect("PUT", "/api/kuvo/profiles/custom", dict(profile, id="not-a-card"), 400, error("Failed to parse profile"))
    api.expect("PUT", "/api/kuvo/profiles/custom", dict(profile, title="Old", profile_timestamp_ms=5), 200, OK,
               "an older profile")
    for path in ("/api/kuvo/profiles/", "/api/kuvo/profiles", "/api/kuvo/profiles/other", "/api/kuvo/profiles/kuvo/x"):
        api.expect("GET", path, None, 400, error("Invalid profile slot name"))
    out = device.curl("-X", "DELETE", "URL/api/kuvo/profiles/").decode(errors="replace")
    checks.expect(out.startswith("HTTP/1.1 405") and "\r\nAllow: GET, PUT\r\n" in out
                  and out.endswith('{"error":"Method Not Allowed"}\n'), f"DELETE profiles: {out!r}")
    status, data = api.call("GET", "/api/kuvo/profiles/custom")
    checks.expect(json.loads(data) == profile, f"the profile after refusals: {data!r}")
    device.reset()
    # The web server may answer before the timer service is back: its routes say 503 until then.
    checks.expect(wait_for(lambda: api.call("GET", "/api/kuvo/profiles/custom")[0] != 503, 30),
                  "the timer service did not come back after the reset")
    status, data = api.call("GET", "/api/kuvo/profiles/custom")
    checks.expect(status == 200 and json.loads(data) == profile, f"the profile after a reset: {data!r}")

    snapshot = {"snapshot": {"type": "INTERVAL", "card_id": CARD_ID, "is_paused": False, "current_interval": 0,
                             "current_interval_time_total_ms": 1500000, "current_interval_time_left_ms": 1400000,
                             "interval_settings": profile["timer_settings"],
                             "kuvo_bar_settings": profile["kuvo_bar_settings"]},
                "snapshot_timestamp_ms": api.device.clock_ms()}
    bad = dict(snapshot, snapshot=dict(snapshot["snapshot"], current_interval=69))
    api.expect("PUT", "/api/kuvo/snapshot", "[]", 400, error("Failed to parse snapshot"))
    api.expect("PUT", "/api/kuvo/snapshot", bad, 400, error("Failed to parse snapshot"), "index 69")
    api.expect("PUT", "/api/kuvo/snapshot", snapshot, 200, OK)

    def lights():
        state = device.control({"cmd": "status_lights"})
        return (state.get("red"), state.get("green"), state.get("blue"))
    checks.expect(wait_for(lambda: lights() == RED, 20), f"the status lights of a running work phase: {lights()}")
    status, data = api.call("GET", "/api/kuvo/snapshot/anything")
    checks.expect(status == 200 and json.loads(data) == snapshot, f"GET snapshot: {data!r}")


def main():
    board, firmware = sys.argv[1:3]
    checks = Checks()
    device = WebDevice(board, firmware, fresh_card=True)
    with device:
        api = Api(device, checks)
        # Smart home comes last: the switch it turns starts and stops the timer, whose sounds and
        # lights the audio and timer parts would otherwise meet.
        for part in (refused_start, reply_table, goldens_and_priorities, brightness, animation_and_countdown, delete,
                     audio, timer, smart_home):
            try:
                part(device, api, checks)
            except Exception as failure:  # one part's surprise must not hide the others' results
                checks.expect(False, f"{part.__name__}: {type(failure).__name__}: {failure}")
        checks.expect("[CRASH]" not in device.log_text(), "the firmware crashed")
    return checks.report("web_api_modules_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
