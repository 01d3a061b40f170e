"""Saves travel from the page to the disk and back into the page at the next load: after a
restart, and after the page's content process is killed (the shell reloads it with the latest
save). The texts include quotation marks, backslashes, a closing script tag and U+2028, and the
largest save the store accepts (5 MiB) goes the whole way too.
"""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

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
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")],
                         ["[native] web content process ended; reloading"])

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


if __name__ == "__main__":
    unittest.main()
