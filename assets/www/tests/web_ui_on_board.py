#!/usr/bin/env python3
"""The web user interface in headless Chromium against a running device (board and firmware, flat
mode), the way a person uses it:

- a page opened on a quiet device with Wi-Fi joined shows the network with its signal and channel,
  the brightness in use in automatic mode and the other cards' state at once, titled by the name;
- the page loads with no console error and asks nothing of any other host; its files stay within
  150 KB before compression;
- the live view: the front canvas is the device's frame buffer (GET /api/screen) pixel for pixel and
  lights exactly the LEDs `korvane-ctl front` shows lit, after a change; the back canvas is the OLED;
- the Ok button reaches the running application (the apps menu opens what it points at, seen in
  `korvane-ctl front`);
- the timer from the page alone: its profile edited (a length below the device's limit is refused
  at the field), started, paused, resumed, given five minutes, skipped and stopped, the device's
  snapshot and status lights following, the controls enabled by the timer's state, and the canvas
  card warning that a drawing would end the timer in its rest phase;
- a file uploaded from the page is on the card with the same bytes;
- brightness set from the page reaches the device;
- access mode "key" from a peer on Wi-Fi: the page asks for the key, a wrong key is refused with the
  device's own message, the right one lets the page work, stream included;
- a file downloaded from the page has the card file's bytes;
- the name field keeps to the device's 20 characters and its rule, in the device's words;
- Wi-Fi from the page: a scan lists the radio model's networks strongest first in dBm, a wrong
  password is refused with the device's words, the right one joins and the page shows the network,
  another network is joined straight away (the page leaves the first), then it leaves; Bluetooth
  turned on and off; the account linked from the page with a cloud stand-in on a loopback broker
  answering the PIN request, then unlinked;
- a peer on Wi-Fi while access is disabled is told so, and asked for no key;
- the firmware update, against the download tests' HTTPS server as the update server: a damaged
  bundle uploaded from the page is refused with the device's own words; a check from the page finds
  the server's update (and its message ends with it), whose install from the page restarts the device into the update stage it
  carries; a bundle uploaded from the page (its progress shown) does the same;
- screenshots of every section at phone and desktop width, kept in the output folder.

Usage: web_ui_on_board.py <korvane-board> <korvane> <output folder for screenshots> <fetch_server.py>
       <update_bundle.py> <update_stage>
"""
import json
import os
import re
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "applications", "services", "web_server", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "applications", "system", "updater", "tests"))
from web_device import Checks, WebDevice, png_pixels, point_updater_at, wait_for  # noqa: E402
from update_board import Server, bundle  # noqa: E402
from web_ui_browser import WIDTHS, Browser, WifiRelay  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "applications", "services", "mqtt", "tests"))
from mqtt_broker import Cloud, loopback_broker  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

PAGE_FILES = ("index.html", "app.js", "app.css")
PAGE_LIMIT = 150 * 1000
SECTIONS = ("device", "timer", "display", "files", "settings")
RED = (150, 0, 0)  # the status lights in a work phase
CARD_ID = "5f0c2a44-1b7e-4c1e-9d55-0a6b9e2f7c31"


def front_buffer_rgba(device):
    """The device's front frame buffer (blue, green, red) as RGBA, or None."""
    import base64
    status, _, body = device.request("GET", "/api/screen?display=0")
    if status != 200:
        return None
    frame = base64.b64decode(body.strip())
    out = bytearray()
    for i in range(0, len(frame), 3):
        out += bytes((frame[i + 2], frame[i + 1], frame[i], 255))
    return bytes(out)


def leds_lit(device):
    """Which LEDs of the front matrix `korvane-ctl front` shows lit, row by row."""
    width, height, channels, rows = png_pixels(device.ctl(cmd="front")["png"])
    return [[any(row[x * channels:x * channels + 3]) for x in range(width)] for row in rows]


def canvas_lit(rgba):
    return [[any(rgba[(y * 72 + x) * 4:(y * 72 + x) * 4 + 3]) for x in range(72)] for y in range(16)]


