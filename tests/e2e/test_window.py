"""The game window's frame is remembered across runs in the settings key file
($XDG_CONFIG_HOME/kavo-dash/settings.ini, group [KavoDashMainWindow]): the first start opens the
window at the size worked out from the screen, centred; a move or resize is written while the
program runs; the next start opens the window where and as big as it was. A maximised window
leaves the remembered frame alone, a frame that is off every monitor opens centred at its size,
and one below the smallest size is not used at all.

Four short runs on one desktop (1280 x 800, openbox), in order, in one test.
"""

import configparser
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCREEN = (1280, 800)
# The view's first size on that screen: 1600 x 1000 scaled to fit 95% of it (the height less
# the title bar allowance).
FIRST_SIZE = [1171, 732]
GROUP = "KavoDashMainWindow"


def maximize(display, window):
    """Asks the window manager to maximise the window, as its title bar's button does: the
    _NET_WM_STATE message of the window manager standard, sent to the root window."""
    harness.send_client_message(display, window, "_NET_WM_STATE",
                                [1,  # add
                                 "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ",
                                 1],  # from an application
                                to_root=True)


def first_that(read, test, timeout=harness.DEFAULT_TIMEOUT):
    """What `read()` gives once `test` holds for it, polled; or its last reading after `timeout`
    seconds, for the assertion to show."""
    deadline = time.monotonic() + timeout
    value = read()
    while not test(value) and time.monotonic() < deadline:
        time.sleep(0.1)
        value = read()
    return value


def centred_across(geometry):
    """Whether the window (x, y, width, height) is centred across the screen, to a few pixels."""
    x, _, width, _ = geometry
    return abs(x + width / 2 - SCREEN[0] / 2) <= 8


class WindowFrameTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop()
        self.addCleanup(self.desktop.close)
        self.ini = self.desktop.path("config", "kavo-dash", "settings.ini")

    def start(self):
        app = self.desktop.start(page="shell")
        window = app.window_id()
        load = app.report("load")
        app.wait_for_line("out", "[game] ready")
        return app, window, load["size"]

    def placed(self, window, test):
        """The window's geometry once `test` holds for it (the window manager has placed it
        there), or as it is after the time-out, for the assertion to show."""
        return first_that(lambda: self.desktop.window_geometry(window), test)

    def centred(self, window):
        """The window's geometry once it is centred across the screen (see assertCentredAcross)."""
        return self.placed(window, centred_across)

    def stop(self, app):
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)

    def remembered(self):
        """The frame in the key file as (x, y, width, height), or None."""
        keys = configparser.ConfigParser()
        keys.read(self.ini)
        if not keys.has_section(GROUP):
            return None
        return tuple(keys.getint(GROUP, k) for k in ("x", "y", "width", "height"))

    def write_frame(self, x, y, width, height):
        with open(self.ini, "w") as f:
            f.write(f"[{GROUP}]\nx={x}\ny={y}\nwidth={width}\nheight={height}\n")

    def wait_remembered(self, test):
        """The remembered frame once `test` holds for it, or as it is after the time-out."""
        return first_that(self.remembered, test)

    def assertCentredAcross(self, geometry):
        self.assertTrue(centred_across(geometry), geometry)

    def test_the_frame_is_remembered_and_checked_at_the_next_start(self):
        # First start: the computed size, centred, and written down as it is.
        app, window, size = self.start()
        self.assertEqual(size, FIRST_SIZE)
        first = self.centred(window)
        self.assertCentredAcross(first)
        _, y, _, height = first
        self.assertLessEqual(abs(y + height / 2 - SCREEN[1] / 2), 40, first)
        menu_bar = first[3] - FIRST_SIZE[1]
        self.assertTrue(0 < menu_bar < 60, first)
        written = self.wait_remembered(lambda frame: frame is not None)
        self.assertIsNotNone(written, "the first frame was not written")
        self.assertEqual(written[2:], (FIRST_SIZE[0], FIRST_SIZE[1] + menu_bar))

        # Moved and resized: written while the program runs (the outer corner is where the
        # window manager put the frame, the size the window's own).
        self.desktop.xdotool("windowsize", window, "1000", "700")
        self.desktop.xdotool("windowmove", window, "100", "60")
        moved = self.wait_remembered(lambda frame: frame == (100, 60, 1000, 700))
        self.assertEqual(moved, (100, 60, 1000, 700))
        placed = self.desktop.window_geometry(window)
        self.stop(app)

        # Second start: the same place and size. Maximised by the window manager, the window's
        # frame is not remembered; the ordinary one stays.
        app, window, size = self.start()
        self.assertEqual(size, [1000, 700 - menu_bar])
        self.assertEqual(self.placed(window, lambda g: g == placed), placed)
        since = app.mark()
        self.desktop.xdotool("windowactivate", "--sync", window)
        maximize(self.desktop.display, int(window))
        app.wait_for("out", lambda t: t.startswith("[game] R size ") and
                     json.loads(t[len("[game] R size "):])[0] == SCREEN[0], since=since,
                     what="the maximised size")
        # The maximised frame must not be written: the program writes a changed frame at its
        # end, also while a write's wait is still running, so after the quit the file holds
        # whatever it would ever have written of the maximised window.
        self.stop(app)
        self.assertEqual(self.remembered(), (100, 60, 1000, 700))

        # A frame left on a monitor that is gone: its size, centred.
        self.write_frame(5000, 40, 1000, 700)
        app, window, size = self.start()
        self.assertEqual(size, [1000, 700 - menu_bar])
        self.assertCentredAcross(self.centred(window))
        self.stop(app)

        # A frame narrower than the smallest window: the computed frame instead.
        self.write_frame(100, 60, 900, 700)
        app, window, size = self.start()
        self.assertEqual(size, FIRST_SIZE)
        self.assertCentredAcross(self.centred(window))
        self.stop(app)


if __name__ == "__main__":
    unittest.main()
