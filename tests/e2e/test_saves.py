"""Saves travel from the page to the disk and back into the page at the next load: after a
restart, and after the page's content process is killed (the shell reloads it with the latest
save; killed again soon after, it reloads it after a short wait). The texts include quotation
marks, backslashes, a closing script tag and U+2028, and the largest save the store accepts
(5 MiB) goes the whole way too. A save folder that is read-only or full is said in the window.
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import save_folders  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BAR_TEXT = "Your progress can't be saved: could not write "

LIMIT = 5242880
SPECIAL = {
    "quote": 'say "hi"',
    "backslash": "C:\\games\\kavo",
    "script": "</script><script>alert(1)</script>",
    "separators": "line\u2028sep\u2029para",
    "unicode": "\u00e9\U0001F3AE",
}


class SavesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop(window_manager=False)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def test_saves_survive_a_crash_of_the_page_and_a_restart(self):
        # First run: no save yet; the page stores the special text.
        app = self.desktop.start(query="s=saves&write=special", debug=True)
        first = app.report("load")
        self.assertIsNone(first["initialSave"])
        posted = app.report("wrote")
        self.assertEqual(json.loads(posted), SPECIAL)
        saved = app.wait_for("out", lambda t: t.startswith("[native] saved "))
        self.assertEqual(app.texts("out")[saved],
                         f"[native] saved {len(posted.encode('utf-8'))} bytes")
        self.assertEqual(self.desktop.save_text(), posted, "stored byte for byte")

        # The page's process dies: the shell says so and loads the page again, with the save.
        web = app.web_processes()
        self.assertEqual(len(web), 1, web)
        since = len(app.texts("out"))
        os.kill(web[0], signal.SIGKILL)
        app.wait_for_line("err", "[native] web content process ended; reloading")
        reloaded = app.report("load", since=since)
        self.assertEqual(reloaded["initialSave"], SPECIAL)
        app.wait_for_line("out", "[game] ready", since=since)

        # Killed again soon after that restart: the shell waits a moment before the next one
        # (WebKit must never be asked to start processes back to back), and the save is whole.
        # The restart is "soon" for 15 s; a machine too slow to reload within that is told apart.
        first = app.wait_for_line("err", "[native] web content process ended; reloading")
        restarted_at = app.line_time("err", first)
        web = app.web_processes()
        self.assertEqual(len(web), 1, web)
        since = len(app.texts("out"))
        os.kill(web[0], signal.SIGKILL)
        again = ("[native] web content process ended again soon after a restart; "
                 "reloading in 500 ms")
        if time.monotonic() - restarted_at > 14:
            again = "[native] web content process ended; reloading"
        app.wait_for_line("err", again, since=first + 1)
        reloaded = app.report("load", since=since)
        self.assertEqual(reloaded["initialSave"], SPECIAL)
        app.wait_for_line("out", "[game] ready", since=since)
        self.assertEqual(self.desktop.save_text(), posted)
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")],
                         ["[native] web content process ended; reloading", again])

        # Second run: the save is handed back; a save over the limit is refused, one at the
        # limit is stored.
        app = self.desktop.start(query="s=saves&write=big&flush=none", debug=True)
        self.assertEqual(app.report("load")["initialSave"], SPECIAL)
        app.wait_for_line("err", f"[native] save ignored: save is too large "
                                 f"({LIMIT + 1} bytes, limit {LIMIT})")
        app.wait_for_line("out", f"[native] saved {LIMIT} bytes")
        app.wait_for_line("out", "[game] ready")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        # Whether or not the page's answer to the handshake ("none", not a JSON object or array)
        # arrived in time, the big save stays.
        self.assertEqual(os.path.getsize(self.desktop.path("saves", "save.json")), LIMIT)

        # Third run: the 5 MiB save reaches the page whole.
        app = self.desktop.start(query="s=saves")
        load = app.report("load")
        self.assertEqual(load["saveLength"], LIMIT)
        self.assertEqual(load["saveHead"], '{"big":"xxxxxxxx')
        self.assertEqual(load["saveTail"], 'xxxxxxxxxxxxxx"}')
        app.signal(signal.SIGINT)
        self.assertEqual(app.wait_exit(), 0)
        app.wait_for_line("out", "[game] R cmd \"flushSave\"")

    def test_the_next_load_sees_a_save_posted_just_before_it(self):
        app = self.desktop.start(query="s=chain", saves=self.desktop.path("chain-saves"))
        app.wait_for_line("out", "[game] ready", timeout=90)
        loads = app.reports("load")
        self.assertEqual([load["initialSave"] for load in loads], [
            None,
            {"step": 1, "text": 'reloaded "at once" \u2028'},
            {"step": 2, "via": "object"},
            {"step": 3},
            {"step": 4, "lone": "\ufffd"},
        ])
        self.assertTrue(loads[2]["href"].endswith("moved=1"), loads[2]["href"])
        self.assertEqual(self.desktop.save_text(saves=self.desktop.path("chain-saves")),
                         '{"step":4,"lone":"\ufffd"}')
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")], [])

    def test_a_damaged_save_is_said_kept_aside_and_never_made_the_backup(self):
        saves = self.desktop.path("saves-damaged")
        os.makedirs(saves)
        for name, text in (("save.json", "garbage{"), ("save.json.bak", '{"level":1}')):
            with open(os.path.join(saves, name), "w", encoding="utf-8") as f:
                f.write(text)
        app = self.desktop.start(query="s=saves&write=special", saves=saves, debug=True)
        self.assertEqual(app.report("load")["initialSave"], {"level": 1})
        said = app.texts("err")[app.wait_for(
            "err", lambda t: t.startswith("[native] save.json was damaged; started from the "
                                          "backup (kept as "))]
        app.wait_for("out", lambda t: t.startswith("[native] saved "))
        # The first save after it leaves the good backup as it was.
        self.assertEqual(self.desktop.save_text("save.json.bak", saves=saves), '{"level":1}')
        kept = [n for n in os.listdir(saves) if n.startswith("save.json.damaged-")]
        self.assertEqual(len(kept), 1, os.listdir(saves))
        self.assertTrue(said.endswith(os.path.join(saves, kept[0]) + ")"), said)
        self.assertEqual(self.desktop.save_text(kept[0], saves=saves), "garbage{")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)

    def test_a_save_that_cannot_be_written_is_said_in_the_window(self):
        old = '{"level":1}'
        for kind in save_folders.KINDS:
            with self.subTest(kind):
                saves = self.desktop.path("saves-" + kind)
                reason = save_folders.limited_save_folder(self, saves, kind, old)
                app = self.desktop.start(query="s=saves&write=special", saves=saves)
                app.wait_for(
                    "err", lambda t: t.startswith("[native] save failed: could not write ") and
                    t.endswith(": " + reason))
                bars = harness.wait_until(lambda: showing_bars(self.desktop, app.pid),
                                          harness.DEFAULT_TIMEOUT, "the message bar")
                self.assertEqual(len(bars), 1, bars)
                self.assertEqual(len(bars[0]["texts"]), 1, bars)
                self.assertTrue(bars[0]["texts"][0].startswith(BAR_TEXT), bars)
                self.assertTrue(bars[0]["texts"][0].endswith(": " + reason), bars)
                # The quit's last save fails too: said as lost, and the old save stays.
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)
                self.assertTrue(any(
                    t.startswith("[native] quit: the game's last save could not be written (")
                    for t in app.texts("err")), app.tail())
                self.assertEqual(self.desktop.save_text(saves=saves), old)


def showing_bars(desktop, pid):
    """The program's message bars that are showing, read through the accessibility tree."""
    found = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_tree.py"), "bars",
                            str(pid)], env=desktop.base_env(), capture_output=True, text=True,
                           timeout=60)
    if found.returncode != 0:
        raise AssertionError("reading the accessibility tree failed: " + found.stderr)
    return [bar for bar in (json.loads(found.stdout) or []) if bar["showing"]] or None


if __name__ == "__main__":
    unittest.main()
