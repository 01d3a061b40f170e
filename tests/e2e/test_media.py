"""Audio and video from the game scheme play, seek and keep reporting their game URLs.

WebKitGTK's media stack cannot load a custom scheme by itself; the shell's media script routes
such loads through fetch() and blob URLs. These checks run the page media.html, which creates
media in the ways a game does and reports what it sees.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

GAME = "kavo://game/"


class MediaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop()
        cls.app = cls.desktop.start(query="s=media")
        cls.app.wait_for_line("out", "[game] ready")

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def test_new_audio_with_a_relative_url_plays(self):
        audio = self.app.report("audio")
        self.assertTrue(audio.get("playing"), audio)
        self.assertAlmostEqual(audio["duration"], 2.0, delta=0.1)
        self.assertGreater(audio["advanced"], 0.2, "currentTime did not advance while playing")
        self.assertEqual(audio["src"], GAME + "media/tone.ogg")
        self.assertEqual(audio["attr"], "media/tone.ogg")
        self.assertEqual(audio["currentSrc"], GAME + "media/tone.ogg")
        self.assertTrue(audio["isAudio"])

    def test_markup_and_inner_html_audio_load(self):
        markup = self.app.report("markup")
        self.assertAlmostEqual(markup["duration"], 2.0, delta=0.1)
        self.assertEqual(markup["src"], GAME + "media/tone.wav")
        self.assertEqual(markup["attr"], "media/tone.wav")
        self.assertEqual(markup["currentSrc"], GAME + "media/tone.wav")
        injected = self.app.report("injected")
        self.assertAlmostEqual(injected["duration"], 2.0, delta=0.1)
        self.assertEqual(injected["currentSrc"], GAME + "media/tone.wav")

    def test_changing_src_before_the_first_file_arrives(self):
        switched = self.app.report("switched")
        self.assertEqual(switched["src"], GAME + "media/tone.ogg")
        self.assertEqual(switched["currentSrc"], GAME + "media/tone.ogg")
        self.assertEqual(switched["attr"], GAME + "media/tone.ogg")

    def test_video_from_source_children_seeks(self):
        video = self.app.report("video")
        self.assertAlmostEqual(video["duration"], 4.0, delta=0.1)
        self.assertAlmostEqual(video["currentTime"], 2.5, delta=0.15)
        self.assertEqual(video["currentSrc"], GAME + "media/clip.webm")
        self.assertEqual(video["src"], "", "a <source> choice leaves src empty")
        self.assertEqual(video["sources"], 2, "the <source> children are back in place")

    def test_missing_file_fails_like_any_broken_source(self):
        missing = self.app.report("missing")
        self.assertEqual(missing, {"error": 4, "src": GAME + "media/missing.wav"})
        self.app.wait_for_line(
            "err", "[game] error: failed to load " + GAME + "media/missing.wav")

    def test_only_the_missing_file_is_reported_as_an_error(self):
        self.app.report("video")
        self.app.report("audio")
        self.app.report("missing")
        self.app.report("switched")
        errors = [t for t in self.app.texts("err") if t.startswith("[game]")]
        self.assertEqual(errors, ["[game] error: failed to load " + GAME + "media/missing.wav"])


if __name__ == "__main__":
    unittest.main()
