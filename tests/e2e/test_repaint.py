"""No stale area is left over a still page where a menu or an alert closed.

On an X server without a compositing manager (Xvfb with openbox, which has none), what a closing
window uncovered must be drawn again by the program below it. The "still" page is one flat colour
that never changes, so it sends no new frame of its own; a screenshot of the view after the game's
menu (F10, Escape) and then an alert (a GTK message dialog of another program, placed over the
game and closed) must show only the page's colour. Both with WebKit's accelerated compositing
forced on and with it off, whichever the program chooses by default.

A canvas game's picture shows whichever way the program draws it on a software renderer (Xvfb's
llvmpipe), where it starts without compositing: the "canvas" page drawn on its own 2D context
turns compositing on once, after its first frames; handed to a worker that draws on it
(transferControlToOffscreen), it stays on the CPU path, where WebKit shows a worker's picture
every time (with compositing on, only some of the time).
"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PAGE = bytes((0xE8, 0xC5, 0x47))
WAIT = 10  # seconds for the screen to show what is expected; a missing redraw never comes
AREA = (600, 450)  # the top-left part of the window, where the menu and the alert open


def page_pixels(desktop, x, y, width, height):
    """How many pixels of a screen rectangle show the page's colour."""
    raw = desktop.grab(x, y, width, height)
    return sum(1 for i in range(0, len(raw), 3) if raw[i:i + 3] == PAGE)

# A GTK alert of another program, over the top-left corner of the screen, until it is killed.
ALERT = """
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
alert = Gtk.MessageDialog(message_type=Gtk.MessageType.INFO, buttons=Gtk.ButtonsType.OK,
                          text="An alert over the game")
alert.set_position(Gtk.WindowPosition.NONE)
alert.move(120, 150)
alert.connect("map-event", lambda *a: print("shown", flush=True))
alert.show_all()
Gtk.main()
"""


class RepaintTest(harness.DesktopTest):
    MODES = {"accelerated": {"WEBKIT_FORCE_COMPOSITING_MODE": "1"},
             "unaccelerated": {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}}

    @classmethod
    def play(cls):
        cls.shots = {}
        for mode, env in cls.MODES.items():
            cls.shots[mode] = cls.run_mode(env)

    @classmethod
    def run_mode(cls, env):
        desktop = cls.desktop
        app = desktop.start(page="still", extra_env=env)
        app.wait_for_line("out", "[game] ready")
        window = app.window_id()
        desktop.xdotool("windowactivate", "--sync", window)
        x, y, _, _ = desktop.window_geometry(window)

        def view(until):
            """The page's pixels in the area once `until` holds for them, or after WAIT s."""
            deadline = time.monotonic() + WAIT
            while True:
                count = page_pixels(desktop, x, y, *AREA)
                if until(count) or time.monotonic() > deadline:
                    return count
                time.sleep(0.2)

        everywhere = AREA[0] * AREA[1] * 0.9
        before = view(lambda n: n > everywhere)
        shots = {"before": before}
        covered = lambda n: n < before - 1000  # noqa: E731
        uncovered = lambda n: n == before  # noqa: E731
        desktop.xdotool("key", "F10")
        shots["menu open"] = view(covered)
        desktop.xdotool("key", "Escape")
        shots["menu closed"] = view(uncovered)

        alert = subprocess.Popen(["/usr/bin/python3", "-c", ALERT], env=desktop.base_env(),
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        try:
            alert.stdout.readline()
            shots["alert open"] = view(covered)
        finally:
            harness._kill_group(alert)
            alert.wait(10)
            alert.stdout.close()
        shots["alert closed"] = view(uncovered)
        app.kill()
        desktop.apps.remove(app)
        return shots

    def test_the_page_shows_again_where_a_menu_or_an_alert_was(self):
        for mode, shots in self.shots.items():
            for moment in ("menu", "alert"):
                with self.subTest(mode=mode, moment=moment):
                    # Something covered part of the page while it was open, and all of that
                    # part shows the page again once it closed.
                    self.assertLess(shots[moment + " open"], shots["before"] - 1000)
                    self.assertEqual(shots[moment + " closed"], shots["before"])


CANVAS = bytes((0x2E, 0xCC, 0x71))  # pages/canvas: the colour the canvas is filled with
CANVAS_SIZE = (400, 300)  # at the top left of the page (pages/canvas)
SWITCH = "the page draws on a canvas: compositing on"


class CanvasPictureTest(harness.DesktopTest):
    # ?draw= of the page: how many times the program turns compositing on.
    DRAWS = {"2d": 1, "worker-2d": 0}

    @classmethod
    def play(cls):
        cls.runs = {}
        for draw, switches in cls.DRAWS.items():
            desktop = cls.desktop
            app = desktop.start(page="canvas", query="draw=" + draw, debug=True)
            app.wait_for_line("out", "[game] ready")
            if switches:
                app.wait_for("out", lambda t: t.endswith(SWITCH), what="the switch to compositing")
            window = app.window_id()
            x, y, _, _ = desktop.window_geometry(window)
            # The menu bar is above the view: the canvas lies inside a somewhat larger area.
            area = (CANVAS_SIZE[0] + 100, CANVAS_SIZE[1] + 100)
            whole = CANVAS_SIZE[0] * CANVAS_SIZE[1]
            deadline = time.monotonic() + WAIT
            while True:
                raw = desktop.grab(x, y, *area)
                shown = sum(1 for i in range(0, len(raw), 3) if raw[i:i + 3] == CANVAS)
                if shown >= whole * 0.99 or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            # A request to switch that the page's first frames made comes before the page's
            # report of its frames since.
            app.wait_for("out", "[game] R frames drawn", what="the page's frames since ready")
            cls.runs[draw] = {"lines": app.texts("out"), "shown": shown, "whole": whole}
            app.kill()
            desktop.apps.remove(app)

    def test_a_canvas_picture_shows_with_compositing_turned_on_only_for_the_page_s_own_canvas(self):
        for draw, run in self.runs.items():
            with self.subTest(draw=draw):
                renderer = [t for t in run["lines"] if "GL renderer: " in t]
                self.assertEqual(len(renderer), 1)
                self.assertIn("compositing from the first canvas", renderer[0])
                switches = [t for t in run["lines"] if t.endswith(SWITCH)]
                self.assertEqual(len(switches), self.DRAWS[draw])
                # All of the canvas, give or take an edge line of the window's inside.
                self.assertGreaterEqual(run["shown"], run["whole"] * 0.99)
                self.assertEqual(
                    [t for t in run["lines"] if t.startswith("[game] R canvas")], [])


if __name__ == "__main__":
    unittest.main()
