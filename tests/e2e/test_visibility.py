"""Pausing and resuming the game as the window is minimised and restored, as another window
takes the focus and as the About dialog opens in front of it, on a desktop with a window manager
(openbox): each change reaches the game exactly once, a page that finishes loading while the
window is minimised starts paused, and with KAVO_DEBUG=1 every visibility notice writes its line
with the four readings. A stand-in session manager on the test's bus (fake_session_manager.py)
sees the screen kept on while the game is played and let go at each pause and at the quit.

One run of the program on the "shell" page (pages/shell/shell.js); the session is played in
setUpClass and each test checks one part of it.
"""

import json
import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ARROW = "[native] \u2192 "
VISIBILITY = re.compile(r"\[native\] visibility: active=(true|false) hidden=(true|false) "
                        r"miniaturized=(true|false) onScreen=(true|false)$")
ALL_VISIBLE = ("[native] visibility: active=true hidden=false miniaturized=false "
               "onScreen=true")
SESSION_MANAGER = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                               "fake_session_manager.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with the GObject bindings


class VisibilityTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        manager = cls.manager = harness.App(desktop, [SYSTEM_PYTHON, SESSION_MANAGER],
                                            desktop.base_env())
        desktop.apps.append(manager)
        manager.wait_for_line("out", "ready")
        # The first "pause" makes the page reload itself; the reloaded page posts no "ready".
        app = cls.app = desktop.start(page="shell", query="reloadOnPause=1", debug=True)
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        desktop.xdotool("windowactivate", "--sync", window)
        app.wait_for("out", ALL_VISIBLE)
        cls.settle_active(window)

        cls.started = app.mark()

        # Minimise through the Window menu's shortcut; the page reloads while minimised.
        begin = app.mark()
        desktop.xdotool("key", "ctrl+m")
        reloaded = app.wait_for("out", lambda t: t.startswith("[game] R load ") and
                                '"reloaded":true' in t, since=begin, what="the reload")
        app.wait_for("out", '[game] R cmd "pause"', since=reloaded)
        harness.wait_visibility(app, begin, "the minimised window's notice", miniaturized=True)
        cls.minimised = (begin, reloaded, app.mark())

        # Restore.
        begin = app.mark()
        desktop.xdotool("windowactivate", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        cls.settle_active(window)
        cls.restored = (begin, app.mark())

        # Another window opens beside the game and takes the focus.
        begin = app.mark()
        other = desktop.start_client("xmessage", "-geometry", "300x80+0+0", "other window")
        app.wait_for("out", '[game] R cmd "pause"', since=begin)
        harness.wait_visibility(app, begin, "the unfocused window's notice", active=False)
        cls.unfocused = (begin, app.mark())

        # The game window takes the focus back.
        begin = app.mark()
        desktop.xdotool("windowactivate", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        cls.settle_active(window)
        cls.refocused = (begin, app.mark())

        other.kill()

        # About, from the Help menu by its mnemonics, in front of the game; closed with Escape.
        begin = app.mark()
        about = cls.open_about(app)
        app.wait_for("out", '[game] R cmd "pause"', since=begin)
        harness.wait_visibility(app, begin, "the notice of the window behind About", active=False)
        cls.about_open = (begin, app.mark())
        begin = app.mark()
        desktop.xdotool("windowactivate", "--sync", about)
        desktop.xdotool("key", "Escape")
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        cls.settle_active(window)
        cls.about_closed = (begin, app.mark())

        inhibits_before_quit = len(cls.inhibit_calls())
        app.signal(signal.SIGTERM)
        cls.status = app.wait_exit()
        harness.wait_until(lambda: len(cls.inhibit_calls()) > inhibits_before_quit or None, 30,
                           "the session manager to hear of the quit")
        cls.window = window
        manager.proc.kill()

    @classmethod
    def inhibit_calls(cls):
        return [json.loads(t) for t in cls.manager.texts("out") if t.startswith("{")]

    @classmethod
    def settle_active(cls, window):
        """Closes a phase that ends with the game window active: once the window manager has
        made it active, the page's report of a key pressed then (Shift, which nothing acts on)
        comes after whatever the shell told the game of the notices before it."""
        cls.desktop.wait_active(window)
        harness.key_round_trip(cls.app, lambda key: cls.desktop.xdotool("key", key), "shift",
                               '"shift+Shift"')

    @classmethod
    def open_about(cls, app):
        """Chooses Help > About by the mnemonics (Alt+H, then A once the menu is open) and gives
        the dialog's window."""
        desktop = cls.desktop
        harness.open_menu(desktop, app.pid, "Help", lambda key: desktop.xdotool("key", key),
                          "alt+h")
        desktop.xdotool("key", "a")
        return harness.wait_until(
            lambda: desktop.xdotool("search", "--onlyvisible", "--pid", str(app.pid), "--name",
                                    "^About Kavo Dash$", check=False).split() or None,
            harness.DEFAULT_TIMEOUT, "the About dialog")[0]

    def commands(self, since, until):
        """What the shell sent in [since, until), from its own debug lines."""
        return [t[len(ARROW):] for t in self.app.texts("out")[since:until]
                if t.startswith(ARROW)]

    def visibility_lines(self, since, until):
        return [t for t in self.app.texts("out")[since:until]
                if t.startswith("[native] visibility:")]

    def test_nothing_is_sent_while_the_new_window_waits_for_its_first_focus(self):
        # The window is shown, then focused by the window manager a moment later: the game
        # counts as visible all along, so it is neither paused nor resumed.
        self.assertEqual(self.commands(0, self.started), [])

    def test_minimising_pauses_once_and_a_load_while_minimised_starts_paused(self):
        begin, reloaded, end = self.minimised
        self.assertEqual(self.commands(begin, end), ["pause", "pause"])
        # One "pause" for the page that was running, one for the page that loaded since (it
        # posted no "ready", so the pause came with the end of its load).
        self.assertEqual(self.app.reports("cmd", begin, reloaded), ["pause"])
        self.assertEqual(self.app.reports("cmd", reloaded, end), ["pause"])
        self.assertTrue(any("miniaturized=true" in t
                            for t in self.visibility_lines(begin, reloaded)))

    def test_restoring_resumes_once(self):
        begin, end = self.restored
        self.assertEqual(self.commands(begin, end), ["resume-visible"])
        self.assertEqual(self.app.reports("cmd", begin, end), ["resume-visible"])
        out = self.app.texts("out")[begin:end]
        # The last notice before the resume saw a visible window.
        before = [t for t in out[:out.index(ARROW + "resume-visible")]
                  if t.startswith("[native] visibility:")]
        self.assertEqual(before[-1], ALL_VISIBLE)

    def test_another_window_taking_the_focus_pauses_once_and_resumes_once(self):
        begin, end = self.unfocused
        self.assertEqual(self.commands(begin, end), ["pause"])
        self.assertEqual(self.app.reports("cmd", begin, end), ["pause"])
        self.assertTrue(any(t.startswith("[native] visibility: active=false")
                            for t in self.visibility_lines(begin, end)))
        begin, end = self.refocused
        self.assertEqual(self.commands(begin, end), ["resume-visible"])
        self.assertEqual(self.app.reports("cmd", begin, end), ["resume-visible"])

    def test_the_about_dialog_pauses_the_game_until_it_closes(self):
        begin, end = self.about_open
        self.assertEqual(self.commands(begin, end), ["pause"])
        self.assertEqual(self.app.reports("cmd", begin, end), ["pause"])
        begin, end = self.about_closed
        self.assertEqual(self.commands(begin, end), ["resume-visible"])
        self.assertEqual(self.app.reports("cmd", begin, end), ["resume-visible"])

    def test_the_screen_is_kept_on_while_playing_and_let_go_at_each_pause_and_the_quit(self):
        calls = self.inhibit_calls()
        # Played from the start; paused by the minimise, the other window and About, each
        # followed by a resume; and the quit.
        self.assertEqual([c["call"] for c in calls], ["Inhibit", "Uninhibit"] * 4, calls)
        for held, released in zip(calls[0::2], calls[1::2]):
            self.assertEqual(released["cookie"], held["cookie"])
            self.assertEqual(held["app"], "com.tollwick.KavoDash")
            self.assertEqual(held["flags"], 8)  # idle
            self.assertEqual(held["xid"], int(self.window))

    def test_every_visibility_line_has_the_four_readings(self):
        lines = self.visibility_lines(0, None)
        self.assertGreater(len(lines), 8)
        self.assertEqual([t for t in lines if not VISIBILITY.match(t)], [])
        # Each phase wrote lines of its own, also where nothing was sent.
        for phase in (self.minimised, self.restored, self.unfocused, self.refocused,
                      self.about_open, self.about_closed):
            self.assertTrue(self.visibility_lines(phase[0], phase[-1]), phase)

    def test_ends_cleanly(self):
        self.assertEqual(self.status, 0)
        self.assertEqual([t for t in self.app.texts("err") if t.startswith("[native]")], [])


if __name__ == "__main__":
    unittest.main()
