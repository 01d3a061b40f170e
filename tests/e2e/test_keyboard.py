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
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCREEN = [1280, 800]


def keyboard_session(cls, prevent):
    desktop = cls.desktop
    app = cls.app = desktop.start(page="keys", query=f"prevent={prevent}" if prevent else "")
    cls.window = app.window_id()
    app.report("load")
    app.wait_for_line("out", "[game] ready")
    desktop.xdotool("windowactivate", "--sync", cls.window)
    return app


def press(cls, combo, name):
    """Presses `combo` and waits for the page to report the key `name`; gives the output index
    where the press began."""
    since = cls.app.mark()
    cls.desktop.xdotool("key", combo)
    cls.app.wait_for("out", lambda t: t.startswith('[game] R key {"name":"%s",' % name),
                     since=since, timeout=20)
    return since


class GameThatKeepsItsKeysTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        app = keyboard_session(cls, "all")
        cls.since = app.mark()
        for combo, name in (("ctrl+w", "ctrl+w"), ("ctrl+z", "ctrl+z"), ("ctrl+n", "ctrl+n"),
                            ("w", "w")):
            press(cls, combo, name)
        # A shortcut acting late (or the key looping back into the page) would show by now.
        time.sleep(1.5)
        cls.until = app.mark()
        cls.running_after_ctrl_w = app.proc.poll() is None

        # F11 is not the page's to keep: full screen and back.
        since = app.mark()
        cls.desktop.xdotool("key", "F11")
        app.wait_for("out", "[game] R size " + json.dumps(SCREEN, separators=(",", ":")),
                     since=since)
        cls.desktop.xdotool("key", "F11")
        app.wait_for("out", lambda t: t.startswith("[game] R size ") and
                     json.loads(t[len("[game] R size "):]) != SCREEN, since=since)
        cls.f11_keys = app.reports("key", since)

        cls.quit_since = app.mark()
        cls.desktop.xdotool("key", "ctrl+q")
        cls.status = app.wait_exit()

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
        time.sleep(1.0)
        cls.close_since = press(cls, "ctrl+w", "ctrl+w")
        cls.status = app.wait_exit()

    def test_ctrl_z_reaches_the_page(self):
        self.assertEqual(self.app.reports("key", self.undo_since, self.new_since),
                         [{"name": "ctrl+z", "prevented": False}])
        self.assertEqual(self.app.reports("cmd", self.undo_since, self.new_since), [])

    def test_an_unhandled_shortcut_reaches_the_page_and_then_the_menu_once(self):
        self.assertEqual(self.app.reports("key", self.new_since, self.close_since),
                         [{"name": "ctrl+n", "prevented": False}])
        self.assertEqual(self.app.reports("cmd", self.new_since, self.close_since), ["newGame"])

    def test_an_unhandled_ctrl_w_closes_the_window_which_quits(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.app.reports("cmd", self.close_since), ["flushSave"])
        self.assertEqual(json.loads(self.desktop.save_text()), {"tag": "keys"})


if __name__ == "__main__":
    unittest.main()