def page_loads(device, browser, base, checks):
    sizes = {}
    for name in PAGE_FILES:
        status, headers, body = device.request("GET", "/" + name)
        checks.expect(status == 200, f"/{name}: {status}")
        sizes[name] = len(body)
    checks.expect(sum(sizes.values()) <= PAGE_LIMIT, f"the page's files take {sizes}, above {PAGE_LIMIT} bytes")
    print(f"page files: {sizes}, {sum(sizes.values())} bytes in all")

    browser.requested_urls()
    browser.open(base + "/")
    checks.expect(browser.wait(lambda: browser.text("#stream-state") == "Live", 15), "the stream never went live")
    drawn = browser.wait(lambda: int(browser.find("#front-view").get_attribute("data-frames") or 0) > 0, 15)
    checks.expect(drawn, "the live view never drew a front frame")
    checks.expect(browser.wait(lambda: browser.text("#firmware-version"), 10), "no firmware version shown")
    time.sleep(1)
    errors = [entry for entry in browser.console() if entry[0] == "SEVERE"]
    checks.expect(not errors, f"console errors: {errors}")
    origin = base.replace("http://", "")
    foreign = [url for url in browser.requested_urls()
               if not re.match(rf"(https?|wss?)://{re.escape(origin)}/", url)
               # The browser's own pages (its start page) and inline data are not requests.
               and not url.startswith(("data:", "blob:", "chrome:", "chrome-untrusted:", "about:"))]
    checks.expect(not foreign, f"requests outside the device: {foreign}")


NETWORKS = [{"ssid": "Cafe", "security": "open", "rssi": -60, "channel": 1},
            {"ssid": "Home", "security": "wpa2", "passphrase": "secret123", "rssi": -40, "channel": 6}]


def first_load(device, base, checks):
    """A page opened on a quiet device shows what holds at once: Wi-Fi joined before it opened, the
    brightness in use in automatic mode, and the device's name as its title."""
    device.ctl(cmd="wifi_networks", networks=NETWORKS)
    status, _, body = device.request("POST", "/api/wifi/connect", body=json.dumps(
        {"ssid": "Home", "password": "secret123", "security": "WPA2", "ip_config": {"ip_method": "dhcp"}}), timeout=90)
    checks.expect(status == 200, f"join: {status} {body!r}")
    # The radio reports its signal and channel on its own, as when the association is lost and
    # comes back; the device has them only from then on.
    device.ctl(cmd="wifi_event", event="lost")
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1].get("state") == "reconnecting", 15), "never lost")
    device.ctl(cmd="wifi_event", event="back")
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1].get("state") == "connected", 30), "never back")
    device.request("POST", "/api/display/brightness?value=auto")
    time.sleep(1.5)
    with Browser(*WIDTHS["phone"]) as browser:
        browser.open(base + "/#device")
        checks.expect(browser.wait(lambda: re.fullmatch(r"connected to Home \(-40 dBm, channel 6\), \d+\.\d+\.\d+\.\d+",
                                                        browser.text("#wifi")), 5),
                      f"Wi-Fi on opening: {browser.text('#wifi')!r}")
        checks.expect(browser.wait(lambda: re.fullmatch(r"automatic, now \d+ %", browser.text("#brightness-state")), 5),
                      f"brightness on opening: {browser.text('#brightness-state')!r}")
        for selector in ("#ble", "#volume-state", "#update-state"):
            checks.expect(browser.wait(lambda: browser.text(selector), 5), f"{selector} empty on opening")
        checks.expect(browser.text("#timer-summary") == "Not running", f"timer: {browser.text('#timer-summary')!r}")
        name = device.json("/api/name")[1]["name"]
        checks.expect(browser.wait(lambda: browser.driver.title == name, 5), f"title {browser.driver.title!r}, name {name!r}")


