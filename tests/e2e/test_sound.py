"""Sound from the game scheme as real games set it up, with real playback (a "playing" event and
currentTime moving): an <audio> whose first <source> is missing and whose second cannot be
decoded plays the third, with no error on the element; copies cloned from a new Audio() before
its file arrived play, their play() promises settle, and each reports the page's own src text
and the absolute game URL, never a blob: URL.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

GAME = "kavo://game/"


class SoundTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        cls.app = cls.desktop.start(page="sound")
        cls.fallback = cls.app.report("fallback")
        cls.pool = [cls.app.report(f"pool{i}") for i in range(3)]

    def test_resource_selection_goes_on_to_the_source_that_plays(self):
        self.assertEqual(self.fallback, {
            "settled": "resolved", "playing": True, "advanced": True, "errors": 0,
            "attr": None, "src": "", "currentSrc": GAME + "media/tone.ogg"})

    def test_copies_made_before_the_file_arrived_play(self):
        for i, played in enumerate(self.pool):
            self.assertEqual(played, {
                "settled": "resolved", "playing": True, "advanced": True, "errors": 0,
                "attr": "media/tone.wav", "src": GAME + "media/tone.wav",
                "currentSrc": GAME + "media/tone.wav"}, f"element {i}")


if __name__ == "__main__":
    unittest.main()
