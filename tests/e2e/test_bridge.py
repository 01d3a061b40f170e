"""Every bridge command from a real page, the log lines each one writes and on which stream, and
bodies that must leave no trace. One run of the program with debug on: the page (probe.js,
scenario "bridge") posts everything in order, toggles full screen twice, and ends with "quit",
which goes through the quit handshake.
"""

import json
import re
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def between(lines, begin, end):
    first = lines.index(begin)
    return lines[first + 1:lines.index(end, first)]


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop()
        cls.app = cls.desktop.start(query="s=bridge", debug=True)
        try:
            cls.status = cls.app.wait_exit(timeout=150)
        except AssertionError:
            cls.desktop.close()
            raise
        cls.out = cls.app.texts("out")
        cls.err = cls.app.texts("err")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def reports(self, key):
        prefix = f"[game] R {key} "
        return [json.loads(t[len(prefix):]) for t in self.out if t.startswith(prefix)]

    def after(self, lines, marker):
        return lines[lines.index(marker) + 1:]

    def test_malformed_and_unserialisable_bodies_produce_no_output(self):
        self.assertEqual(between(self.out, "[game] M begin", "[game] M end"), [])
        self.assertEqual(between(self.err, "[game] error: M begin", "[game] error: M end"), [])

    def test_game_log_levels_go_to_the_right_stream(self):
        out = self.after(self.out, "[game] M end")
        err = self.after(self.err, "[game] error: M end")
        self.assertEqual(out[:4], ["[game] plain line", "[game] info line",
                                   "[game] debug: debug line", "[game] "])
        self.assertEqual(err[:4], ["[game] warn: low memory", "[game] error: error line",
                                   "[game] warning: warning line",
                                   "[native] unknown bridge command: Save"])

    def test_save_accepted_and_refused(self):
        self.assertIn("[native] saved 11 bytes", self.out)
        refusals = [t for t in self.err if t.startswith("[native] save ignored")]
        self.assertEqual(refusals[:3], [
            "[native] save ignored: no json string",
            "[native] save ignored: no json string",
            "[native] save ignored: save is not valid JSON (must be an object or array)"])

    def test_open_url_uses_the_browser_for_https_only(self):
        # Each URL is handed to the desktop without waiting, so they may arrive in any order.
        self.assertEqual(sorted(self.desktop.wait_opened(2)),
                         ["HTTPS://example.com/Upper", "https://example.com/opened?a=1"])
        refused = [t for t in self.err if t.startswith("[native] openURL")]
        self.assertEqual(refused, [
            "[native] openURL ignored (https only): http://example.com/plain",
            "[native] openURL ignored (https only): mailto:someone@example.com",
            "[native] openURL ignored (https only): 42"])

    def test_refused_store_request_is_logged_and_answered(self):
        self.assertIn("[native] net request refused: DELETE /checkout", self.err)
        self.assertEqual(self.reports("net"), [{"id": 7, "status": 0, "text": ""}])

    def test_a_burst_of_ten_thousand_messages_arrives_whole_and_in_order(self):
        burst = [t for t in self.out if re.fullmatch(r"\[game\] burst \d+", t)]
        self.assertEqual(burst, [f"[game] burst {i}" for i in range(10000)])
        self.assertLess(self.out.index("[game] burst 9999"), self.out.index("[game] burst done"))

    def test_ready_is_logged(self):
        self.assertEqual(self.out.count("[game] ready"), 1)

    def test_toggle_fullscreen_fills_the_screen_and_comes_back(self):
        # The view opens at the size worked out from the 1280 x 800 screen (95% of its height,
        # less the title bar allowance, scaled from 1600 x 1000), with the menu bar above it.
        size = self.reports("size")[0]
        self.assertEqual(size, [1171, 732])
        self.assertEqual(self.reports("fullscreen")[0], [1280, 800])
        self.assertEqual(self.reports("windowed")[0], size)

    def test_quit_goes_through_the_handshake_and_exits_cleanly(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.out.count("[native] \u2192 flushSave"), 1)
        self.assertEqual(self.reports("cmd").count("flushSave"), 1)
        self.assertEqual(json.loads(self.desktop.save_text()), {"flushed": True})
        # The flushed save was stored before the program ended.
        flushed = self.out.index("[native] \u2192 flushSave")
        self.assertIn("[native] saved 16 bytes", self.out[flushed:])

    def test_no_unexpected_native_errors(self):
        expected_prefixes = ("[native] save ignored", "[native] openURL ignored",
                             "[native] unknown bridge command", "[native] net request refused")
        native = [t for t in self.err if t.startswith("[native]")]
        self.assertEqual([t for t in native if not t.startswith(expected_prefixes)], [])


if __name__ == "__main__":
    unittest.main()
