"""A page that floods the shell with large saves cannot delay the quit.

The flood page (pages/flood/flood.js) posts a 1-4 MiB save every 15 ms from its load on, faster
than the web view can hand the messages over on a busy machine. Once the shell is busy with it,
SIGTERM asks to quit. The program must end with the one "flushSave" of the handshake (the quit
waits 0.2 s for the answer; the bound on the end is one no busy machine comes near), and leave on
disk the page's answer to "flushSave": during the wait the saves queued ahead of the answer are
kept unread, the latest replacing the others, so the queue drains in time for the answer to be the
latest. The figures are printed: seconds from the signal to "flushSave" and to the end, saves
written after the signal.
"""

import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

EXIT_BOUND = 20.0  # seconds from SIGTERM to the end of the program
BUSY_SAVES = 100  # saves written before the quit (about 1.5 s of the flood on a quiet machine)
FLUSH_LINE = "[native] \u2192 flushSave"
SAVED = "[native] saved "
MiB = 1024 * 1024


class SaveFloodTest(harness.DesktopTest):
    def flood_and_quit(self, name, largest_mib, every=15):
        saves = self.desktop.path("saves-" + name)
        app = self.desktop.start(page="flood", query=f"max={largest_mib}&every={every}", debug=True,
                                 saves=saves)
        # Let the flood run for a while, as it had in the field before the player quit.
        index = -1
        for _ in range(BUSY_SAVES):
            index = app.wait_for("out", lambda t: t.startswith(SAVED), since=index + 1)
        mark = app.mark()
        signalled_at = time.monotonic()
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(timeout=120), 0, app.tail())
        seconds = app.exited_at - signalled_at
        after = app.texts("out")[mark:]
        flushed = [i for i in range(mark, mark + len(after)) if after[i - mark] == FLUSH_LINE]
        flush_delay = (f"{app.line_time('out', flushed[0]) - signalled_at:.2f} s"
                       if flushed else "never")
        print(f"\n{name} flood (1-{largest_mib} MiB every {every} ms): flushSave {flush_delay} after "
              f"SIGTERM, end {seconds:.2f} s after it; "
              f"{sum(1 for t in after if t.startswith(SAVED))} saves written after it",
              file=sys.stderr)
        self.assertLess(seconds, EXIT_BOUND, app.tail())
        self.assertEqual(len(flushed), 1, app.tail())
        self.assertEqual([t for t in app.texts("err") if t.startswith("[native]")], [])
        return [self.read_save(saves, name) for name in ("save.json", "save.json.bak")]

    @staticmethod
    def read_save(folder, name):
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            return json.loads(f.read())

    def test_quit_during_a_flood_of_large_saves(self):
        saved, backup = self.flood_and_quit("large", 4)
        shown = {k: v for k, v in saved.items() if k != "pad"}
        print(f"the save on disk: {shown}", file=sys.stderr)
        self.assertGreaterEqual(len(saved["pad"]), MiB)
        self.assertIs(saved.get("answer"), True, shown)
        # Saves are written in the order the page sent them: the backup holds an older one.
        self.assertLessEqual(backup["seq"], saved["after"])


if __name__ == "__main__":
    unittest.main()
