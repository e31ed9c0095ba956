"""Headless Chromium on the device's web user interface, for the browser scenario and the web UI
benchmark: a browser (Debian's chromium and chromium-driver through python3-selenium) whose console
and network requests can be read back, and a relay that lets the browser reach the device as a peer
on Wi-Fi (source 127.0.0.2), which the access rules treat unlike the device's own loopback address.

    with Browser(width=1280) as browser:
        browser.open(f"http://127.0.0.1:{port}/")
"""
import json
import os
import shutil
import socket
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

WIFI_PEER = "127.0.0.2"
WIDTHS = {"phone": (390, 844), "desktop": (1280, 900)}


class Browser:
    def __init__(self, width=1280, height=900):
        self.size = (width, height)
        self.profile = tempfile.mkdtemp(prefix="korvane_chromium_")
        self.driver = None

    def __enter__(self):
        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                         f"--user-data-dir={self.profile}", f"--window-size={self.size[0]},{self.size[1]}",
                         "--no-first-run", "--disable-extensions", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--disable-default-apps"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
        self.driver = webdriver.Chrome(service=service, options=options)
        self.driver.set_script_timeout(30)
        return self

    def __exit__(self, *exc):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)

    def resize(self, width, height):
        self.driver.set_window_size(width, height)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def find_all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def text(self, selector):
        found = self.find_all(selector)
        return found[0].text if found else None

    def wait(self, condition, timeout=15, step=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if condition():
                    return True
            except Exception:  # noqa: BLE001 - an element that is not there yet
                pass
            time.sleep(step)
        try:
            return bool(condition())
        except Exception:  # noqa: BLE001
            return False

    def console(self):
        """Console entries since the last call: [(level, message)]."""
        return [(e["level"], e["message"]) for e in self.driver.get_log("browser")]

    def requested_urls(self):
        """Every URL the page asked for since the last call (HTTP and WebSocket)."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
            elif message["method"] == "Network.webSocketCreated":
                urls.append(message["params"]["url"])
        return urls

    def canvas_rgba(self, selector):
        """The canvas's pixels as bytes, RGBA, rows from the top."""
        values = self.js("""
            const c = document.querySelector(arguments[0]);
            return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);""", selector)
        return bytes(values)

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # The whole page, not only the window: the layout's height follows the section.
        height = self.js("return document.documentElement.scrollHeight")
        width = self.driver.get_window_size()["width"]
        self.driver.set_window_size(width, max(height + 120, 400))
        time.sleep(0.2)
        self.driver.save_screenshot(path)


class WifiRelay:
    """Listens on 127.0.0.1 and forwards every connection to the device's web server from
    127.0.0.2, so that what the browser sends arrives as from a peer on Wi-Fi."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.stopped = False
        self.thread = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopped = True
        self.listener.close()

    def _accept(self):
        while not self.stopped:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port), timeout=10,
                                                    source_address=(WIFI_PEER, 0))
            except OSError:
                client.close()
                continue
            for a, b in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pump, args=(a, b), daemon=True).start()

    @staticmethod
    def _pump(source, sink):
        source.settimeout(None)
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, sink):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
