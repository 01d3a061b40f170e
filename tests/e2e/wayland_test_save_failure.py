"""On Wayland too, a save that cannot be written is said in the game window: with a read-only save
folder (save_folders.py) the page's save fails, the window shows "Your progress can't be saved:
<reason>" in a message bar (read back through the accessibility tree, as a screen reader reads
it), the quit's last save is logged as lost, and the old save stays."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import save_folders  # noqa: E402
import wayland  # noqa: E402
from test_saves import BAR_TEXT, showing_bars  # noqa: E402

OLD = '{"level":1}'


class WaylandSaveFailureTest(wayland.WaylandTest):
    def test_a_read_only_save_folder_is_said_in_the_window(self):
        saves = self.desktop.path("saves-read-only")
        reason = save_folders.limited_save_folder(self, saves, "read-only", OLD)
        app = self.desktop.start(query="s=saves&write=special", saves=saves)
        app.wait_for("err", lambda t: t.startswith("[native] save failed: could not write ") and
                     t.endswith(": " + reason))
        bars = harness.wait_until(lambda: showing_bars(self.desktop, app.pid),
                                  harness.DEFAULT_TIMEOUT, "the message bar")
        self.assertEqual(len(bars), 1, bars)
        self.assertEqual(len(bars[0]["texts"]), 1, bars)
        self.assertTrue(bars[0]["texts"][0].startswith(BAR_TEXT), bars)
        self.assertTrue(bars[0]["texts"][0].endswith(": " + reason), bars)
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertTrue(any(
            t.startswith("[native] quit: the game's last save could not be written (")
            for t in app.texts("err")), app.tail())
        self.assertEqual(self.desktop.save_text(saves=saves), OLD)


if __name__ == "__main__":
    unittest.main()
