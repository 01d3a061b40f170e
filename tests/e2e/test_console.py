"""With KAVO_DEBUG=1 the page's console output reaches the shell's log as "[game] " lines, on
standard output for log, info and debug and on standard error for warn and error; without it,
nothing of the console reaches the log.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def game_lines(app, stream):
    return [t for t in app.texts(stream) if t.startswith("[game] ")]


class ConsoleTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        cls.debug = cls.desktop.start(page="console", debug=True)
        cls.debug.wait_for_line("out", "[game] done")
        # Beside the first copy: another save folder is another player.
        cls.plain = cls.desktop.start(page="console", saves=cls.desktop.path("plain-saves"))
        cls.plain.wait_for_line("out", "[game] done")

    def test_log_info_and_debug_go_to_standard_output_in_order(self):
        self.assertEqual(game_lines(self.debug, "out"), [
            '[game] plain 42 {"level":3,"name":"forest"} [1,"two"] null undefined',
            "[game] info line",
            '[game] debug: debug {"x":1} extra',
            "[game] cyclic [object Object]",
            "[game] done",
        ])

    def test_warn_and_error_go_to_standard_error(self):
        lines = game_lines(self.debug, "err")
        self.assertEqual(lines[0], "[game] warn: low on fuel: 7 left")
        self.assertTrue(lines[1].startswith("[game] error: TypeError: bad move"), lines)
        self.assertEqual(len(lines), 2, lines)

    def test_without_debug_the_console_stays_out_of_the_log(self):
        self.assertEqual(game_lines(self.plain, "out"), ["[game] done"])
        self.assertEqual(game_lines(self.plain, "err"), [])


if __name__ == "__main__":
    unittest.main()
