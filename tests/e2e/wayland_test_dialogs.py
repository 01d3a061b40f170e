"""The application's own dialogs and the screen's idle inhibitor on Wayland, under GNOME's
compositor started headless (wayland.py), in one run on the "shell" page (pages/shell/shell.js):

  1. the game plays with the screen kept on: a stand-in session manager on the test's bus
     (fake_session_manager.py) gets Inhibit with the idle flag;
  2. Help > About (Alt+H, A) comes up titled in its header bar, with no caret in the program's
     name (no text of it takes the keyboard focus), and pauses the game, which lets the screen go; Escape closes it and the game
     resumes with the screen kept on again;
  3. Ctrl+Q ends the program, which lets the screen go.
"""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import wayland  # noqa: E402

ARROW = "[native] \u2192 "


class WaylandDialogsTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        manager = cls.manager = harness.App(
            desktop, [wayland.SYSTEM_PYTHON, os.path.join(HERE, "fake_session_manager.py")],
            desktop.base_env())
        desktop.apps.append(manager)
        manager.wait_for_line("out", "ready")
        app = cls.app = desktop.start(page="shell", debug=True)
        app.wait_for_line("out", "[game] ready")
        desktop.wait_window(lambda w: w["role"] == "frame" and w["active"],
                            "the game window focused")
        harness.wait_until(lambda: cls.calls(), 30, "the screen to be kept on")
        cls.settle_active()
        cls.started = app.mark()

        begin = app.mark()
        harness.open_menu(desktop, app.pid, "Help", desktop.key, "alt+h")
        desktop.key("a")
        cls.about = desktop.wait_window(
            lambda w: w["title"] == "About Kavo Dash" and w["active"], "the About dialog")
        app.wait_for("out", '[game] R cmd "pause"', since=begin)
        harness.wait_visibility(app, begin, "the notice of the window behind About", active=False)
        cls.about_open = (begin, app.mark())
        begin = app.mark()
        desktop.key("Escape")
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        cls.settle_active()
        cls.about_closed = (begin, app.mark())

        held = len(cls.calls())
        desktop.key("ctrl+q")
        cls.status = app.wait_exit()
        harness.wait_until(lambda: len(cls.calls()) > held, 30,
                           "the session manager to hear of the quit")

    @classmethod
    def settle_active(cls):
        """Closes a phase that ends with the game window active: once the compositor shows it
        active, the page's report of a key pressed then (Shift, which nothing acts on) comes
        after whatever the shell told the game of the notices before it."""
        cls.desktop.wait_window(lambda w: w["role"] == "frame" and w["active"],
                                "the game window active")
        harness.key_round_trip(cls.app, cls.desktop.key, "shift", '"shift+Shift"')

    @classmethod
    def calls(cls):
        return [json.loads(t) for t in cls.manager.texts("out") if t.startswith("{")]

    def commands(self, span):
        begin, end = span
        return [t[len(ARROW):] for t in self.app.texts("out")[begin:end] if t.startswith(ARROW)]

    def test_about_is_titled_without_a_caret_and_pauses_the_game_while_open(self):
        self.assertTrue(self.about["modal"], self.about)
        # The header bar: its title and its close button.
        self.assertEqual(sorted(self.about["texts"][:2]), ["About Kavo Dash", "[Close]"],
                         self.about)
        self.assertEqual(self.about["texts"][2], "Kavo Dash")
        self.assertFalse((self.about["focus"] or "").startswith("label:"), self.about)
        self.assertEqual(self.commands((0, self.started)), [])
        self.assertEqual(self.commands(self.about_open), ["pause"])
        self.assertEqual(self.app.reports("cmd", *self.about_open), ["pause"])
        self.assertEqual(self.commands(self.about_closed), ["resume-visible"])
        self.assertEqual(self.app.reports("cmd", *self.about_closed), ["resume-visible"])

    def test_the_screen_is_kept_on_while_playing_and_let_go_behind_about_and_at_the_quit(self):
        calls = self.calls()
        self.assertEqual([c["call"] for c in calls], ["Inhibit", "Uninhibit"] * 2, calls)
        for held, released in zip(calls[0::2], calls[1::2]):
            self.assertEqual(released["cookie"], held["cookie"])
            self.assertEqual((held["app"], held["flags"], held["xid"]),
                             ("com.tollwick.KavoDash", 8, 0))  # no X window on Wayland

    def test_ends_cleanly(self):
        self.assertEqual(self.status, 0)
        self.assertEqual([t for t in self.app.texts("err") if t.startswith("[native]")], [])


if __name__ == "__main__":
    unittest.main()
