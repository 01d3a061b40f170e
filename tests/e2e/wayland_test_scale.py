"""A second output scale on Wayland: the compositor's monitor (2560 x 1600) set to scale 2 through
its display settings interface, as a player with a high-density screen has it. The game window
opens at its size in logical pixels, the page sees devicePixelRatio 2, and the update alert is
drawn at scale 2 (read from the dialog itself through the alert hook of test builds).
The switch to compositing of a canvas page shows no blank frame at that scale (the compositor's
frames read through its screen cast, screen_frames.py). test_scale.py checks the same under X11
with GDK_SCALE=2.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import screen_frames  # noqa: E402
import test_updater_prompts as prompts  # noqa: E402
import updater_feed  # noqa: E402
import wayland  # noqa: E402

LOGICAL_MONITOR = [1280, 800]


@unittest.skipUnless(prompts.test_hooks_built(), "the alert is read through a hook of test builds "
                     "(configure with -DKAVO_TEST_HOOKS=ON)")
class WaylandScaleTest(harness.DesktopTest):
    @classmethod
    def make_desktop(cls):
        return wayland.WaylandDesktop(size="2560x1600")

    @classmethod
    def play(cls):
        desktop = cls.desktop
        desktop.set_scale(2)
        with updater_feed.FeedServer(desktop.path("certs")) as feed:
            feed.set_feed("0.2.0")
            app = cls.app = desktop.start(page="scale", extra_env=feed.program_env())
            cls.page = app.report("scale")
            cls.window = desktop.wait_window(lambda w: w["role"] == "frame" and w["active"],
                                             "the game window")
            # The launch's silent check offers 0.2.0.
            cls.alert, err = prompts.next_alert(app, 0)
            desktop.wait_window(lambda w: w["role"] == "alert" and w["active"], "the alert")
            desktop.key("Escape")
            app.wait_for("err", lambda t: t.startswith(prompts.ANSWERED), since=err)
            desktop.key("ctrl+q")
            cls.status = app.wait_exit()

    def test_the_page_sees_device_pixel_ratio_2_at_the_logical_size(self):
        self.assertEqual(self.page["dpr"], 2)
        self.assertEqual(self.page["size"][0], self.window["size"][0])
        self.assertLessEqual(self.window["size"][0], LOGICAL_MONITOR[0])
        self.assertLessEqual(self.window["size"][1], LOGICAL_MONITOR[1])

    def test_the_alert_is_drawn_at_scale_2(self):
        self.assertEqual(self.alert["scale"], 2, self.alert)
        self.assertTrue(self.alert["modal"] and self.alert["transient"], self.alert)
        self.assertEqual(self.status, 0)


class WaylandPictureTest(harness.DesktopTest):
    """The switch to compositing at monitor scale 2 leaves no blank frame: every frame the
    compositor paints (its screen cast), from before the start until a second after the held
    picture was let go, shows the page (its colour or its canvas's) after the first that shows
    it."""

    @classmethod
    def make_desktop(cls):
        return wayland.WaylandDesktop(size="2560x1600")

    @classmethod
    def play(cls):
        cls.desktop.set_scale(2)
        cls.lines, cls.blank, cls.frames = screen_frames.through_switch(cls.desktop)

    def test_no_blank_frame_follows_the_first_picture_through_the_switch(self):
        screen_frames.check_through_switch(self, self.lines, self.blank, self.frames, 10)


if __name__ == "__main__":
    unittest.main()