def live_view(device, browser, checks):
    browser.open(browser.driver.current_url.split("#")[0] + "#device")
    # Full brightness, so that the LED picture leaves out no faint pixel the frame buffer holds.
    device.request("POST", "/api/display/brightness?value=100")
    # A change: a text of the canvas application.
    element = {"id": "t", "type": "text", "text": "Web 42", "font": "big", "color": "#20C0FFFF", "align": "center"}
    status, _, body = device.request("POST", "/api/display/draw", body=json.dumps(
        {"application_name": "scenario", "priority": 60, "elements": [element]}))
    checks.expect(status == 200, f"draw: {status} {body!r}")

    def cyan(rgba):
        return sum(1 for i in range(0, len(rgba), 4) if rgba[i + 2] > rgba[i] + 64 and rgba[i + 1] > rgba[i] + 32)

    # The canvas application starts behind the desktop's wipe: the text is there once the buffer
    # shows it and holds still.
    def text_still():
        first = front_buffer_rgba(device)
        time.sleep(0.5)
        return first is not None and cyan(first) > 20 and front_buffer_rgba(device) == first
    checks.expect(wait_for(text_still, 20, 0.1), "the device never showed the text")

    def canvas_is_buffer():
        # Read in that order: a buffer that changes in between shows as a mismatch, and the next
        # round looks again.
        canvas = browser.canvas_rgba("#front-view")
        return canvas == front_buffer_rgba(device)
    checks.expect(wait_for(canvas_is_buffer, 15, 0.1), "the front canvas never equalled the device's frame buffer")
    checks.expect(cyan(browser.canvas_rgba("#front-view")) > 20, "the front canvas shows nothing of the text")
    checks.expect(wait_for(lambda: leds_lit(device) == canvas_lit(browser.canvas_rgba("#front-view")), 15, 0.2),
                  "the front canvas does not light what the LED matrix lights")

    def back_is_oled():
        width, height, channels, rows = png_pixels(device.ctl(cmd="oled")["png"])
        oled = [row[x * channels] >> 4 for row in rows for x in range(width)]
        canvas = browser.canvas_rgba("#back-view")
        return [canvas[i] // 17 for i in range(0, len(canvas), 4)] == oled
    checks.expect(wait_for(back_is_oled, 15, 0.2), "the back canvas never equalled the OLED's picture")
    device.request("DELETE", "/api/display/draw")


def pixels(device, browser, checks):
    """Pixels painted on the page (with the keyboard) show on the device's front display."""
    browser.find("#nav-display").click()
    browser.wait(lambda: browser.find_all("#canvas-pixels"), 10)
    browser.js("document.querySelector('#canvas-pixels').focus()")
    # A short orange line from the top left corner.
    for _ in range(4):
        ActionChains(browser.driver).send_keys(Keys.SPACE).send_keys(Keys.ARROW_RIGHT).perform()
    browser.find("#canvas-send-pixels").click()

    def line_shown():
        buffer = front_buffer_rgba(device)
        return buffer is not None and all(buffer[x * 4:x * 4 + 3] == bytes((0xFF, 0x80, 0x00)) for x in range(4)) \
            and buffer[4 * 4:4 * 4 + 3] == bytes(3)
    checks.expect(wait_for(line_shown, 20, 0.2), "the painted pixels are not on the front display")
    checks.expect(os.path.exists(device.card_file("user_assets/web_ui/pixels.png")), "the pixels' picture is not on the card")
    device.request("DELETE", "/api/display/draw")


def ok_key(device, browser, checks):
    device.ctl(cmd="switch", position="apps")
    checks.expect(wait_for(lambda: re.search(r"\[Loader\].*Starting AppsMenu$", device.log_text(), re.M), 30),
                  "the apps menu never started")

    def settled():
        """The LEDs once two pictures 0.4 s apart agree (the menu's opening has ended)."""
        previous = leds_lit(device)
        for _ in range(50):
            time.sleep(0.4)
            current = leds_lit(device)
            if current == previous:
                return current
            previous = current
        return previous
    title = settled()
    browser.find("#nav-device").click()
    browser.wait(lambda: browser.find_all("#key-ok"), 10)
    browser.find("#key-ok").click()
    # Ok on the menu's title card opens its list.
    checks.expect(wait_for(lambda: leds_lit(device) != title, 15), "Ok from the page did not open the menu's list")


def timer(device, browser, checks):
    """The timer run from the page alone: its profile edited within the device's limits, then
    started, paused, resumed, given five minutes, skipped and stopped, with the device following."""
    profile = {"sort_order": 0, "title": "Web run", "id": CARD_ID,
               "timer_settings": {"type": "INTERVAL", "interval_work_ms": 1500000, "interval_rest_ms": 300000,
                                  "interval_work_cycles_count": 4, "is_autostart_enabled": True},
               "kuvo_bar_settings": {"theme": "kuvo", "show_work_phase_only": False, "trigger_smart_home": False},
               "profile_timestamp_ms": int(time.time() * 1000) - 60000}
    status, _, body = device.request("PUT", "/api/kuvo/profiles/kuvo", body=json.dumps(profile))
    checks.expect(status == 200, f"profile: {status} {body!r}")
    browser.find("#nav-timer").click()
    checks.expect(browser.wait(lambda: browser.find("#timer-title").get_attribute("value") == "Web run", 15),
                  "the timer section never showed the profile")

    def stored():
        return device.json("/api/kuvo/profiles/kuvo")[1].get("timer_settings", {})

    def type_into(selector, text):
        field = browser.find(selector)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        field.send_keys(text)
    # Below the device's limit the field says so and nothing goes out.
    type_into("#timer-work", "4")
    checks.expect(browser.wait(lambda: browser.text("#timer-work-problem") == "Work: 5 to 480 minutes", 5),
                  f"4 minutes of work: {browser.text('#timer-profile')!r}")
    checks.expect(not browser.find("#timer-save").is_enabled(), "a profile the device drops can be saved")
    type_into("#timer-work", "30")
    type_into("#timer-cycles", "2")
    browser.find("#timer-save").click()
    checks.expect(browser.wait(lambda: browser.text("#timer-profile .ok") == "Profile saved on the device", 15),
                  f"save: {browser.text('#timer-profile')!r}")
    checks.expect(stored().get("interval_work_ms") == 1800000 and stored().get("interval_work_cycles_count") == 2,
                  f"the device's profile: {stored()}")

    def snapshot():
        status, _, body = device.request("GET", "/api/kuvo/snapshot")
        return json.loads(body).get("snapshot", {}) if status == 200 else {}

    def enabled():
        return {b.get_attribute("id") for b in browser.find_all("#timer-phase button") if b.is_enabled()}
    checks.expect(browser.wait(lambda: enabled() == {"timer-start"}, 10), f"idle controls: {enabled()}")
    browser.find("#timer-start").click()
    checks.expect(wait_for(lambda: snapshot().get("type") == "INTERVAL" and not snapshot().get("is_paused"), 15),
                  f"the device's timer does not run: {snapshot()}")
    checks.expect(snapshot().get("card_id") == CARD_ID, f"the device runs another card: {snapshot()}")

    def lights():
        state = device.control({"cmd": "status_lights"})
        return (state.get("red"), state.get("green"), state.get("blue"))
    checks.expect(wait_for(lambda: lights() == RED, 20), f"the status lights of a running work phase: {lights()}")
    checks.expect(browser.wait(lambda: re.match(r"Work 1 of 2, (30:00|29:\d\d) left$", browser.text("#timer-state")), 15),
                  f"the page's phase: {browser.text('#timer-state')!r}")
    checks.expect(browser.wait(lambda: enabled() == {"timer-pause", "timer-skip", "timer-minus", "timer-plus", "timer-stop"}, 10),
                  f"running controls: {enabled()}")
    browser.find("#timer-pause").click()
    checks.expect(wait_for(lambda: snapshot().get("is_paused") is True, 15), f"pause: {snapshot()}")
    checks.expect(wait_for(lambda: lights() == (0, 0, 0), 20), f"the lights while paused: {lights()}")
    checks.expect(browser.wait(lambda: browser.text("#timer-state").endswith("(paused)"), 15),
                  f"the page after pause: {browser.text('#timer-state')!r}")
    checks.expect(browser.wait(lambda: enabled() == {"timer-resume", "timer-skip", "timer-stop"}, 10),
                  f"paused controls: {enabled()}")
    browser.find("#timer-resume").click()
    checks.expect(wait_for(lambda: snapshot().get("is_paused") is False, 15), f"resume: {snapshot()}")
    browser.wait(lambda: browser.find("#timer-plus").is_enabled(), 10)
    browser.find("#timer-plus").click()
    # 29:5x left goes up to the next multiple of five minutes.
    checks.expect(wait_for(lambda: snapshot().get("current_interval_time_left_ms") == 1800000, 15), f"+5 min: {snapshot()}")
    checks.expect(browser.wait(lambda: re.match(r"Work 1 of 2, (30:00|29:\d\d) left$", browser.text("#timer-state")), 15),
                  f"the page after +5 min: {browser.text('#timer-state')!r}")
    browser.find("#timer-skip").click()
    checks.expect(wait_for(lambda: snapshot().get("current_interval") == 1, 15), f"skip: {snapshot()}")
    checks.expect(wait_for(lambda: lights() not in (RED, (0, 0, 0)), 20), f"the lights of the rest phase: {lights()}")
    checks.expect(browser.wait(lambda: browser.text("#timer-state").startswith("Rest 1 of 2"), 15),
                  f"the page after skip: {browser.text('#timer-state')!r}")
    # Drawing now would end the timer: the canvas card says so before anything is drawn.
    browser.find("#nav-display").click()
    checks.expect(browser.wait(lambda: "rest phase" in browser.text("#canvas-timer-warning"), 10),
                  f"no warning before drawing: {browser.text('#canvas') !r}")
    browser.find("#nav-timer").click()
    browser.wait(lambda: browser.find("#timer-stop").is_enabled(), 10)
    browser.find("#timer-stop").click()
    checks.expect(wait_for(lambda: snapshot().get("type") == "NOT_STARTED", 15), f"stop: {snapshot()}")
    checks.expect(wait_for(lambda: lights() == (0, 0, 0), 20), f"the lights after stop: {lights()}")
    checks.expect(browser.wait(lambda: browser.text("#timer-state") == "Not running" and enabled() == {"timer-start"}, 15),
                  f"the page after stop: {browser.text('#timer-state')!r} {enabled()}")


def file_upload(device, browser, checks):
    browser.find("#nav-files").click()
    browser.wait(lambda: browser.text("#files-path") == "/ext", 10)
    data = os.urandom(300 * 1024) + b"end of the web upload\n"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "web_upload.bin")
        with open(path, "wb") as f:
            f.write(data)
        browser.find("#files-upload").send_keys(path)

        def on_card():
            try:
                with open(device.card_file("web_upload.bin"), "rb") as f:
                    return f.read() == data
            except OSError:
                return False
        checks.expect(wait_for(on_card, 60, 0.2), "the uploaded file is not on the card with the same bytes")
        checks.expect(browser.wait(lambda: browser.find_all('tr[data-name="web_upload.bin"]'), 15),
                      "the uploaded file is not in the page's list")


