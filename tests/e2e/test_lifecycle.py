"""The program's life as the desktop drives it: refusing to start without a display, the startup
line and window, pausing and resuming the game when the window is minimised and restored (also a
game that reports "ready" while minimised), when another window takes the focus, and when the
window is covered completely, and every way of quitting going through the quit handshake (window
close button, SIGTERM, SIGINT, a second signal during the wait).
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ARROW = "[native] \u2192 "


class LifecycleTest(harness.DesktopTest):
    def test_without_a_display_one_error_line_and_status_1(self):
        # The display the program tried is named, so that a player sees which one is wrong.
        cases = [
            ({}, "no display (is DISPLAY set?)"),
            ({"DISPLAY": ":4242"}, 'the X display ":4242" (DISPLAY) does not answer'),
            ({"WAYLAND_DISPLAY": "kavo-nobody"},
             'the Wayland display "kavo-nobody" (WAYLAND_DISPLAY) does not answer'),
            ({"WAYLAND_DISPLAY": "kavo-nobody", "DISPLAY": ":4242"},
             'the Wayland display "kavo-nobody" (WAYLAND_DISPLAY) and the X display ":4242" '
             '(DISPLAY) do not answer'),
            ({"WAYLAND_DISPLAY": "kavo-nobody", "DISPLAY": ":4242", "GDK_BACKEND": "x11"},
             'the X display ":4242" (DISPLAY) does not answer'),
        ]
        for extra, reason in cases:
            with self.subTest(env=extra):
                env = self.desktop.base_env()
                env.pop("DISPLAY")
                env.pop("WAYLAND_DISPLAY", None)
                env.update(extra)
                result = subprocess.run([harness.executable()], env=env, capture_output=True,
                                        text=True, timeout=60)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, "")
                self.assertEqual(result.stderr, "[native] cannot start: " + reason + "\n")

    def test_minimise_restore_and_close_button(self):
        app = self.desktop.start(query="s=idle&reready=1", debug=True)
        game = self.desktop.path("game-probe")
        app.wait_for_line("out", "[native] Kavo Dash 0.1.0 \u00b7 game: " + game +
                          " \u00b7 saves: " + self.desktop.path("saves"))
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        geometry = self.desktop.xdotool("getwindowgeometry", window)
        self.assertIn("Geometry:", geometry)
        # The window has the focus and the game runs.
        app.wait_for(
            "out", "[native] visibility: active=true hidden=false miniaturized=false "
                   "onScreen=true")
        self.desktop.wait_active(window)

        since = len(app.texts("out"))
        self.desktop.xdotool("windowminimize", window)
        # The game is paused, reports "ready" again while minimised, and is paused again.
        first = app.wait_for("out", '[game] R cmd "pause"', since=since)
        app.wait_for("out", "[game] ready", since=first)
        app.wait_for("out", '[game] R cmd "pause"', since=first + 1)
        self.assertIn(ARROW + "pause", app.texts("out")[since:])
        self.assertTrue(any("miniaturized=true" in t for t in app.texts("out")[since:]))

        since = len(app.texts("out"))
        self.desktop.xdotool("windowactivate", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=since)
        out = app.texts("out")[since:]
        self.assertEqual(out.count(ARROW + "resume-visible"), 1)

        # The window manager's close (Alt+F4) is the close button: the handshake, then the end.
        since = len(app.texts("out"))
        self.desktop.xdotool("key", "--clearmodifiers", "alt+F4")
        self.assertEqual(app.wait_exit(), 0)
        out = app.texts("out")[since:]
        self.assertEqual(out.count(ARROW + "flushSave"), 1)
        self.assertIn('[game] R cmd "flushSave"', out)
        self.assertIn("[native] saved 16 bytes", out)

    def test_focus_loss_and_covering_pause_the_game(self):
        app = self.desktop.start(query="s=idle", debug=True)
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        app.wait_for(
            "out", "[native] visibility: active=true hidden=false miniaturized=false "
                   "onScreen=true")
        self.desktop.wait_active(window)

        # Another window opens over the game and takes the focus: paused.
        since = len(app.texts("out"))
        cover = self.desktop.start_client("xmessage", "-geometry", "1280x800+0+0", "cover")
        app.wait_for("out", '[game] R cmd "pause"', since=since)
        app.wait_for("out", lambda t: t.startswith("[native] visibility: active=false"),
                     since=since)
        cover_window = harness.wait_until(
            lambda: self.desktop.xdotool("search", "--onlyvisible", "--class", "Xmessage",
                                         check=False).split(),
            harness.DEFAULT_TIMEOUT, "the covering window")[-1]

        since = len(app.texts("out"))
        self.desktop.xdotool("windowactivate", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=since)
        self.desktop.wait_active(window)

        # Covered completely while keeping the focus: paused until it is uncovered.
        since = len(app.texts("out"))
        self.desktop.xdotool("windowraise", cover_window)
        app.wait_for("out", "[native] visibility: active=true hidden=false miniaturized=false "
                            "onScreen=false", since=since)
        app.wait_for("out", '[game] R cmd "pause"', since=since)
        since = len(app.texts("out"))
        self.desktop.xdotool("windowraise", window)
        app.wait_for("out", '[game] R cmd "resume-visible"', since=since)
        cover.kill()
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)

    def test_sigterm_runs_the_handshake_once_even_when_repeated(self):
        app = self.desktop.start(query='s=idle&flush={"by":"signal"}')
        app.wait_for_line("out", "[game] ready")
        app.signal(signal.SIGTERM)
        app.wait_for_line("out", '[game] R cmd "flushSave"')
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(self.desktop.save_text(), '{"by":"signal"}')

        app = self.desktop.start(query="s=idle", debug=True)
        app.wait_for_line("out", "[game] ready")
        app.signal(signal.SIGINT)
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.count("out", ARROW + "flushSave"), 1)
        self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")], [])


if __name__ == "__main__":
    unittest.main()
