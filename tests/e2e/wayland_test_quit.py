"""Every way of quitting ends the program on Wayland, with the game's save on disk: SIGTERM, SIGINT,
SIGHUP, Ctrl+Q, the page's own `quit` and a close request from the compositor (its Alt+F4).

GTK's Wayland event source finishes the read it prepares for each loop turn only in that turn's
check step; a loop ended from a high-priority dispatch left that read pending and the last flush
of gtk_main() waited for it forever, after the save had been written. So each case asserts that the
process ended (not how fast: the limit is generous), with status 0, after exactly one "flushSave"
and with the save the game sent in answer.

One desktop (mutter headless, wayland.py); each case is one run of the program on the "shell"
page (pages/shell/shell.js), which answers "flushSave" with {"tag": <the case's name>}.
"""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wayland  # noqa: E402

FLUSH_LINE = "[native] \u2192 flushSave"
DONE_LINE = "[native] quit handshake done"

# name, extra query, how the player (or the system) quits
CASES = [
    ("sigterm", "", lambda desktop, app: app.signal(signal.SIGTERM)),
    ("sigint", "", lambda desktop, app: app.signal(signal.SIGINT)),
    ("sighup", "", lambda desktop, app: app.signal(signal.SIGHUP)),
    ("ctrl-q", "", lambda desktop, app: desktop.key("ctrl+q")),
    # The game's own Quit button, here on "newGame" (Ctrl+N).
    ("page", "&quitOn=newGame", lambda desktop, app: desktop.key("ctrl+n")),
    ("close", "", lambda desktop, app: desktop.key("alt+F4")),
]


class WaylandQuitTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        cls.runs = {}
        for name, query, how in CASES:
            saves = cls.desktop.path("saves-" + name)
            app = cls.desktop.start(page="shell", query="tag=" + name + query, debug=True,
                                    saves=saves)
            app.wait_for_line("out", "[game] ready")
            app.wait_for("out", "[native] visibility: active=true hidden=false "
                                "miniaturized=false onScreen=true")
            # Quit once the compositor has made the game window active.
            cls.desktop.wait_window(lambda w: w["role"] == "frame" and w["active"],
                                    "the game window focused")
            since = app.mark()
            how(cls.desktop, app)
            try:
                status = app.wait_exit(timeout=60)
            except AssertionError as e:
                status = str(e)
                app.kill()
            path = os.path.join(saves, "save.json")
            save = None
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    save = json.loads(f.read())
            cls.runs[name] = (app, since, status, save)

    def test_each_quit_ends_the_program_with_the_save_flushed(self):
        for name, _, _ in CASES:
            with self.subTest(name):
                app, since, status, save = self.runs[name]
                self.assertEqual(status, 0, f"{name}: {status}\n" + app.tail())
                out = app.texts("out")[since:]
                self.assertEqual(out.count(FLUSH_LINE), 1, out)
                self.assertIn(DONE_LINE, out)
                self.assertEqual(save, {"tag": name})
                self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")], [])


if __name__ == "__main__":
    unittest.main()