def file_download(device, browser, checks):
    """Downloads the file that file_upload put on the card."""
    with open(device.card_file("web_upload.bin"), "rb") as f:
        data = f.read()
    with tempfile.TemporaryDirectory() as folder:
        browser.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
        browser.find('tr[data-name="web_upload.bin"] td.actions button').click()
        target = os.path.join(folder, "web_upload.bin")

        def downloaded():
            try:
                with open(target, "rb") as f:
                    return f.read() == data
            except OSError:
                return False
        checks.expect(wait_for(downloaded, 30, 0.2), f"the download differs or is missing: {os.listdir(folder)}")


def button(browser, card, text):
    return browser.driver.find_element(By.XPATH, f"//section[@id='{card}']//button[normalize-space()='{text}']")


def name_limit(device, browser, checks):
    """The name field keeps to the device's limit and rule, in the device's words."""
    browser.find("#nav-settings").click()
    checks.expect(browser.wait(lambda: browser.find_all("#name-input"), 15), "no name field")
    field = browser.find("#name-input")
    before = device.json("/api/name")[1]["name"]
    for typed, kept, problem in (("A" * 25, "A" * 20, None), ("Café", "Café", "Name contains disallowed character"),
                                 ("   ", "   ", "Name consists of only spaces")):
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(Keys.DELETE)
        field.send_keys(typed)
        checks.expect(field.get_attribute("value") == kept, f"typed {typed!r}, the field holds {field.get_attribute('value')!r}")
        checks.expect(browser.text("#name-problem") == problem, f"{typed!r}: {browser.text('#name-problem')!r}")
        checks.expect(browser.find("#name-save").is_enabled() == (problem is None), f"{typed!r}: save enabled wrongly")
    checks.expect(device.json("/api/name")[1]["name"] == before, "a refused name reached the device")


