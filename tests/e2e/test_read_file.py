"""KavoNative.readFile as the game's page sees it, with WebKit's sandbox on: a file's bytes
whole (checksum equal), by a relative path, a "/" path or a game URL; an empty file; and the
refusals a maker gets: a missing file, an escape from the game folder (written or encoded), another
origin, a folder, a file too large for the page, a path that is not text. A link in the game folder is answered as the scheme
answers it (the game's maker put it there): its target's bytes, or "not found" for a dangling one.
One start of the program; the page reads every case and reports, then reloads and reads again."""

import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# A little over 1 MiB whose bytes differ from those at nearby offsets, so a piece read twice,
# lost or read from the wrong place changes the checksum.
BLOB = bytes((i * 7 + i // 251) % 256 for i in range(1024 * 1024 + 4099))
SECRET = b"secret beside the game folder"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class ReadFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop(window_manager=False)
        game = cls.desktop.install_page("readfile")
        data = os.path.join(game, "data")
        os.makedirs(data)
        for name, content in (("blob.bin", BLOB), ("empty.bin", b""),
                              ("two words.txt", b"two words")):
            with open(os.path.join(data, name), "wb") as f:
                f.write(content)
        # A sparse file of 1 TiB: more than the page may hold, whatever the engine's own limit.
        with open(os.path.join(data, "huge.bin"), "wb") as f:
            f.truncate(1 << 40)
        secret = cls.desktop.path("secret.txt")
        with open(secret, "wb") as f:
            f.write(SECRET)
        os.symlink(secret, os.path.join(data, "outside-link"))
        os.symlink(os.path.join(game, "no-such-file"), os.path.join(data, "dangling-link"))
        cls.app = cls.desktop.start(page="readfile")
        cls.app.wait_for_line("out", "[game] ready")
        cls.api = cls.app.report("api")
        cls.results = {r["name"]: r for r in cls.app.reports("read")}
        cls.fetched_link = cls.app.report("fetch-link")
        cls.after_reload = cls.app.report("after-reload")
        cls.confined = cls.app.web_processes_confined()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def test_runs_in_the_sandbox(self):
        self.assertTrue(self.confined, self.app.tail())

    def test_page_gets_read_file_and_nothing_else(self):
        self.assertEqual(self.api["readFile"], "function")
        self.assertIn("readFile", self.api["members"])
        self.assertFalse(self.api["leftOnWindow"])

    def test_a_reloaded_page_reads_again(self):
        self.assertEqual(self.after_reload, {"sha256": sha256(BLOB)})

    def test_files_arrive_whole(self):
        for name, body in (("file", BLOB), ("leading-slash", BLOB), ("game-url", BLOB),
                           ("escaped-name", b"two words"), ("empty", b"")):
            with self.subTest(name):
                r = self.results[name]
                self.assertNotIn("error", r, r)
                self.assertTrue(r["isArrayBuffer"], r)
                self.assertEqual(r["length"], len(body), r)
                self.assertEqual(r["sha256"], sha256(body), r)

    def test_refusals_say_why(self):
        cases = [
            # name, code, text the message holds
            ("missing", "not-found", '"data/missing.bin" was not found in the game folder'),
            ("escape", "outside", '"../secret.txt" is outside the game folder'),
            ("escape-encoded", "outside", "is outside the game folder"),
            ("escape-deep", "outside", "is outside the game folder"),
            ("other-origin", "outside", '"https://example.com/x" is outside the game folder'),
            ("folder", "folder", '"data" is a folder'),
            ("folder-slash", "folder", "is a folder"),
            ("root", "folder", "is a folder"),
            ("link-dangling", "not-found", "was not found"),
            ("huge", "too-large", '"data/huge.bin" is too large for the page (1099511627776 bytes)'),
        ]
        for name, code, text in cases:
            with self.subTest(name):
                r = self.results[name]
                self.assertEqual((r.get("error"), r.get("code")), ("Error", code), r)
                self.assertIn(text, r["message"])
                self.assertTrue(r["message"].startswith("KavoNative.readFile: "), r)
        self.assertEqual(self.results["not-text"]["error"], "TypeError")

    def test_a_link_is_answered_as_the_scheme_answers_it(self):
        self.assertEqual(self.fetched_link, {"status": 200, "sha256": sha256(SECRET)})
        r = self.results["link-outside"]
        self.assertEqual((r.get("length"), r.get("sha256")), (len(SECRET), sha256(SECRET)), r)


if __name__ == "__main__":
    unittest.main()
