"""Every way of quitting goes through the quit handshake: the game gets "flushSave" exactly once,
a save it sends within the wait is written, and the program ends about 0.2 s after asking,
whether or not the game answers. A second quit during the wait ends the program at once.

Each case is one run of the program on the "shell" page (pages/shell/shell.js) with debug on,
so the shell's "[native] -> flushSave" line marks the moment the wait began. The wait's timer
never fires early, so its lower bound (0.15 s) holds anywhere; its upper bound (20 s) is one no
busy machine comes near, and the late answer comes after that.
"""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FLUSH_LINE = "[native] \u2192 flushSave"
WAIT_BOUNDS = (0.15, 20.0)
LATE_ANSWER_MS = 30000  # well after the upper bound


class QuitTest(harness.DesktopTest):
    def quit(self, name, query, how):
        """Starts the program with `query`, quits it with `how` (a function of the app and its
        window) and gives the app once it has ended, with the seconds from the flushSave line
        to the end."""
        saves = self.desktop.path("saves-" + name)
        app = self.desktop.start(page="shell", query=query, debug=True, saves=saves)
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        self.desktop.xdotool("windowactivate", "--sync", window)
        app.wait_for("out", "[native] visibility: active=true hidden=false miniaturized=false "
                            "onScreen=true")
        # Quit once the window manager has made the window active.
        self.desktop.wait_active(window)
        app.saves = saves
        app.quit_since = app.mark()
        how(app, window)
        self.assertEqual(app.wait_exit(), 0)
        flushed = app.wait_for("out", FLUSH_LINE, since=app.quit_since, timeout=1)
        app.waited = app.exited_at - app.line_time("out", flushed)
        out = app.texts("out")[app.quit_since:]
        self.assertEqual(out.count(FLUSH_LINE), 1, out)
        # Pressing a window manager's key (Alt+F4) takes the keyboard away for a moment, which
        # the game sees as a pause and a resume; nothing else may reach it.
        self.assertEqual([w for w in app.reports("cmd", app.quit_since)
                          if w not in ("newGame", "pause", "resume-visible")], ["flushSave"])
        self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")], [])
        return app

    def saved(self, app):
        path = os.path.join(app.saves, "save.json")
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.loads(f.read())

    def assertWaited(self, app):
        low, high = WAIT_BOUNDS
        self.assertTrue(low <= app.waited <= high,
                        f"ended {app.waited:.3f} s after flushSave\n" + app.tail())

    def test_close_window_shortcut_writes_the_save_sent_within_the_wait(self):
        # Ctrl+W is the window's close button; the game answers 0.1 s into the wait.
        app = self.quit("close", "tag=closed&flush=100",
                        lambda app, window: self.desktop.xdotool("key", "ctrl+w"))
        self.assertWaited(app)
        self.assertEqual(self.saved(app), {"tag": "closed"})
        self.assertIn("[native] saved 16 bytes", app.texts("out")[app.quit_since:])

    def test_window_manager_close_with_a_silent_game_ends_after_the_wait(self):
        app = self.quit("silent", "flush=none",
                        lambda app, window: self.desktop.xdotool("key", "alt+F4"))
        self.assertWaited(app)
        self.assertIsNone(self.saved(app))

    def test_a_save_after_the_wait_is_not_written(self):
        # SIGINT (Ctrl+C in a terminal); the game answers long after the wait.
        app = self.quit("late", f"tag=late&flush={LATE_ANSWER_MS}",
                        lambda app, window: app.signal(signal.SIGINT))
        self.assertWaited(app)
        self.assertIsNone(self.saved(app))

    def test_sighup_is_a_quit(self):
        # The terminal closing, or the session ending, sends SIGHUP: the game's answer is
        # written, as for any other quit.
        app = self.quit("hangup", "tag=hangup", lambda app, window: app.signal(signal.SIGHUP))
        self.assertWaited(app)
        self.assertEqual(self.saved(app), {"tag": "hangup"})

    def test_the_games_quit_and_a_second_quit_during_the_wait(self):
        # The game's own Quit (here on "newGame", i.e. Ctrl+N) asks to quit; the game answers
        # "flushSave" with its save and asks to quit again at once. The second request ends the
        # program without the rest of the wait and without a second flushSave.
        app = self.quit("again", "tag=again&quitOn=newGame&quitAgain=1",
                        lambda app, window: self.desktop.xdotool("key", "ctrl+n"))
        self.assertEqual(self.saved(app), {"tag": "again"})
        # "At once" is about 20 ms on an idle machine; the bound only keeps a hung program from
        # passing, the count of flushSave lines above is what it is about.
        self.assertLess(app.waited, WAIT_BOUNDS[1])


class LostDisplayTest(unittest.TestCase):
    """The X server going away under a game that is saving: GTK would end the program at its
    next use of the connection; the program ends first, with the last save it had written
    whole."""

    def test_the_program_ends_with_a_whole_save_when_the_x_server_is_killed(self):
        with harness.Desktop() as desktop:
            saves = desktop.path("saves-lost")
            # A save of 1 MiB every 20 ms, so that one is on its way when the server goes.
            app = desktop.start(page="flood", query="every=20&max=1", saves=saves)
            app.window_id()
            app.wait_for_line("out", "[game] ready")
            harness.wait_until(lambda: os.path.exists(os.path.join(saves, "save.json")),
                               harness.DEFAULT_TIMEOUT, "a save\n" + app.tail())
            server = next(p for p in desktop._procs if p.args[0] == "Xvfb")
            os.killpg(server.pid, signal.SIGKILL)
            self.assertEqual(app.wait_exit(), 1)
            self.assertIn("[native] the display connection was lost; ending", app.texts("err"))
            with open(os.path.join(saves, "save.json"), encoding="utf-8") as f:
                save = json.loads(f.read())
            self.assertGreaterEqual(save["seq"], 1)
            # No write was cut short: nothing but the save and its backup is left.
            self.assertLessEqual(set(os.listdir(saves)), {"save.json", "save.json.bak"})


if __name__ == "__main__":
    unittest.main()