def radios(device, browser, checks, cloud):
    # The radio model still lists first_load's networks; a scan needs the device off its network.
    device.request("POST", "/api/wifi/disconnect", timeout=60)
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1] == {"state": "disconnected"}, 30),
                  "the device did not leave the network before the scan")
    browser.find("#nav-settings").click()
    checks.expect(browser.wait(lambda: browser.find_all("#settings-wifi form"), 15), "no Wi-Fi section")
    button(browser, "settings-wifi", "Scan").click()
    # Listed by the radio at -60 then -40 dBm: the stronger first, with sign and unit.
    checks.expect(browser.wait(lambda: [li.text for li in browser.find_all("#settings-wifi .networks li")]
                               == ["Home WPA2, -40 dBm", "Cafe Open, -60 dBm"], 20),
                  f"the scan: {browser.text('#settings-wifi')!r}")
    button(browser, "settings-wifi", "Home").click()
    password = browser.find("#settings-wifi input[type=password]")
    for typed, outcome in (("wrong-one", ".error"), ("secret123", ".ok")):
        # Through the keyboard, as a person does: the page hears each change.
        password.send_keys(Keys.CONTROL, "a")
        password.send_keys(Keys.DELETE)
        password.send_keys(typed)
        browser.find("#settings-wifi button[type=submit]").click()
        want = "Authentication failed" if outcome == ".error" else "Joined Home"
        checks.expect(browser.wait(lambda: browser.text(f"#settings-wifi {outcome}") == want, 60),
                      f"join with {typed}: {browser.text('#settings-wifi')!r}")
    checks.expect(browser.wait(lambda: "Home" in browser.text("#settings-wifi dl"), 15),
                  f"the joined network: {browser.text('#settings-wifi dl')!r}")
    # Another network straight away: the page leaves the joined one first.
    checks.expect(browser.wait(lambda: browser.text("#wifi-switch-hint") == "Joining another network leaves Home first.", 10),
                  f"no hint: {browser.text('#settings-wifi')!r}")
    button(browser, "settings-wifi", "Cafe").click()
    browser.find("#settings-wifi button[type=submit]").click()
    checks.expect(browser.wait(lambda: browser.text("#settings-wifi .ok") == "Joined Cafe", 60),
                  f"switching: {browser.text('#settings-wifi')!r}")
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1].get("ssid") == "Cafe", 30),
                  f"the device after switching: {device.json('/api/wifi/status')}")

    for text, status in (("Turn on", "enabled"), ("Turn off", "disabled")):
        button(browser, "settings-ble", text).click()
        checks.expect(browser.wait(lambda: browser.text("#settings-ble p:not(.ok)") == f"Status: {status}", 30),
                      f"Bluetooth {text}: {browser.text('#settings-ble')!r}")
        checks.expect(wait_for(lambda: device.json("/api/ble/status")[1].get("status") == status, 30),
                      f"the device's Bluetooth after {text}: {device.json('/api/ble/status')}")
    account(device, browser, checks, cloud)

    button(browser, "settings-wifi", "Disconnect").click()
    checks.expect(browser.wait(lambda: browser.text("#settings-wifi .ok") == "Left the network", 30),
                  f"leaving: {browser.text('#settings-wifi')!r}")
    checks.expect(wait_for(lambda: device.json("/api/wifi/status")[1] == {"state": "disconnected"}, 30),
                  "the device did not leave the network")


