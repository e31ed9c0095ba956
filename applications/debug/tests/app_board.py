"""What the debug applications' board checks share: a running device with its desktop settled,
an application opened over the TCP command line, keys, encoder and switch on the co-processor
model, and the displays' pictures.

    with AppBoard(board, firmware) as app:
        app.open("BackDisplayTest")
        app.click("ok")
        app.wait_for(lambda: app.oled_rows()[0][0] == 255)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "services", "cli", "tests"))
from device_session import Checks, Device, png_pixels, png_rows, wait_for  # noqa: E402,F401


class AppBoard:
    def __init__(self, board, firmware, env=None):
        """`env`: more variables for board and firmware."""
        self.device = Device(board, firmware, env=env)
        self.cli = None

    def __enter__(self):
        self.device.__enter__()
        try:
            self.cli = self.device.session()
            self._settle_desktop()
        except BaseException:
            self.device.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        try:
            if self.cli is not None:
                self.cli.close()
        finally:
            self.device.__exit__(*exc)

    def _settle_desktop(self):
        """The desktop starts the switch position's application once the board reports the switch,
        replacing what was opened before: wait until it has done so."""
        self.device.wait_desktop_settled()

    def control(self, **request):
        return self.device.control(request)

    def open(self, appid, name, args=None):
        """Opens the application `appid` and waits until the loader has started it (it logs the
        application's `name`); false when it did not."""
        before = self.device.log_text().count(f"Starting {name}")
        reply = self.cli.run_raw(f"loader open {appid}" + (f" {args}" if args else "")).decode(errors="replace")
        started = wait_for(lambda: self.device.log_text().count(f"Starting {name}") > before)
        # The desktop's wipe opens the front display again after the start.
        time.sleep(0.5)
        return started and "Failed" not in reply

    def stopped_count(self):
        """How many times an application has ended so far."""
        return self.device.log_text().count("Application stopped")

    def click(self, key, hold_ms=0, pause=0.25):
        """A press and release; waits a little so that clicks never overtake each other."""
        taken = self.device.click(key, hold_ms)
        time.sleep(hold_ms / 1000 + pause)
        return taken

    def long_click(self, key):
        """A press held past the long-press time."""
        return self.click(key, hold_ms=1000)

    def edit_item(self, focus_steps, value_steps):
        """In a value list: moves the focus `focus_steps` items, edits that item by `value_steps`
        steps and leaves editing."""
        done = True
        if focus_steps:
            done = self.encoder(focus_steps) and done
        done = self.click("ok") and done
        done = self.encoder(value_steps) and done
        return self.click("ok") and done

    def encoder(self, steps, pause=0.25):
        reply = self.control(cmd="encoder", steps=steps)
        time.sleep(pause + 0.05 * abs(steps))
        return reply.get("ok", False)

    def switch(self, position, pause=0.5):
        reply = self.control(cmd="switch", position=position)
        time.sleep(pause)
        return reply.get("ok", False)

    def oled(self):
        return self.control(cmd="oled")

    def oled_rows(self):
        """The back display's grey levels, row by row."""
        return png_rows(self.oled()["png"])

    def oled_main(self):
        """The applications' part of the back display: the status bar keeps the right 12 columns,
        which change with the battery, USB and sound."""
        return [row[:148] for row in self.oled_rows()]

    def front(self, raw=False):
        return self.control(cmd="front", raw=1 if raw else 0)

    def front_pixels(self, raw=False):
        return png_pixels(self.front(raw)["png"])

    def log_text(self):
        return self.device.log_text()
