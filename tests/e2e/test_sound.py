"""Sound from the game scheme as real games set it up, with real playback (a "playing" event and
currentTime moving), on the "sound" page (pages/sound/sound.js):
- an <audio> whose first <source> is missing and whose second cannot be decoded plays the third,
  the two passed over get their error events, the element none;
- when no <source> is left, the sources get their errors, the element none, and play() is
  rejected rather than left open;
- copies cloned from a new Audio() before its file arrived play, and every element reports the
  page's own src text and the absolute game URL, never a blob: URL;
- elements playing the same file share one fetch: with the file deleted from the game folder
  after the first element loaded it, a copy and a new element for it still play.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

GAME = "kavo://game/"


def played(attr, url):
    return {"settled": "resolved", "playing": True, "advanced": True, "errors": 0,
            "attr": attr, "src": "" if attr is None else url, "currentSrc": url}


class SoundTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        app = cls.app = desktop.start(page="sound")
        cls.fallback = app.report("fallback")
        cls.skipped = app.report("skipped")
        cls.nothing = app.report("nothing")
        cls.pool = [app.report(f"pool{i}") for i in range(3)]
        cls.once = app.report("once")
        os.remove(desktop.path("game-sound", "media", "once.wav"))
        window = app.window_id()
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.xdotool("key", "ctrl+n")
        cls.once_copy = app.report("onceCopy")
        cls.once_new = app.report("onceNew")

    def test_resource_selection_goes_on_to_the_source_that_plays(self):
        self.assertEqual(self.fallback, played(None, GAME + "media/tone.ogg"))
        self.assertEqual(self.skipped, ["media/missing.ogg", "media/broken.ogg"])

    def test_with_no_source_left_the_sources_fail_and_play_is_rejected(self):
        self.assertEqual(self.nothing["settled"], "NotSupportedError")
        self.assertEqual(self.nothing["sourceErrors"], ["media/missing.ogg", "media/broken.ogg"])
        self.assertEqual(self.nothing["elementErrors"], 0)
        self.assertEqual(self.nothing["networkState"], 3)  # NETWORK_NO_SOURCE

    def test_copies_made_before_the_file_arrived_play(self):
        for i, result in enumerate(self.pool):
            self.assertEqual(result, played("media/tone.wav", GAME + "media/tone.wav"),
                             f"element {i}")

    def test_elements_playing_one_file_share_its_fetch(self):
        self.assertEqual(self.once, {"playing": True})
        self.assertEqual(self.once_copy, played("media/once.wav", GAME + "media/once.wav"))
        self.assertEqual(self.once_new, played("media/once.wav", GAME + "media/once.wav"))

    def test_only_the_sources_that_failed_are_logged(self):
        errors = [t for t in self.app.texts("err") if t.startswith("[game]")]
        self.assertEqual(sorted(errors), sorted(
            ["[game] error: failed to load " + GAME + "media/missing.ogg",
             "[game] error: failed to load " + GAME + "media/broken.ogg"] * 2))


if __name__ == "__main__":
    unittest.main()
