"""A second output scale under X11: GDK_SCALE=2 on a 2560 x 1600 screen (1280 x 800 in logical
pixels). The page sees devicePixelRatio 2; the game window, menu bar included, and the update
alert are drawn at scale 2: their X windows hold twice the pixels of their logical size (the page's
CSS size; about that for the alert's size in the accessibility tree, which includes the frame).
The switch to compositing of a canvas page shows no blank frame at that scale.
wayland_test_scale.py checks the same on Wayland.
"""

import json
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import screen_frames  # noqa: E402
import test_updater_prompts as prompts  # noqa: E402
import updater_feed  # noqa: E402

# Lists the accessible windows (wayland_session.py works on any display).
WINDOWS = ["/usr/bin/python3", os.path.join(HERE, "wayland_session.py"), "windows"]


@unittest.skipUnless(prompts.test_hooks_built(), "the alert is read through a hook of test builds "
                     "(configure with -DKAVO_TEST_HOOKS=ON)")
class X11ScaleTest(harness.DesktopTest):
    @classmethod
    def make_desktop(cls):
        return harness.Desktop(size="2560x1600x24")

    @classmethod
    def play(cls):
        desktop = cls.desktop
        with updater_feed.FeedServer(desktop.path("certs")) as feed:
            feed.set_feed("0.2.0")
            env = dict(feed.program_env(), GDK_SCALE="2")
            app = cls.app = desktop.start(page="scale", extra_env=env)
            window = app.window_id()
            cls.page = app.report("scale")
            cls.geometry = desktop.window_geometry(window)
            # The launch's silent check offers 0.2.0.
            cls.alert, err = prompts.next_alert(app, 0)
            cls.alert_geometry = desktop.window_geometry(str(cls.alert["window"]))
            out = subprocess.run(WINDOWS, env=desktop.base_env(), capture_output=True, text=True,
                                 timeout=60)
            cls.accessible = [w for w in json.loads(out.stdout.strip().splitlines()[-1])
                              if w["role"] == "alert"]
            prompts.answer(desktop, app, cls.alert, err, "Escape")
            app.signal(signal.SIGTERM)
            cls.status = app.wait_exit()

    def test_the_page_sees_device_pixel_ratio_2(self):
        self.assertEqual(self.page["dpr"], 2)

    def test_the_game_window_and_its_menu_bar_are_drawn_at_scale_2(self):
        _, _, width, height = self.geometry
        page_width, page_height = self.page["size"]
        self.assertEqual(width, 2 * page_width)
        # Below the page, the menu bar: a whole number of logical pixels, drawn doubled too.
        self.assertEqual(height % 2, 0)
        self.assertGreater(height // 2 - page_height, 10)

    def test_the_alert_is_drawn_at_scale_2(self):
        self.assertEqual(self.alert["scale"], 2, self.alert)
        self.assertEqual(len(self.accessible), 1, self.accessible)
        # The accessible size is the logical one of the window manager's frame, a few pixels
        # larger than the dialog's own window: about half its pixels each way (the same at
        # scale 1).
        _, _, width, height = self.alert_geometry
        logical_width, logical_height = self.accessible[0]["size"]
        for pixels, logical in ((width, logical_width), (height, logical_height)):
            self.assertTrue(1.75 <= pixels / logical <= 2, (self.alert_geometry,
                                                            self.accessible))
        self.assertEqual(self.status, 0)


class X11PictureTest(harness.DesktopTest):
    """The switch to compositing at GDK_SCALE=2 leaves no blank frame: a grab of the screen every
    50 ms, from before the start until a second after the held picture was let go, shows the
    page (its colour or its canvas's) in every frame after the first that shows it."""

    @classmethod
    def make_desktop(cls):
        return harness.Desktop(size="2560x1600x24")

    @classmethod
    def play(cls):
        cls.lines, cls.blank, cls.frames = screen_frames.through_switch(
            cls.desktop, extra_env={"GDK_SCALE": "2"})

    def test_no_blank_frame_follows_the_first_picture_through_the_switch(self):
        screen_frames.check_through_switch(self, self.lines, self.blank, self.frames, 20)


if __name__ == "__main__":
    unittest.main()
