"""Keys reach the game first, as in a browser; the menu's shortcuts act only on keys the game
left alone.

Games use Ctrl combinations as controls (Ctrl to crouch or fire while W moves), and on this
desktop those are also the menu's shortcuts. Two runs on the "keys" page (pages/keys/keys.js):
a game that calls preventDefault() on every key, which keeps Ctrl+W, Ctrl+N and Ctrl+Z to itself
while Ctrl+Q and F11 still act at once; and a game that handles no key, where Ctrl+Z and Ctrl+N
reach the page and the menu, and Ctrl+W still closes the window (which quits).
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCREEN = [1280, 800]


def keyboard_session(cls, prevent, extra_env=None):
    desktop = cls.desktop
    app = cls.app = desktop.start(page="keys", query=f"prevent={prevent}" if prevent else "",
                                  extra_env=extra_env)
    cls.window = app.window_id()
    app.report("load")
    app.wait_for_line("out", "[game] ready")
    desktop.xdotool("windowactivate", "--sync", cls.window)
    return app


# Where "Press F11 to leave full screen" shows on the full 1280x800 screen: centred, near the top.
HINT_AREA = (440, 20, 400, 100)
# Long enough to be seen on a loaded machine; the program's own is 3 s.
HINT_SECONDS = 8


def hint_showing(desktop):
    """Whether the hint's plate (a neutral dark grey, unlike the page's navy) with white letters
    is on the screen."""
    x, y, width, height = HINT_AREA
    raw = desktop.grab(x, y, width, height)
    plate = text = 0
    for i in range(0, len(raw), 3):
        r, g, b = raw[i], raw[i + 1], raw[i + 2]
        if max(r, g, b) - min(r, g, b) <= 4 and 20 <= r <= 45:
            plate += 1
        elif min(r, g, b) >= 200:
            text += 1
    return plate > 3000 and text > 50


def press(cls, combo, name):
    """Presses `combo` and waits for the page to report the key `name`; gives the output index
    where the press began."""
    since = cls.app.mark()
    cls.desktop.xdotool("key", combo)
    cls.app.wait_for("out", lambda t: t.startswith('[game] R key {"name":"%s",' % name),
                     since=since)
    return since


class GameThatKeepsItsKeysTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        app = keyboard_session(cls, "all", {"KAVO_TEST_HINT_SECONDS": str(HINT_SECONDS)})
        cls.since = app.mark()
        for combo, name in (("ctrl+w", "ctrl+w"), ("ctrl+z", "ctrl+z"), ("ctrl+n", "ctrl+n"),
                            ("w", "w")):
            press(cls, combo, name)
        # A shortcut acting late (or the key looping back into the page) would show before the
        # page's report of a key pressed after them.
        cls.until = harness.key_round_trip(app, lambda key: cls.desktop.xdotool("key", key), "x",
                                           '{"name":"x","prevented":true}')
        cls.running_after_ctrl_w = app.proc.poll() is None

        # F11 is not the page's to keep: full screen and back. Full screen shows how to leave
        # it for a moment.
        since = app.mark()
        cls.desktop.xdotool("key", "F11")
        app.wait_for("out", "[game] R size " + json.dumps(SCREEN, separators=(",", ":")),
                     since=since)
        cls.hint_shown = harness.wait_until(lambda: hint_showing(cls.desktop), 30,
                                            "the full-screen hint")
        cls.hint_gone = harness.wait_until(lambda: not hint_showing(cls.desktop), 60,
                                           "the full-screen hint to go")
        cls.sizes_with_hint = app.reports("size", since)
        cls.desktop.xdotool("key", "F11")
        app.wait_for("out", lambda t: t.startswith("[game] R size ") and
                     json.loads(t[len("[game] R size "):]) != SCREEN, since=since)
        cls.f11_keys = app.reports("key", since)

        cls.quit_since = app.mark()
        cls.desktop.xdotool("key", "ctrl+q")
        cls.status = app.wait_exit()

    def test_full_screen_shows_how_to_leave_it_for_a_moment(self):
        self.assertTrue(self.hint_shown)
        self.assertTrue(self.hint_gone)
        # The hint went while the window stayed full screen.
        self.assertEqual(self.sizes_with_hint[-1], SCREEN)

    def test_the_page_gets_each_key_once_and_keeps_the_ones_it_handled(self):
        keys = self.app.reports("key", self.since, self.until)
        self.assertEqual(keys, [{"name": n, "prevented": True}
                                for n in ("ctrl+w", "ctrl+z", "ctrl+n", "w")])

    def test_a_game_that_handles_ctrl_w_keeps_playing(self):
        self.assertTrue(self.running_after_ctrl_w)
        self.assertEqual(self.app.reports("cmd", self.since, self.until), [])

    def test_f11_toggles_full_screen_without_the_page_seeing_it(self):
        self.assertEqual(self.f11_keys, [])

    def test_ctrl_q_quits_before_the_page_sees_it(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.app.reports("cmd", self.quit_since), ["flushSave"])
        self.assertEqual(self.app.reports("key", self.quit_since), [])
        self.assertEqual(json.loads(self.desktop.save_text()), {"tag": "keys"})


class GameThatIgnoresKeysTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        app = keyboard_session(cls, None)
        cls.undo_since = press(cls, "ctrl+z", "ctrl+z")
        cls.new_since = press(cls, "ctrl+n", "ctrl+n")
        app.wait_for("out", '[game] R cmd "newGame"', since=cls.new_since)
        # A second "newGame" would come before the report of a key pressed after Ctrl+N.
        cls.new_until = harness.key_round_trip(app, lambda key: cls.desktop.xdotool("key", key),
                                               "x", '{"name":"x","prevented":false}')
        cls.close_since = press(cls, "ctrl+w", "ctrl+w")
        cls.status = app.wait_exit()

    def test_ctrl_z_reaches_the_page(self):
        self.assertEqual(self.app.reports("key", self.undo_since, self.new_since),
                         [{"name": "ctrl+z", "prevented": False}])
        self.assertEqual(self.app.reports("cmd", self.undo_since, self.new_since), [])

    def test_an_unhandled_shortcut_reaches_the_page_and_then_the_menu_once(self):
        self.assertEqual(self.app.reports("key", self.new_since, self.new_until),
                         [{"name": "ctrl+n", "prevented": False}])
        self.assertEqual(self.app.reports("cmd", self.new_since, self.new_until), ["newGame"])

    def test_an_unhandled_ctrl_w_closes_the_window_which_quits(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.app.reports("cmd", self.close_since), ["flushSave"])
        self.assertEqual(json.loads(self.desktop.save_text()), {"tag": "keys"})


if __name__ == "__main__":
    unittest.main()