def account(device, browser, checks, cloud):
    """Linked from the page with the cloud stand-in answering the PIN request, then unlinked."""
    broker, serial, stand_in = cloud
    up, down = f"devices/{serial}/up/v1/", f"devices/{serial}/down/v1/"
    url = f"mqtt://127.0.0.1:{broker.ports['plain']}"
    # The cloud chosen on the page: a custom broker, this scenario's.
    Select(browser.find("#account-profile")).select_by_value("custom")
    browser.find("#account-url").send_keys(url)
    browser.find("#account-profile-save").click()
    checks.expect(wait_for(lambda: device.json("/api/account/profile")[1] == {"profile": "custom", "custom_url": url}, 15),
                  f"the cloud from the page: {device.json('/api/account/profile')}")
    checks.expect(wait_for(lambda: device.json("/api/account/status")[1] == {"status": "connected"}, 60),
                  f"connected to the stand-in: {device.json('/api/account/status')}")
    # Read anew, as a person who comes back to the page sees it.
    browser.driver.refresh()
    checks.expect(browser.wait(lambda: browser.find("#account-link").is_enabled(), 15),
                  f"no link offered: {browser.text('#settings-account')!r}")
    asked = len(stand_in.received(up + "link/request"))
    browser.find("#account-link").click()
    checks.expect(wait_for(lambda: len(stand_in.received(up + "link/request")) > asked, 10), "the PIN was not asked for")
    stand_in.publish(down + "link/otp", json.dumps({"code": "4321", "expires_at": 1893456000}))
    checks.expect(browser.wait(lambda: "PIN 4321, valid until" in browser.text("#account-pin"), 10),
                  f"the PIN: {browser.text('#settings-account')!r}")
    stand_in.publish(down + "link/token", json.dumps({"session_id": "s-1", "token": "t-1", "email": "me@example.org",
                                                      "user_id": "u1"}))
    checks.expect(wait_for(lambda: device.json("/api/account/info")[1].get("linked") is True, 20), "never linked")
    # Read anew, as a person who comes back to the page sees it.
    browser.driver.refresh()
    checks.expect(browser.wait(lambda: browser.text("#account-linked") == "yes, me@example.org", 15),
                  f"linked: {browser.text('#settings-account')!r}")
    browser.find("#account-unlink").click()
    browser.driver.switch_to.alert.accept()
    checks.expect(wait_for(lambda: device.json("/api/account/info")[1] == {"linked": False}, 20), "not unlinked")
    checks.expect(browser.wait(lambda: browser.text("#account-linked") == "no", 15),
                  f"unlinked: {browser.text('#settings-account')!r}")


def brightness(device, browser, checks):
    device.request("POST", "/api/display/brightness?value=auto")
    browser.find("#nav-display").click()
    checks.expect(browser.wait(lambda: browser.find("#brightness-auto").is_selected(), 15),
                  "the page does not show automatic brightness")
    browser.find("#brightness-auto").click()
    checks.expect(wait_for(lambda: device.request("GET", "/api/display/brightness")[2] != b'{"value":"auto"}\n', 10),
                  "turning automatic off did not reach the device")
    level = browser.find("#brightness-level")
    level.send_keys(Keys.HOME)
    for _ in range(30):
        level.send_keys(Keys.ARROW_RIGHT)

    def device_level():
        return device.request("GET", "/api/display/brightness")[2]
    checks.expect(wait_for(lambda: device_level() == b'{"value":"30"}\n', 15),
                  f"brightness from the page: {device_level()!r}")


def stage_runs(device):
    return device.log_text().count("Installed, cleaning up")


