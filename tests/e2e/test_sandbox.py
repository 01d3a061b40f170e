"""WebKit's web content sandbox: the game's web processes see none of the player's files.

The test home is laid out as a player's: the save, the web storage, the settings and the caches
in their default places under it, and beside them files a player keeps (a key under ~/.ssh, a
letter under ~/Documents). Each check reads through the web process's own view of the file system
(/proc/<pid>/root/...), for every web process of the running game.

- Sandbox on (every build): the "sandbox" page draws on a 2D and a WebGL canvas, both on screen,
  stores a token in localStorage and IndexedDB, and reaches "ready", in debug mode, whose
  inspector then opens (in a process of its own, started by WebKit outside the sandbox: it runs
  WebKit's inspector, not the page); no web process of the page can read a planted file, the
  save or the settings, while each sees the system's folders. A second start finds the token in
  both stores. The demo game reaches "ready" confined as well.
- Sandbox off (a test hook): the same files are readable through the same view, so the check above
  proves something.
- A machine that can't give a sandbox (a test hook puts a stand-in that fails as bwrap does
  without user namespaces in the trial): one line on standard error says so and why, and the game
  plays, unconfined.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PLANTED = {".ssh/id_ed25519": "-----BEGIN OPENSSH PRIVATE KEY-----\n",
           "Documents/letter.txt": "Dear bank,\n"}
REFUSAL = "bwrap: setting up uid map: Permission denied"
UNAVAILABLE = (f"[native] the web content sandbox is unavailable here ({REFUSAL}); "
               "the game runs without it")
FLAT, GL = (0xE0, 0x40, 0x30), (0x30, 0x80, 0xE0)  # the page's two canvases
PAGE = bytes((0x20, 0x20, 0x20))  # the page's background


def readable_through(pid, path):
    """Whether process `pid` could read `path` in its own view of the file system."""
    try:
        with open(f"/proc/{pid}/root{path}", "rb") as f:
            f.read(1)
        return True
    except OSError:
        return False


class SandboxTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        home = desktop.path("home")
        cls.planted = [os.path.join(home, name) for name in PLANTED]
        for path, text in zip(cls.planted, PLANTED.values()):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        cls.saves = os.path.join(home, ".local", "share", "Kavo Dash")
        os.makedirs(cls.saves)
        with open(os.path.join(cls.saves, "save.json"), "w") as f:
            f.write('{"level": 3}')
        cls.settings = os.path.join(home, ".config", "kavo-dash", "settings.ini")
        os.makedirs(os.path.dirname(cls.settings))
        with open(cls.settings, "w") as f:
            f.write("[updates]\nauto=false\n")
        cls.env = {"XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                   "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                   "XDG_CACHE_HOME": os.path.join(home, ".cache")}

        # Sandbox on: the page, then the inspector.
        app = cls.on = cls.start(query="token=t0k3n&phase=write", debug=True)
        cls.drawn = app.report("draw")
        cls.stored = app.report("storage")
        app.wait_for_line("out", "[game] ready")
        cls.on_screen = cls.wait_for_canvases(app)
        cls.views = cls.file_views(app, cls.planted + [os.path.join(cls.saves, "save.json"),
                                                       cls.settings])
        cls.inspector = cls.open_inspector(app)
        cls.inspected_views = cls.file_views(app, cls.planted)
        cls.stop(app)

        # A second start finds what the first stored.
        app = cls.start(query="phase=read")
        cls.restored = app.report("storage")
        app.wait_for_line("out", "[game] ready")
        cls.stop(app)

        # The demo game, as shipped.
        game = os.path.join(os.path.dirname(os.path.realpath(harness.executable())),
                            "Resources", "game")
        app = cls.demo = desktop.start(game_dir=game, saves=desktop.path("saves-demo"),
                                       extra_env=cls.env)
        app.wait_for_line("out", "[game] ready")
        cls.demo_views = cls.file_views(app, cls.planted)
        cls.stop(app)

        # Sandbox off: the fixture proves it sees the files.
        app = cls.off = cls.start(query="phase=read", extra={"KAVO_TEST_SANDBOX_OFF": "1"})
        app.wait_for_line("out", "[game] ready")
        cls.off_views = cls.file_views(app, cls.planted)
        cls.stop(app)

        # No sandbox to be had: a stand-in for bwrap refuses as bwrap does without user
        # namespaces.
        refusing = desktop.path("bin", "refusing-bwrap")
        with open(refusing, "w") as f:
            f.write(f"#!/bin/sh\necho '{REFUSAL}' >&2\nexit 1\n")
        os.chmod(refusing, 0o755)
        app = cls.fallback = cls.start(query="phase=read",
                                       extra={"KAVO_TEST_SANDBOX_TOOL": refusing})
        cls.fallback_restored = app.report("storage")
        app.wait_for_line("out", "[game] ready")
        cls.fallback_views = cls.file_views(app, cls.planted)
        cls.stop(app)

    @classmethod
    def start(cls, query, debug=False, extra=None):
        env = dict(cls.env)
        env.update(extra or {})
        return cls.desktop.start(page="sandbox", query=query, debug=debug, saves=cls.saves,
                                 extra_env=env)

    @classmethod
    def stop(cls, app):
        app.signal(signal.SIGTERM)
        assert app.wait_exit() == 0, app.tail()

    @classmethod
    def file_views(cls, app, paths):
        """For every web process: whether it sees the system (/usr/lib) and which of `paths` it
        can read."""
        pids = harness.wait_until(app.web_processes, harness.DEFAULT_TIMEOUT, "a web process")
        return {pid: (os.path.isdir(f"/proc/{pid}/root/usr/lib"),
                      [p for p in paths if readable_through(pid, p)]) for pid in pids}

    @classmethod
    def wait_for_canvases(cls, app):
        """Whether both canvases show on screen, each over most of its area, within 30 s."""
        x, y, _, _ = cls.desktop.window_geometry(app.window_id())
        deadline = time.monotonic() + 30
        while True:
            raw = cls.desktop.grab(x, y, 500, 250)  # the menu bar above the page
            pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
            shown = {"flat": pixels.count(FLAT), "gl": pixels.count(GL)}
            if min(shown.values()) > 200 * 150 // 2 or time.monotonic() > deadline:
                return shown
            time.sleep(0.5)

    @classmethod
    def open_inspector(cls, app):
        """Opens the inspector from the page's context menu (its last item, "Inspect Element"),
        waits for its own web process and for it to take the lower part of the window from the
        page, and gives that web process."""
        desktop = cls.desktop
        window = app.window_id()
        x, y, width, height = desktop.window_geometry(window)
        page = app.web_processes()
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.xdotool("mousemove", "--window", window, str(width // 2), str(height // 2))
        desktop.xdotool("click", "3")
        # The menu opens at the pointer, over the page's colour.
        harness.wait_until(
            lambda: desktop.grab(x + width // 2 + 30, y + height // 2 + 10, 1, 1) != PAGE,
            harness.DEFAULT_TIMEOUT, "the page's context menu")
        desktop.xdotool("key", "Up", "Return")
        inspector = harness.wait_until(lambda: set(app.web_processes()) - set(page),
                                       harness.DEFAULT_TIMEOUT, "the inspector's web process")
        harness.wait_until(lambda: desktop.grab(x + width // 2, y + height - 20, 1, 1) != PAGE,
                           harness.DEFAULT_TIMEOUT, "the inspector in the window")
        return inspector

    def assert_confined(self, views):
        self.assertTrue(views)
        for pid, (sees_system, readable) in views.items():
            self.assertTrue(sees_system, f"web process {pid} has no /usr/lib")
            self.assertEqual(readable, [], f"web process {pid} reads the player's files")

    def test_no_web_process_reads_the_players_files(self):
        self.assert_confined(self.views)
        self.assert_confined(self.demo_views)
        self.assertFalse([t for t in self.on.texts("err") if "sandbox" in t], self.on.tail())

    def test_without_the_sandbox_the_same_view_shows_them(self):
        for views in (self.off_views, self.fallback_views):
            for pid, (sees_system, readable) in views.items():
                self.assertTrue(sees_system)
                self.assertEqual(readable, self.planted)
        self.assertFalse([t for t in self.off.texts("err") if "sandbox" in t])

    def test_both_canvases_draw(self):
        self.assertEqual(self.drawn, {"flat": "#e04030", "gl": "#3080e0"})
        self.assertGreater(min(self.on_screen.values()), 200 * 150 // 2, self.on_screen)

    def test_web_storage_survives_a_restart(self):
        self.assertEqual(self.stored, {"local": "t0k3n", "indexed": "t0k3n"})
        self.assertEqual(self.restored, self.stored)
        self.assertEqual(self.fallback_restored, self.stored)

    def test_the_inspector_opens_and_the_page_stays_confined(self):
        # The inspector's own process runs WebKit's inspector, not the page, from a process pool
        # of WebKit's own that the program cannot reach: it is not confined.
        self.assertTrue(self.inspector <= set(self.inspected_views), self.inspected_views)
        page = {pid: view for pid, view in self.inspected_views.items()
                if pid not in self.inspector}
        self.assertEqual(set(page), set(self.views))
        self.assert_confined(page)

    def test_a_machine_without_a_sandbox_says_so_once_and_plays(self):
        errors = self.fallback.texts("err")
        self.assertEqual([t for t in errors if "sandbox" in t], [UNAVAILABLE])
        self.assertIn("[game] ready", self.fallback.texts("out"))


if __name__ == "__main__":
    unittest.main()
