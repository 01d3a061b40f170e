"""What a killed update leaves in the temporary folder is removed by the next start, and nothing
else is: not another program's files, not the download of a second copy that is still running.

Version 0.1.0 (a copy of this build's application folder) is offered 0.2.0 by a loopback server
that sends the image slowly, accepts it by itself (KAVO_DEBUG with KAVO_UPDATE_AUTOACCEPT, the
check started from Help's menu) and is killed with SIGKILL, with its helpers, while the download
is under way. Its private working folder "twupdate-<UUID>" with the download in it stays behind.
A second copy (another save folder) starts, removes it and names it on standard error, leaves
the unrelated files alone, and then downloads the same offer itself. A third copy, started while
the second one downloads, removes a planted unpack folder of a killed run (a name earlier
versions left) but not the second copy's working folder.
"""

import os
import re
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
import test_self_update as self_update  # noqa: E402
import update_server  # noqa: E402

REMOVED = "[native] removed a leftover of an interrupted update: "
# Files of others in the shared temporary folder, named like the updater's own but not its own.
UNRELATED = {"twupdate-notes.txt": b"notes", "other-app-update.tar.xz": b"other",
             "twupdate-" + str(uuid.uuid4()).lower() + ".tar.xz": b"lower-case"}


def downloads(tmpdir):
    """The updater's download files in `tmpdir`, each as "<working folder>/<file>"."""
    found = []
    for folder in os.listdir(tmpdir):
        path = os.path.join(tmpdir, folder)
        if re.fullmatch(r"twupdate-[0-9A-F-]{36}", folder) and os.path.isdir(path):
            found += [folder + "/" + n for n in os.listdir(path)
                      if re.fullmatch(r"twupdate-[0-9A-F-]{36}\.tar\.xz", n)]
    return sorted(found)


class LeftoversAfterAKillTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        cls.tmp = desktop.path("tmp")
        games = desktop.path("games")
        os.makedirs(games)
        cls.app = self_update.make_app(games, "0.1.0")
        for name, data in UNRELATED.items():
            with open(os.path.join(cls.tmp, name), "wb") as f:
                f.write(data)
        server = cls.server = update_server.UpdateServer().__enter__()
        try:
            image = os.urandom(1 << 20)
            server.put("/kavo-0.2.0.tar.xz", image, mode="slow")
            server.put("/kavo.json", (
                '{"version": "0.2.0", "url": "%s/kavo-0.2.0.tar.xz", "size": %d, '
                '"sha256": "%s"}' % (server.base, len(image), "ab" * 32)).encode())
            server.put("/nothing.json", b'{"version": "0.1.0"}')

            # The first copy downloads and is killed, its helpers with it.
            first = cls.start("saves-a", "/kavo.json")
            cls.killed = cls.wait_download(first, [])
            cls.killed_size = os.path.getsize(os.path.join(cls.tmp, cls.killed[0]))
            first.kill()
            cls.after_kill = sorted(os.listdir(cls.tmp))
            cls.killed_mode = os.stat(os.path.join(cls.tmp, cls.work(cls.killed))).st_mode

            # The next start removes what the killed one left, then downloads in its own name.
            second = cls.second = cls.start("saves-b", "/kavo.json")
            second.wait_for("err", REMOVED + os.path.join(cls.tmp, cls.work(cls.killed)),
                            timeout=60)
            cls.after_start = sorted(os.listdir(cls.tmp))
            cls.running = cls.wait_download(second, cls.killed)

            # A third start while the second one downloads: a killed run's unpack folder goes,
            # the running copy's download and its lock stay.
            cls.unpack = "twupdate-mnt-" + str(uuid.uuid4()).upper()
            os.makedirs(os.path.join(cls.tmp, cls.unpack, "Kavo Dash.app"))
            written = os.path.getsize(os.path.join(cls.tmp, cls.running[0]))
            third = cls.third = cls.start("saves-c", "/nothing.json")
            third.wait_for("err", REMOVED + os.path.join(cls.tmp, cls.unpack), timeout=60)
            cls.during_download = sorted(os.listdir(cls.tmp))
            cls.went_on = cls.grows(os.path.join(cls.tmp, cls.running[0]), written)
            cls.third_removed = [t for t in third.texts("err") if REMOVED in t]
        finally:
            server.stop.set()
            server.__exit__(None, None, None)

    @classmethod
    def start(cls, saves, feed):
        env = self_update.game_env(cls.desktop, "shell")
        env["KAVO_SAVE_DIR"] = cls.desktop.path(saves)
        env.update(cls.server.program_env())
        env["TOLLWICK_UPDATE_FEED"] = cls.server.base + feed
        env.update({"KAVO_DEBUG": "1", "KAVO_UPDATE_AUTOACCEPT": "1"})
        app = harness.App(cls.desktop, [os.path.join(cls.app, "kavo-dash")], env)
        cls.desktop.apps.append(app)
        return app

    @staticmethod
    def work(download):
        """The working folder of the one download in the list `download`."""
        return os.path.dirname(download[0])

    @staticmethod
    def grows(path, size):
        """Whether the file at `path` grows past `size` bytes within a generous while (it goes
        on being written to under its name)."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                if os.path.getsize(path) > size:
                    return True
            except OSError:
                return False
            time.sleep(0.2)
        return False

    @classmethod
    def wait_download(cls, app, before):
        """Starts the check from Help's menu (the first, silent check would come later on its own)
        and waits until the accepted download has written some bytes; gives its file's name."""
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        desktop = cls.desktop
        desktop.xdotool("windowactivate", "--sync", window, check=False)
        harness.open_menu(desktop, app.pid, "Help", lambda key: desktop.xdotool("key", key),
                          "alt+h")
        desktop.xdotool("key", "u")
        app.wait_for("out", lambda t: t.startswith("[native] update 0.2.0 auto-accepted"),
                     timeout=60)

        def started():
            names = [n for n in downloads(cls.tmp) if n not in before]
            return names if names and os.path.getsize(os.path.join(cls.tmp, names[0])) else None

        return harness.wait_until(started, 60, "the download's first bytes")

    def test_a_killed_download_stays_behind_in_its_private_folder(self):
        self.assertEqual(len(self.killed), 1)
        self.assertGreater(self.killed_size, 0)
        self.assertIn(self.work(self.killed), self.after_kill)
        self.assertEqual(self.killed_mode & 0o7777, 0o700)

    def test_the_next_start_removes_the_working_folder_only(self):
        self.assertNotIn(self.work(self.killed), self.after_start)
        for name in UNRELATED:
            self.assertIn(name, self.after_start)
        removed = [t for t in self.second.texts("err") if REMOVED in t]
        self.assertEqual(removed, [REMOVED + os.path.join(self.tmp, self.work(self.killed))])

    def test_a_start_leaves_a_running_copys_download_alone(self):
        self.assertNotIn(self.unpack, self.during_download)
        self.assertIn(self.work(self.running), self.during_download)
        self.assertTrue(self.went_on, "the second copy's download stopped")
        self.assertEqual(self.third_removed, [REMOVED + os.path.join(self.tmp, self.unpack)])
        for name in UNRELATED:
            self.assertIn(name, self.during_download)


if __name__ == "__main__":
    unittest.main()
