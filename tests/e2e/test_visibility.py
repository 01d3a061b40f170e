"""Pausing and resuming the game as the window is minimised and restored and as another window
takes the focus, on a desktop with a window manager (openbox): each change reaches the game
exactly once, a page that finishes loading while the window is minimised starts paused, and with
KAVO_DEBUG=1 every visibility notice writes its line with the four readings.

One run of the program on the "shell" page (pages/shell/shell.js); the session is played in
setUpClass and each test checks one part of it.
"""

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
# How long the output must stay quiet before a phase is closed, so that late or repeated notices
# fall into the phase that caused them.
SETTLE = 1.0


class VisibilityTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        # The first "pause" makes the page reload itself; the reloaded page posts no "ready".
        app = cls.app = desktop.start(page="shell", query="reloadOnPause=1", debug=True)
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        desktop.xdotool("windowactivate", "--sync", window)
        app.wait_for("out", ALL_VISIBLE)
        app.wait_quiet(SETTLE)

        cls.started = app.mark()

        # Minimise through the Window menu's shortcut; the page reloads while minimised.
        begin = app.mark()
        desktop.xdotool("key", "ctrl+m")
        reloaded = app.wait_for("out", lambda t: t.startswith("[game] R load ") and
                                '"reloaded":true' in t, since=begin, what="the reload")
        app.wait_for("out", '[game] R cmd "pause"', since=reloaded)
        app.wait_quiet(SETTLE)
        cls.minimised = (begin, reloaded, app.mark())

        # Restore.
        begin = app.mark()
        desktop.xdotool("windowactivate", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        app.wait_quiet(SETTLE)
        cls.restored = (begin, app.mark())

        # Another window opens beside the game and takes the focus.
        begin = app.mark()
        other = desktop.start_client("xmessage", "-geometry", "300x80+0+0", "other window")
        app.wait_for("out", '[game] R cmd "pause"', since=begin)
        app.wait_quiet(SETTLE)
        cls.unfocused = (begin, app.mark())

        # The game window takes the focus back.
        begin = app.mark()
        desktop.xdotool("windowactivate", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        app.wait_quiet(SETTLE)
        cls.refocused = (begin, app.mark())

        other.kill()
        app.signal(signal.SIGTERM)
        cls.status = app.wait_exit()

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

    def test_every_visibility_line_has_the_four_readings(self):
        lines = self.visibility_lines(0, None)
        self.assertGreater(len(lines), 8)
        self.assertEqual([t for t in lines if not VISIBILITY.match(t)], [])
        # Each phase wrote lines of its own, also where nothing was sent.
        for phase in (self.minimised, self.restored, self.unfocused, self.refocused):
            self.assertTrue(self.visibility_lines(phase[0], phase[-1]), phase)

    def test_ends_cleanly(self):
        self.assertEqual(self.status, 0)
        self.assertEqual([t for t in self.app.texts("err") if t.startswith("[native]")], [])


if __name__ == "__main__":
    unittest.main()
