"""A second start from the launcher brings the running game forward on Wayland, under GNOME's
compositor started headless (wayland.py).

The game plays; a launcher (wayland_launcher.py, a full-screen window of another program) takes
the focus, which pauses the game. The player clicks the launcher, which asks the compositor for an
activation token as a launcher does (xdg_activation_v1, with the click's serial) and starts the
program again for the same save folder with the token in XDG_ACTIVATION_TOKEN. That start hands
over to the running copy and ends at once with status 0, silent; the running copy presents its
window with the token, the compositor gives it the focus and the game resumes. Without the token
the compositor would only mark the window as wanting attention.

Whatever the save folder (and so the application's id on the bus), the game window's Wayland app
id is the launcher entry's, com.tollwick.KavoDash, as the client's own protocol log shows.
"""

import os
import re
import select
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wayland  # noqa: E402

ACTIVE = "[native] visibility: active=true"
INACTIVE = "[native] visibility: active=false"
LAUNCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wayland_launcher.py")


class Launcher(wayland._Helper):
    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = desktop._spawn([wayland.SYSTEM_PYTHON, LAUNCHER], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)

    def answered(self, timeout):
        """Whether a line has come (or the launcher ended) within `timeout` seconds."""
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        return bool(ready)

    def expect(self, word):
        line = self.read_line()
        if line.split(" ")[0] != word:
            raise AssertionError(f"the launcher said {line!r}, not {word!r}")
        return line[len(word) + 1:]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        super().close()


class WaylandActivationTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        saves = desktop.path("saves")
        app = cls.app = desktop.start(query="s=idle", debug=True, saves=saves)
        app.wait_for_line("out", "[game] ready")
        app.wait_for("out", lambda t: t.startswith(ACTIVE))

        since = app.mark()
        launcher = cls.launcher = Launcher(desktop)
        launcher.expect("focused")
        app.wait_for("out", lambda t: t.startswith(INACTIVE), since=since)
        # The seat's pointer, over the launcher, which covers the monitor.
        desktop.move_pointer(5, 5)
        launcher.write_line("click")
        # The seat's pointer gives the launcher's surface its focus with a motion over it: the
        # click is made again, nudging the pointer to and fro, until the launcher has seen one.
        nudge = 1.0
        deadline = time.monotonic() + wayland.harness.DEFAULT_TIMEOUT
        while not launcher.answered(0.5) and time.monotonic() < deadline:
            desktop.click(nudge)
            nudge = -nudge
        launcher.expect("clicked")
        launcher.write_line("token")
        cls.token = launcher.expect("token")

        since = app.mark()
        second = cls.second = desktop.start(query="s=idle", debug=True, saves=saves,
                                            extra_env={"XDG_ACTIVATION_TOKEN": cls.token},
                                            launch_input=False)
        cls.second_status = second.wait_exit()
        app.wait_for("out", lambda t: t.startswith(ACTIVE), since=since,
                     what="the running copy's window active again")
        app.wait_for_line("out", "[native] \u2192 resume-visible", since=since)
        cls.window = desktop.wait_window(
            lambda w: w["title"] == "Kavo Dash" and w["role"] == "frame" and w["active"],
            "the game window active")
        launcher.close()

        since = app.mark()
        desktop.key("ctrl+q")
        cls.status = app.wait_exit()

    def test_the_launcher_got_a_token(self):
        self.assertTrue(self.token, "the compositor gave the launcher no activation token")

    def test_the_second_start_hands_over_and_ends_silently(self):
        self.assertEqual(self.second_status, 0, self.second.tail())
        self.assertEqual(self.second.texts("out"), [])
        self.assertEqual(self.second.texts("err"), [])

    def test_the_running_copy_comes_forward_and_plays_on(self):
        self.assertTrue(self.window["active"])
        self.assertEqual(self.status, 0, self.app.tail())


class WaylandAppIdTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        app = cls.app = desktop.start(query="s=idle", saves=desktop.path("other-saves"),
                                      extra_env={"WAYLAND_DEBUG": "client"})
        app.wait_for_line("out", "[game] ready")
        desktop.key("ctrl+q")
        cls.status = app.wait_exit()
        # The requests that named a toplevel's app id, in the order the program sent them.
        cls.app_ids = [m.group(1) for t in app.texts("err")
                       for m in [re.search(r'xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)', t)] if m]

    def test_the_windows_app_id_is_the_launcher_entrys(self):
        self.assertTrue(self.app_ids, "no app id was sent")
        self.assertEqual(self.app_ids[-1], "com.tollwick.KavoDash", self.app_ids)
        self.assertEqual(self.status, 0, self.app.tail())


if __name__ == "__main__":
    unittest.main()
