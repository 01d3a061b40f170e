"""The game scheme as the page sees it through fetch(): statuses, headers and bytes for whole
files, byte ranges, folders, traversal attempts and missing files, plus the debug 404 lines and
the bootstrap script's report of a broken image. One run of the program with debug on.
"""

import hashlib
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

GAME = "kavo://game/"
BYTES = bytes((i * 7 + 3) % 256 for i in range(1000))
THEME = bytes((i * 13) % 256 for i in range(1000))
# Several hundred KiB whose bytes differ from those at any nearby offset, so a piece of the body
# that is lost, repeated or read from the wrong place changes its digest.
LARGE = bytes((i * 7 + i // 251) % 256 for i in range(300 * 1024 + 123))
FILE_HEADERS = {"accept-ranges", "cache-control", "access-control-allow-origin", "content-type",
                "content-length"}
# A build with shared memory (KAVO_SHARED_MEMORY) adds the two cross-origin isolation headers
# to every answer.
ISOLATION = ({"cross-origin-opener-policy": "same-origin",
              "cross-origin-embedder-policy": "require-corp"}
             if os.environ.get("KAVO_BUILT_SHARED_MEMORY", "0").lower() in ("1", "on", "true")
             else {})
NOT_FOUND_HEADERS = {"content-type": "text/plain; charset=utf-8", "content-length": "9",
                     "cache-control": "no-cache", "access-control-allow-origin": "*", **ISOLATION}


class SchemeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop(window_manager=False)
        game = cls.desktop.install_page("probe")
        os.makedirs(os.path.join(game, "data"))
        os.makedirs(os.path.join(game, "nodir"))
        for name, content in (("bytes.bin", BYTES), ("theme.mp3", THEME), ("empty.bin", b""),
                              ("large.bin", LARGE)):
            with open(os.path.join(game, "data", name), "wb") as f:
                f.write(content)
        # Beside the game root: reachable only by climbing out of it.
        with open(cls.desktop.path("secret.txt"), "w") as f:
            f.write("secret")
        cls.app = cls.desktop.start(query="s=scheme", debug=True)
        cls.app.wait_for_line("out", "[game] ready")
        cls.results = {}
        since = 0
        while len(cls.results) < 19:
            index = cls.app.report_index("fetch", since=since)
            result = cls.app.report("fetch", since=index)
            cls.results[result["name"]] = result
            since = index + 1

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def check_file(self, name, status, body, content_type, content_range=None):
        r = self.results[name]
        self.assertNotIn("error", r, r)
        self.assertEqual(r["status"], status, name)
        expected = {"accept-ranges": "bytes", "cache-control": "no-cache",
                    "access-control-allow-origin": "*", "content-type": content_type,
                    "content-length": str(len(body)), **ISOLATION}
        if content_range:
            expected["content-range"] = content_range
        self.assertEqual(r["headers"], expected, name)
        self.assertEqual(r["length"], len(body), name)
        self.assertEqual(r["hex"], body[:512].hex(), name)

    def test_whole_files_and_ranges(self):
        cases = [
            # name, status, body, content type, content range
            ("whole", 200, BYTES, "application/octet-stream", None),
            ("range", 206, BYTES[100:200], "application/octet-stream", "bytes 100-199/1000"),
            ("suffix", 206, BYTES[995:], "application/octet-stream", "bytes 995-999/1000"),
            ("clamped", 206, BYTES[990:], "application/octet-stream", "bytes 990-999/1000"),
            ("unsatisfiable", 200, BYTES, "application/octet-stream", None),
            ("malformed", 200, BYTES, "application/octet-stream", None),
            ("mp3", 206, THEME[100:200], "audio/mpeg", "bytes 100-199/1000"),
            ("empty", 200, b"", "application/octet-stream", None),
            ("query", 206, BYTES[:4], "application/octet-stream", "bytes 0-3/1000"),
        ]
        for name, status, body, content_type, content_range in cases:
            with self.subTest(name):
                self.check_file(name, status, body, content_type, content_range)

    def test_long_bodies_arrive_whole_and_in_order(self):
        for name, status, body, content_range in (
                ("large", 200, LARGE, None),
                ("large-range", 206, LARGE[70001:250001], "bytes 70001-250000/%d" % len(LARGE))):
            with self.subTest(name):
                self.check_file(name, status, body, "application/octet-stream", content_range)
                self.assertEqual(self.results[name].get("sha256"),
                                 hashlib.sha256(body).hexdigest(), name)

    def test_folders_are_answered_with_their_index_page(self):
        with open(os.path.join(harness.PAGES, "probe", "index.html"), "rb") as f:
            root_index = f.read()
        with open(os.path.join(harness.PAGES, "probe", "sub", "index.html"), "rb") as f:
            sub_index = f.read()
        for name, body in (("root", root_index), ("folder", sub_index),
                           ("folder-no-slash", sub_index)):
            with self.subTest(name):
                self.check_file(name, 200, body, "text/html; charset=utf-8")

    def test_unservable_urls_get_a_plain_404(self):
        for name in ("folder-without-index", "traversal", "traversal-deep", "traversal-slash",
                     "missing"):
            with self.subTest(name):
                r = self.results[name]
                self.assertEqual(r["status"], 404, r)
                self.assertEqual(r["headers"], NOT_FOUND_HEADERS)
                self.assertEqual(bytes.fromhex(r["hex"]), b"Not found")

    def test_each_404_writes_a_debug_line_with_the_url(self):
        for name in ("folder-without-index", "traversal", "traversal-deep", "traversal-slash",
                     "missing"):
            with self.subTest(name):
                url = self.results[name]["url"]
                self.assertTrue(url.startswith(GAME), url)
                self.assertIn("[native] 404 " + url, self.app.texts("out"))
        for r in self.results.values():
            self.assertNotIn(b"secret".hex(), r.get("hex", ""), r["name"])

    def test_a_broken_image_is_reported_by_the_page(self):
        self.app.wait_for_line("err", "[game] error: failed to load " + GAME + "img/missing.png")
        self.app.wait_for_line("out", "[native] 404 " + GAME + "img/missing.png")


if __name__ == "__main__":
    unittest.main()
