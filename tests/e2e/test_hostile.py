"""The shell against a hostile disk and a hostile page: a FIFO where the save should be and a
leftover temporary save, bursts of concurrent game-file requests under a low open-file limit, page
log text that tries to pass for the shell's own lines, and a game file cut short while it streams.
"""

import json
import os
import stat
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def start_limited(desktop, nofile, query, page="hostile", debug=False):
    """Starts the program under `prlimit --nofile=<soft>:<hard>`, as a session with that limit
    would; otherwise like Desktop.start."""
    env = desktop.base_env()
    env["KAVO_GAME_DIR"] = desktop.install_page(page)
    env["KAVO_SAVE_DIR"] = desktop.path("saves")
    env["KAVO_START_QUERY"] = query
    if debug:
        env["KAVO_DEBUG"] = "1"
    app = harness.App(desktop, ["prlimit", "--nofile=%d:%d" % nofile, "--",
                                harness.executable()], env)
    desktop.apps.append(app)
    return app


class FifoSaveTest(harness.DesktopTest):
    """save.json is a FIFO and a crashed save left its temporary file: the program starts all the
    same, from the backup, says what it found, and the next save moves the FIFO aside whole."""

    @classmethod
    def play(cls):
        d = cls.desktop
        cls.saves = d.path("fifo-saves")
        os.makedirs(cls.saves)
        os.mkfifo(os.path.join(cls.saves, "save.json"))
        with open(os.path.join(cls.saves, "save.json.bak"), "w") as f:
            f.write('{"level":1}')
        cls.leftover = ".save.json.%s.tmp" % str(uuid.uuid4()).upper()
        with open(os.path.join(cls.saves, cls.leftover), "w") as f:
            f.write('{"level":"torn')
        cls.app = d.start(page="hostile", saves=cls.saves,
                          query="s=save&save=" + '{"level":2}')
        cls.load = cls.app.report("load")
        cls.app.report("saved")
        cls.app.wait_for("err", lambda t: t.startswith("[native] moved "))

    def test_the_window_comes_up_with_the_backup(self):
        self.assertTrue(self.app.window_id())
        self.assertEqual(self.load["initialSave"], {"level": 1})
        self.assertIn("[native] ignored %s: not a regular file"
                      % os.path.join(self.saves, "save.json"), self.app.texts("err"))

    def test_the_next_save_moves_the_fifo_aside(self):
        aside = [n for n in os.listdir(self.saves) if n.startswith("save.json.unusable-")]
        self.assertEqual(len(aside), 1, os.listdir(self.saves))
        self.assertIn("[native] moved %s aside to %s: it was not a regular file where the save "
                      "belongs" % (os.path.join(self.saves, "save.json"), aside[0]),
                      self.app.texts("err"))
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(self.saves, aside[0])).st_mode))
        path = os.path.join(self.saves, "save.json")
        self.assertTrue(os.path.isfile(path))
        self.assertEqual(self.desktop.save_text(saves=self.saves), '{"level":2}')
        self.assertEqual(self.desktop.save_text("save.json.bak", saves=self.saves), '{"level":1}')

    def test_the_leftover_temporary_file_is_removed(self):
        self.assertNotIn(self.leftover, os.listdir(self.saves))
        self.assertIn("[native] removed leftover temporary file "
                      + os.path.join(self.saves, self.leftover), self.app.texts("out"))


class BurstTest(harness.DesktopTest):
    """Hundreds of concurrent fetches of files that exist, with a soft open-file limit of 256:
    every one is answered 200 with the whole file."""

    window_manager = False
    COUNT = 600

    @classmethod
    def play(cls):
        game = cls.desktop.install_page("hostile")
        cls.sizes = {"small.bin": 16 * 1024, "large.bin": 256 * 1024}
        for name, size in cls.sizes.items():
            with open(os.path.join(game, name), "wb") as f:
                f.write(bytes(i % 253 for i in range(size)))

    def burst(self, name, nofile):
        app = start_limited(self.desktop, nofile, "s=burst&count=%d&file=%s&size=%d"
                            % (self.COUNT, name, self.sizes[name]), debug=True)
        try:
            result = app.report("burst", timeout=180)
        finally:
            app.kill()
        return app, result

    def test_small_files_hold_no_descriptor_while_they_wait(self):
        # The hard limit is the soft one: nothing can be raised, and small bodies are read at once.
        app, result = self.burst("small.bin", (256, 256))
        self.assertEqual(result, {"statuses": {"200": self.COUNT}, "whole": self.COUNT},
                         app.tail())

    def test_the_soft_limit_is_raised_to_the_hard_one(self):
        app, result = self.burst("large.bin", (256, 8192))
        self.assertEqual(result, {"statuses": {"200": self.COUNT}, "whole": self.COUNT},
                         app.tail())


class ForgedLogTest(harness.DesktopTest):
    """The page's log text keeps its words but cannot start a line of its own or drive the
    terminal: control characters arrive as visible escapes."""

    window_manager = False

    @classmethod
    def play(cls):
        cls.app = cls.desktop.start(page="hostile", query="s=forge")
        cls.app.report("forged")
        cls.app.wait_for("err", lambda t: t.startswith("[game] error: "))

    def test_control_characters_are_escaped(self):
        self.assertIn("[game] before\\n[native] update installed\\x1b[2J\\x1b]0;owned\\x07",
                      self.app.texts("out"))
        self.assertIn("[game] error: x\\r\\n[native] forged error\\u009b31m",
                      self.app.texts("err"))

    def test_no_forged_line_appears(self):
        for stream in ("out", "err"):
            for text in self.app.texts(stream):
                self.assertFalse(text.startswith("[native] update installed"), text)
                self.assertFalse(text.startswith("[native] forged"), text)
                self.assertNotIn("\x1b", text)


class CutShortTest(harness.DesktopTest):
    """A game file cut short while the page streams it: the page's read fails instead of ending
    as if the body were whole."""

    window_manager = False
    # Sparse, so reading it costs no disk. The shell reads ahead of the page as fast as WebKit takes
    # the pieces (about 200 MB/s here), and on a loaded machine the page's "streaming" line has
    # reached the test only after 4 GiB had gone by; a terabyte outlasts any such delay.
    SIZE = 1 << 40

    @classmethod
    def play(cls):
        game = cls.desktop.install_page("hostile")
        cls.path = os.path.join(game, "huge.bin")
        with open(cls.path, "wb") as f:
            f.truncate(cls.SIZE)
        cls.app = cls.desktop.start(page="hostile", query="s=cut&file=huge.bin")
        cls.streaming = cls.app.report("streaming")
        os.truncate(cls.path, 1 << 20)
        cls.result = cls.app.report("cut", timeout=120)

    def test_the_body_fails(self):
        self.assertEqual(self.streaming, {"status": 200, "length": str(self.SIZE)})
        self.assertTrue(self.result["failed"], self.result)
        self.assertLess(self.result["received"], self.SIZE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
