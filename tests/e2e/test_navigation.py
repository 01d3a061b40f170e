"""Where navigations go: clicked https links open in the browser, everything else that is not a
game-internal scheme is cancelled without a trace, and the game's own schemes load in the view.
The page (probe.js, scenario "nav") covers itself with one link per step; the test clicks it
with the real mouse, so WebKit sees a genuine link activation.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

STEPS = ["https-link", "http-link", "blank-https", "blank-kavo", "window-open"]


class NavigationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop()
        try:
            cls.app = cls.desktop.start(query="s=nav")
            window = cls.app.window_id()
            since = 0
            for step in STEPS:
                since = cls.app.wait_for("out", f'[game] R armed "{step}"', since=since)
                cls.desktop.xdotool("mousemove", "--window", window, "300", "300", "click", "1")
                since = cls.app.wait_for("out", f'[game] R clicked "{step}"', since=since)
            cls.alive_index = cls.app.report_index("alive", since=since)
            cls.final = cls.app.report("load", since=cls.alive_index)
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def test_only_https_links_and_https_new_windows_open_in_the_browser(self):
        opened = self.desktop.wait_opened(3)
        self.assertEqual(sorted(opened), ["https://example.org/blank",
                                          "https://example.org/clicked",
                                          "https://example.org/popup"])

    def test_the_page_stays_through_cancelled_navigations(self):
        alive = self.app.report("alive")
        self.assertEqual(alive, "kavo://game/index.html?s=nav")
        # One load of the nav page, then the final in-game navigation; nothing else replaced it.
        loads = [t for t in self.app.texts("out") if t.startswith("[game] R load ")]
        self.assertEqual(len(loads), 2, loads)

    def test_game_internal_schemes_load_inside_the_view(self):
        frames = {}
        since = 0
        for _ in range(3):
            index = self.app.report_index("frame", since=since)
            frame = self.app.report("frame", since=index)
            frames[frame["kind"]] = frame["location"]
            since = index + 1
        self.assertEqual(frames["data"], "data frame")
        self.assertEqual(frames["about"], "about:blank")
        self.assertTrue(frames["blob"].startswith("blob:"), frames)
        self.assertEqual(self.final["href"], "kavo://game/index.html?s=idle&after=nav")

    def test_blocked_navigations_are_not_logged_failed_loads_are(self):
        self.assertEqual(self.app.report("stayed"), "kavo://game/index.html?s=nav")
        native = [t for t in self.app.texts("err") if t.startswith("[native]")]
        self.assertEqual(len(native), 1, native)
        self.assertRegex(native[0], r"^\[native\] loading failed: \S")
        self.assertIn("blob:kavo://game/", native[0])


if __name__ == "__main__":
    unittest.main()
