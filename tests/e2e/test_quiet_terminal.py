"""The terminal shows the shell's and the game's lines, not the sound libraries' notices about a
missing sound device. GStreamer's automatic sink tries ALSA and then OpenAL; both write such
notices from the web process each time a sound starts. Here ALSA is given a configuration whose
default device is a card that does not exist, so that the notices come on any machine; the
"quiet" page (pages/quiet/quiet.js) plays a sound and then sends a command the shell does not
know, which the shell logs as an error.
- Without debug mode standard error holds no ALSA or OpenAL line, the shell's error is there and
  the sound plays all the same (on the sink that takes it when no device opens).
- In debug mode the ALSA notices are log lines of the shell on standard output, which proves the
  configuration above did make the library complain.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

NO_CARD = "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n"
SHELL_ERROR = "[native] unknown bridge command: noSuchCommand"


def plumbing(text):
    return text.startswith("ALSA lib ") or text.startswith("AL lib:") or "(EE)" in text


class QuietTerminalTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        config = desktop.path("alsa.conf")
        with open(config, "w") as f:
            f.write(NO_CARD)
        env = {"ALSA_CONFIG_PATH": config}
        # Two save folders: two copies at once, neither handing over to the other.
        cls.plain = desktop.start(page="quiet", saves=desktop.path("saves-plain"), extra_env=env)
        cls.debug = desktop.start(page="quiet", saves=desktop.path("saves-debug"), extra_env=env,
                                  debug=True)
        cls.played = {}
        for name, app in (("plain", cls.plain), ("debug", cls.debug)):
            cls.played[name] = app.report("played")
            # The notices come as the sink is set up, before the sound plays and so before the
            # page sends the command.
            app.wait_for_line("err", SHELL_ERROR)
        cls.confined = cls.plain.web_processes_confined()

    def test_sound_plays_without_a_device(self):
        for name, played in self.played.items():
            self.assertEqual(played, {"advanced": True}, name)

    def test_standard_error_has_no_sound_library_lines(self):
        self.assertTrue(self.confined, "the page plays in WebKit's sandbox")
        errors = self.plain.texts("err")
        self.assertIn(SHELL_ERROR, errors)
        self.assertEqual([t for t in errors if plumbing(t)], [], self.plain.tail())

    def test_debug_mode_logs_the_alsa_notices(self):
        notices = [t for t in self.debug.texts("out")
                   if t.startswith("[native] sound library: ALSA ")]
        self.assertTrue(notices, self.debug.tail())
        self.assertEqual([t for t in self.debug.texts("err") if t.startswith("ALSA lib ")], [])


if __name__ == "__main__":
    unittest.main()