def after_stage(device, browser, checks, what, runs, text):
    """The device went through its update stage once more, which installed `text`, and is back."""
    checks.expect(wait_for(lambda: stage_runs(device) > runs, 120), f"{what}: the update stage did not run")
    device.wait_http()
    try:
        with open(device.card_file("web_update/note.txt"), "rb") as f:
            installed = f.read()
    except OSError:
        installed = None
    checks.expect(installed == text, f"{what}: the stage installed {installed!r}")
    checks.expect(browser.wait(lambda: browser.text("#stream-state") == "Live", 30),
                  f"{what}: the page's stream did not come back")


def firmware_update(device, browser, base, checks, server, tool, stage):
    """Last: each install restarts the device."""
    device.ctl(cmd="usb", state="plug")
    with device.session() as cli:
        cli.run("sysctl debug 1")
    # The firmware installs its own bundle at start.
    server.trust(device)
    browser.open(f"{base}/#settings")
    checks.expect(browser.wait(lambda: browser.find_all("#update-check-now"), 15), "no update section")

    with tempfile.TemporaryDirectory() as folder:
        damaged = os.path.join(folder, "damaged.tgz")
        bundle(tool, damaged, {"archive_fault": "corrupted"})
        browser.find("#update-bundle").send_keys(damaged)
        checks.expect(browser.wait(lambda: "Update bundle unpack failed: " in browser.text("#settings-update .error"), 30),
                      f"a damaged bundle: {browser.text('#settings-update')!r}")

        recipe = {"stage": stage, "firmware": "none"}
        digest = bundle(tool, os.path.join(server.files, "bundle.tgz"),
                        dict(recipe, resources={"web_update/note.txt": "from the server"}))
        with open(os.path.join(server.files, "directory.json"), "w") as f:
            json.dump({"channels": [{"id": "release", "versions": [{
                "version": "9.9", "changelog": "Notes", "files": [{
                    "target": "q47", "type": "update_tgz", "url": server.url("/files/bundle.tgz"),
                    "sha256": digest}]}]}]}, f)
        browser.find("#update-check-now").click()
        checks.expect(browser.wait(lambda: browser.text("#update-check") == "Version 9.9 is available", 60),
                      f"the check: {browser.text('#settings-update')!r}")
        checks.expect("Checking" not in browser.text("#settings-update"),
                      f"the check's message outlived it: {browser.text('#settings-update')!r}")
        runs = stage_runs(device)
        browser.find("#update-install-found").click()
        checks.expect(browser.wait(lambda: browser.find_all("#update-install"), 15), "the install shows no progress")
        after_stage(device, browser, checks, "install from the page", runs, b"from the server")

        with device.session() as cli:
            cli.run("sysctl debug 1")
        browser.open(f"{base}/#settings")
        checks.expect(browser.wait(lambda: browser.find_all("#update-bundle"), 15), "no update section after the restart")
        good = os.path.join(folder, "good.tgz")
        bundle(tool, good, dict(recipe, resources={"web_update/note.txt": "uploaded"}))
        # Slow enough for the page's progress to be seen while the upload goes.
        browser.driver.execute_cdp_cmd("Network.enable", {})
        browser.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1,
            "uploadThroughput": max(64 * 1024, os.path.getsize(good) // 3)})
        browser.find("#update-bundle").send_keys(good)
        checks.expect(browser.wait(lambda: browser.find_all("#update-progress"), 15), "the upload shows no progress")
        checks.expect(browser.wait(lambda: "Update accepted. System will reboot." in browser.text("#settings-update .ok"),
                                   60), f"a good bundle: {browser.text('#settings-update')!r}")
        after_stage(device, browser, checks, "upload from the page", runs + 1, b"uploaded")


def screenshots(browser, base, out_dir, checks):
    for width_name, (width, height) in WIDTHS.items():
        for section in SECTIONS:
            browser.resize(width, height)
            browser.open(f"{base}/#{section}")
            browser.wait(lambda: browser.find_all(f"#section-{section}"), 10)
            time.sleep(1.0)
            browser.screenshot(os.path.join(out_dir, f"{section}_{width_name}.png"))
            overflow = browser.js("return document.documentElement.scrollWidth > window.innerWidth + 1")
            checks.expect(not overflow, f"{section} at {width_name} width scrolls sideways")


# Controls of each section that must be reachable with Tab alone.
TAB_STOPS = {
    "device": {"key-down", "key-up", "key-back", "key-ok", "key-start"},
    "timer": {"timer-start", "timer-slot", "timer-title", "timer-work", "timer-save"},
    "display": {"brightness-auto", "brightness-level", "volume-level", "canvas-text", "canvas-send-text",
                "canvas-pixels", "canvas-send-pixels", "canvas-clear"},
    "files": {"files-upload"},
    "settings": {"name-input", "name-save", "zone-select", "account-profile", "access-key"},
}


def keyboard_reach(browser, base, checks):
    for section, wanted in TAB_STOPS.items():
        browser.open(f"{base}/#{section}")
        browser.wait(lambda: browser.find_all(f"#section-{section}"), 10)
        time.sleep(0.5)
        browser.js("document.querySelector('#nav-device').focus()")
        seen = set()
        for _ in range(120):
            ActionChains(browser.driver).send_keys(Keys.TAB).perform()
            seen.add(browser.js("return document.activeElement.id"))
            if wanted <= seen:
                break
        checks.expect(wanted <= seen, f"{section}: not reached with Tab: {sorted(wanted - seen)}")


def access_disabled(device, checks):
    """A peer on Wi-Fi while access is disabled: told so and where to change it, asked for no key."""
    with WifiRelay(device.http_port) as relay, Browser() as browser:
        browser.open(f"http://127.0.0.1:{relay.port}/")
        checks.expect(browser.wait(lambda: "access from the network is disabled" in browser.text("#access-disabled"), 15),
                      f"disabled access: {browser.text('body')!r}")
        checks.expect(not browser.find_all("#key-input"), "the page asks for a key that does not exist")


def access_key(device, checks):
    status, _, body = device.request("POST", "/api/access?mode=key&key=4711")
    checks.expect(status == 200, f"key mode: {status} {body!r}")
    try:
        with WifiRelay(device.http_port) as relay, Browser() as browser:
            browser.open(f"http://127.0.0.1:{relay.port}/")
            checks.expect(browser.wait(lambda: browser.find("#key-input").is_displayed(), 15),
                          "the page did not ask for the key")
            browser.find("#key-input").send_keys("1234")
            browser.find("#key-submit").click()
            checks.expect(browser.wait(lambda: "Forbidden" in browser.text("#key-refused"), 15),
                          f"a wrong key was not refused with the device's message: {browser.text('.dialog')!r}")
            browser.find("#key-input").send_keys("4711")
            browser.find("#key-submit").click()
            checks.expect(browser.wait(lambda: not browser.find_all(".dialog"), 15), "the right key was not taken")
            checks.expect(browser.wait(lambda: browser.text("#stream-state") == "Live", 15),
                          "the stream did not go live with the key")
            checks.expect(browser.wait(lambda: browser.text("#firmware-version"), 15), "the page does not work with the key")
            stored = browser.js("return localStorage.getItem('device-access-key')")
            checks.expect(stored == "4711", f"the key kept in the browser: {stored!r}")
            # Once kept, the key goes along without asking again.
            browser.open(f"http://127.0.0.1:{relay.port}/#settings")
            checks.expect(browser.wait(lambda: browser.text("#stream-state") == "Live", 15), "no stream after a reload")
            checks.expect(not browser.find_all(".dialog"), "the page asked again after a reload")
    finally:
        device.request("POST", "/api/access?mode=disabled")


def main():
    board, firmware, out_dir, server_script, tool, stage = sys.argv[1:7]
    checks = Checks()
    server = Server(server_script)
    device = WebDevice(board, firmware)
    point_updater_at(device, server.url("/files/directory.json"))
    stand_in = None
    try:
        with loopback_broker("web_ui_") as broker, device:
            device.wait_desktop_settled()
            serial = device.json("/api/status/device")[1]["serial_number"]
            stand_in = Cloud(broker.ports["cloud"], [f"devices/{serial}/up/v1/#"])
            base = f"http://127.0.0.1:{device.http_port}"
            first_load(device, base, checks)
            with Browser(*WIDTHS["desktop"]) as browser:
                page_loads(device, browser, base, checks)
                for part in (live_view, pixels, ok_key, timer, file_upload, file_download, brightness, name_limit):
                    part(device, browser, checks)
                try:
                    radios(device, browser, checks, (broker, serial, stand_in))
                except Exception as e:  # noqa: BLE001 - reported with the checks and the device's log
                    checks.expect(False, f"radios stopped: {e!r}")
                keyboard_reach(browser, base, checks)
                screenshots(browser, base, out_dir, checks)
            access_disabled(device, checks)
            access_key(device, checks)
            with Browser(*WIDTHS["desktop"]) as browser:
                firmware_update(device, browser, base, checks, server, tool, stage)
    finally:
        server.close()
        if stand_in is not None:
            stand_in.close()
    return checks.report("web_ui_on_board", device)


if __name__ == "__main__":
    sys.exit(main())
