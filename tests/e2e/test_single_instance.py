"""One copy of the program plays one save folder. A second start for the folder that a running
copy plays brings that copy's window to the front over the session bus and ends with status 0,
without a window, a game or a save of its own; when it can't reach the running copy (no bus, or
another bus) it says so and ends with a failure status. A start for another save folder runs
beside the first. --help and --version answer without a display.
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ACTIVE = "[native] visibility: active=true"


def startup_lines(app):
    return [t for t in app.texts("out") if t.startswith("[native] Kavo Dash ")]


class SecondStartTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        d = cls.desktop
        cls.first = d.start(query="s=idle", debug=True)
        cls.window = cls.first.window_id()
        cls.first.wait_for_line("out", "[game] ready")
        cls.first.wait_for("out", lambda t: t.startswith(ACTIVE))

    def cover_first(self):
        """Opens a window over the game that takes the focus; gives its id."""
        since = self.first.mark()
        cover = self.desktop.start_client("xmessage", "-geometry", "1280x800+0+0", "cover")
        self.first.wait_for("out", lambda t: t.startswith("[native] visibility: active=false"),
                            since=since)
        return cover

    def test_a_second_start_brings_the_running_copy_forward_and_ends(self):
        cover = self.cover_first()
        since = self.first.mark()
        saves = self.desktop.path("saves")
        before = sorted(os.listdir(saves)) if os.path.isdir(saves) else []
        second = self.desktop.start(query="s=idle", debug=True)
        self.assertEqual(second.wait_exit(), 0, second.tail())
        self.first.wait_for("out", lambda t: t.startswith(ACTIVE), since=since)
        harness.wait_until(
            lambda: self.desktop.xdotool("getactivewindow", check=False).strip() == self.window,
            20, "the running copy's window to be active")
        cover.kill()
        # The second start made no window, loaded no game and wrote nothing.
        self.assertEqual(second.texts("out"), [])
        self.assertEqual(second.texts("err"), [])
        windows = self.desktop.xdotool("search", "--all", "--onlyvisible", "--name",
                                       "^Kavo Dash$", check=False).split()
        self.assertEqual(windows, [self.window])
        after = sorted(os.listdir(saves)) if os.path.isdir(saves) else []
        self.assertEqual(after, before)

    def test_a_start_id_reaches_the_running_copy(self):
        # The launcher's startup id ends its feedback in the copy that shows the window: the
        # window carries the id afterwards.
        cover = self.cover_first()
        since = self.first.mark()
        second = self.desktop.start(
            query="s=idle", extra_env={"DESKTOP_STARTUP_ID": "kavo-e2e-42_TIME0"})
        self.assertEqual(second.wait_exit(), 0, second.tail())
        self.first.wait_for("out", lambda t: t.startswith(ACTIVE), since=since)
        cover.kill()
        prop = subprocess.run(["xprop", "-id", self.window, "_NET_STARTUP_ID"],
                              env=self.desktop.base_env(), capture_output=True, text=True)
        self.assertIn('"kavo-e2e-42_TIME0"', prop.stdout)

    def test_the_next_start_after_a_copy_ended_plays(self):
        # Nothing the ended copy started (its web processes, a relaunch) keeps the folder taken.
        saves = self.desktop.path("later-saves")
        first = self.desktop.start(query="s=idle", saves=saves)
        first.window_id()
        first.wait_for_line("out", "[game] ready")
        first.signal(signal.SIGTERM)
        self.assertEqual(first.wait_exit(), 0)
        again = self.desktop.start(query="s=idle", saves=saves)
        again.window_id()
        again.wait_for_line("out", "[game] ready")
        self.assertEqual(len(startup_lines(again)), 1)
        again.signal(signal.SIGTERM)
        self.assertEqual(again.wait_exit(), 0)

    def test_without_the_running_copys_bus_the_second_start_says_so_and_fails(self):
        for address in ("unix:path=" + self.desktop.path("no-such-bus"), "disabled:"):
            with self.subTest(address=address):
                second = self.desktop.start(
                    query="s=idle", extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
                self.assertNotEqual(second.wait_exit(), 0)
                errors = second.texts("err")
                self.assertTrue(any("already running for this save folder" in t for t in errors),
                                second.tail())
                self.assertEqual(startup_lines(second), [])

    def test_a_start_on_another_bus_says_so_and_fails(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        try:
            address = bus.stdout.readline().decode().strip()
            second = self.desktop.start(
                query="s=idle", extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
            self.assertNotEqual(second.wait_exit(), 0)
            self.assertTrue(any("already running for this save folder" in t
                                for t in second.texts("err")), second.tail())
        finally:
            bus.kill()
            bus.wait(10)
            bus.stdout.close()

    def test_a_running_copy_that_does_not_answer_is_reported_and_the_start_ends(self):
        self.first.signal(signal.SIGSTOP)
        try:
            second = self.desktop.start(query="s=idle", debug=True)
            self.assertEqual(second.wait_exit(), 1, second.tail())
            self.assertTrue(any("already running for this save folder" in t
                                and "didn't answer within 5 seconds" in t
                                for t in second.texts("err")), second.tail())
        finally:
            self.first.signal(signal.SIGCONT)

    def test_a_cache_folder_that_is_the_runtime_folder_takes_one_lock_and_plays(self):
        link = self.desktop.path("cache-is-run")
        if not os.path.islink(link):
            os.symlink(self.desktop.path("run"), link)
        other = self.desktop.start(query="s=idle", saves=self.desktop.path("linked-saves"),
                                   extra_env={"XDG_CACHE_HOME": link})
        other.wait_for_line("out", "[game] ready")
        self.assertIsNone(other.proc.poll())
        other.signal(signal.SIGTERM)
        self.assertEqual(other.wait_exit(), 0)

    def test_a_start_for_another_save_folder_runs_beside_it(self):
        other = self.desktop.start(query="s=idle", saves=self.desktop.path("other-saves"))
        window = other.window_id()
        other.wait_for_line("out", "[game] ready")
        self.assertNotEqual(window, self.window)
        self.assertIsNone(other.proc.poll())
        other.signal(signal.SIGTERM)
        self.assertEqual(other.wait_exit(), 0)


class WithoutADisplayTest(unittest.TestCase):
    def run_plain(self, *args):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": "/nonexistent"}
        return subprocess.run([harness.executable(), *args], env=env, capture_output=True,
                              text=True, timeout=60)

    def test_help_and_version_answer_and_exit_0(self):
        help_run = self.run_plain("--help")
        self.assertEqual(help_run.returncode, 0, help_run.stderr)
        self.assertTrue(help_run.stdout.startswith("Usage: kavo-dash"), help_run.stdout)
        for name in ("KAVO_DEBUG", "KAVO_GAME_DIR", "KAVO_START_QUERY", "KAVO_SAVE_DIR",
                     "TOLLWICK_UPDATE_FEED", "KAVO_UPDATE_AUTOACCEPT"):
            self.assertIn(name, help_run.stdout)
        version = self.run_plain("--version")
        self.assertEqual(version.returncode, 0, version.stderr)
        self.assertRegex(version.stdout, r"^Kavo Dash \d+\.\d+\.\d+\n$")
        self.assertEqual(help_run.stderr + version.stderr, "")


if __name__ == "__main__":
    unittest.main()
