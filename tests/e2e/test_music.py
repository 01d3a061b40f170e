"""Music whose first source is missing plays the next one, however the game starts it, on the
"music" page (pages/music/music.js), with its output recorded from a sound server:
- the game's music, an <audio> built by script whose .ogg answers 404 and whose .mp3 loads,
  started with play() in the same task, is heard: the recording is above silence;
- markup, an element played before it is in the document, new Audio() with <source> children,
  <video> and the autoplay attribute all go on to the source that loads;
- so does markup that the parser gives in two tasks (it stops at a script between the sources),
  played while only its first source is there; the media script used to give up on that source
  alone (play() rejected with NotSupportedError, or the engine left on a game URL it cannot
  load, where play() never settled);
- when no source loads, play() is rejected with NotSupportedError instead of staying open.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import sound_sink  # noqa: E402

GAME = "kavo://game/media/"


def played(file):
    return {"settled": "resolved", "playing": True, "advanced": True, "errors": 0,
            "currentSrc": GAME + file}


class MusicTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.sink = sound_sink.SoundSink(desktop)
        with cls.sink.recording():
            app = cls.app = desktop.start(page="music")
            cls.music = app.report("music")
            cls.split = app.report("split")
            cls.confined = app.web_processes_confined()
            app.report("musicEnded")
        desktop.xdotool("windowactivate", "--sync", app.window_id())
        desktop.xdotool("key", "ctrl+n")
        cls.others = {key: app.report(key)
                      for key in ("markup", "built", "audio", "video", "autoplay", "none")}

    def test_the_music_is_heard(self):
        self.assertTrue(self.confined, "the page plays in WebKit's sandbox")
        self.assertEqual(self.music, played("tone.mp3"))
        # The tone peaks near 4096; silence, which is what the page made when play() was cut
        # off, records as 0.
        self.assertGreater(self.sink.level(), 1000)

    def test_every_way_of_starting_goes_on_to_the_source_that_loads(self):
        for key, file in (("markup", "tone.mp3"), ("built", "tone.mp3"), ("audio", "tone.mp3"),
                          ("video", "clip.webm"), ("autoplay", "tone.mp3")):
            with self.subTest(key):
                self.assertEqual(self.others[key], played(file))

    def test_markup_given_in_two_tasks_goes_on_to_its_later_source(self):
        self.assertEqual(self.split, played("tone.mp3"))

    def test_when_no_source_loads_play_is_rejected(self):
        self.assertEqual(self.others["none"],
                         {"settled": "NotSupportedError", "playing": False, "networkState": 3})


if __name__ == "__main__":
    unittest.main()
