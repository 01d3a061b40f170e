"""`cmake --install` into a prefix whose path holds blanks gives a complete, self-contained
application folder: it passes its self-check from there, its launcher entry and metainfo pass the
freedesktop.org validators, its icons have their sizes, the release tool accepts its folder, and
the installed launcher entry starts the game window (with the WM class the entry names and its own
icon). A copy of that folder moved to an awkward path registers itself with the desktop in a
temporary XDG_DATA_HOME, starts from the registered entry, and unregisters without a trace.
"""

import configparser
import os
import shutil
import stat
import subprocess
import tarfile
import tempfile
import unittest

import install_support as support
from install_support import APP_ID, ICON_SIZES, harness

BUILD = os.environ.get("KAVO_BUILD_DIR") or os.path.join(support.HERE, "..", "..", "build")
SOURCE = os.path.normpath(os.path.join(support.HERE, "..", ".."))
VERSION = os.environ.get("KAVO_VERSION", "")
APP_REL = os.path.join("lib", "kavo-dash", "Kavo Dash.app")
# Every character a shell or a launcher entry treats specially, in one folder name.
AWKWARD = "odd $HOME `id` \"q\" it's a\\b (x) & y; #z"


def files_below(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kavo-install-")
        cls.prefix = os.path.join(cls.tmp.name, "Program Files", "Kavo Dash")
        # Given relative to the current folder, as a maker might type it.
        result = subprocess.run(["cmake", "--install", os.path.abspath(BUILD), "--prefix",
                                 os.path.join("Program Files", "Kavo Dash")],
                                capture_output=True, text=True, cwd=cls.tmp.name)
        if result.returncode != 0:
            cls.tmp.cleanup()
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
        cls.app = os.path.join(cls.prefix, APP_REL)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_tree_is_complete_with_fixed_modes(self):
        for rel, mode in [(f"{APP_REL}/kavo-dash", 0o755),
                          (f"{APP_REL}/kavo-dash-desktop-integration", 0o755),
                          (f"{APP_REL}/Info.ini", 0o644),
                          (f"{APP_REL}/Resources/game/index.html", 0o644),
                          (f"{APP_REL}/Resources/applications/{APP_ID}.desktop", 0o644),
                          (f"{APP_REL}/Resources/metainfo/{APP_ID}.metainfo.xml", 0o644),
                          (f"share/applications/{APP_ID}.desktop", 0o644),
                          (f"share/metainfo/{APP_ID}.metainfo.xml", 0o644),
                          (f"share/icons/hicolor/scalable/apps/{APP_ID}.svg", 0o644),
                          (APP_REL, 0o755), (f"{APP_REL}/Resources/game", 0o755)]:
            with self.subTest(rel):
                st = os.stat(self.path(rel))
                self.assertEqual(stat.S_IMODE(st.st_mode), mode)

        info = configparser.ConfigParser()
        info.optionxform = str
        info.read(self.path(APP_REL, "Info.ini"))
        self.assertEqual(info["Bundle"]["ShortVersion"], VERSION)

        # The game folder is the source's, file for file.
        self.assertEqual(files_below(self.path(APP_REL, "Resources", "game")),
                         files_below(os.path.join(SOURCE, "game")))

        # bin/kavo-dash is a relative link, so the tree can be moved or staged (DESTDIR).
        link = os.readlink(self.path("bin", "kavo-dash"))
        self.assertFalse(os.path.isabs(link), link)
        self.assertTrue(os.path.samefile(self.path("bin", "kavo-dash"),
                                         self.path(APP_REL, "kavo-dash")))

    def test_icons_have_every_size_in_both_places(self):
        for base in ("share", os.path.join(APP_REL, "Resources")):
            for size in ICON_SIZES:
                with self.subTest(base=base, size=size):
                    png = self.path(base, "icons", "hicolor", f"{size}x{size}", "apps",
                                    f"{APP_ID}.png")
                    self.assertEqual(support.png_size(png), (size, size))

    def test_selftest_runs_from_the_prefix(self):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        result = subprocess.run([self.path("bin", "kavo-dash"), "--selftest"], cwd="/", env=env,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("checks passed", result.stdout)

    def test_entries_and_metainfo_pass_the_validators(self):
        for rel in (f"share/applications/{APP_ID}.desktop",
                    f"{APP_REL}/Resources/applications/{APP_ID}.desktop"):
            with self.subTest(rel):
                self.assertEqual(support.validate_entry(self.path(rel)), "")
        for rel in (f"share/metainfo/{APP_ID}.metainfo.xml",
                    f"{APP_REL}/Resources/metainfo/{APP_ID}.metainfo.xml"):
            with self.subTest(rel):
                self.assertEqual(support.validate_metainfo(self.path(rel)), "")

    def test_installed_entry_names_the_installed_program(self):
        entry = support.read_entry(self.path("share", "applications", f"{APP_ID}.desktop"))
        exe = self.path("bin", "kavo-dash")
        self.assertEqual(entry["TryExec"], exe)
        self.assertEqual(entry["Exec"], f'"{exe}"')
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertIn("Game", entry["Categories"].split(";"))

    def test_release_tool_packs_the_installed_folder(self):
        out = os.path.join(self.tmp.name, "release")
        key = os.path.join(self.tmp.name, "release.pem")
        # Installed beside the application folder, never inside the folder it signs.
        tool = self.path("bin", "kavo-release")
        for _, _, files in os.walk(self.app):
            self.assertNotIn("kavo-release", files)
        subprocess.run([tool, "keygen", key], check=True, capture_output=True)
        result = subprocess.run([tool, "publish", "--key", key, "--app", self.app, "--url-base",
                                 "http://127.0.0.1/files", "--out", out],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        image = os.path.join(out, f"Kavo-Dash-{VERSION}.tar.xz")
        with tarfile.open(image) as tar:
            names = set(tar.getnames())
        for rel in ("kavo-dash", "kavo-dash-desktop-integration", "Info.ini",
                    f"Resources/icons/hicolor/256x256/apps/{APP_ID}.png"):
            self.assertIn(f"Kavo Dash.app/{rel}", names)

    def test_installed_entry_starts_the_window(self):
        with harness.Desktop() as desktop:
            entry_path = self.path("share", "applications", f"{APP_ID}.desktop")
            launched = support.Launched(desktop, entry_path)
            launched.wait_ready()
            self.assertIn(f"game: {self.app}/Resources/game", launched.native_line())
            window = launched.window()
            entry = support.read_entry(entry_path)
            # Both parts of WM_CLASS, so that any launcher groups the window with its entry.
            self.assertEqual(launched.wm_class(window), [entry["StartupWMClass"]] * 2)
            icons = launched.xprop(window, "_NET_WM_ICON")
            self.assertTrue("Icon (16 x 16)" in icons and "Icon (128 x 128)" in icons,
                            "the window has no icon of its own")
            launched.quit(window)


class RegisterTest(unittest.TestCase):
    """A copy unpacked by a player registers itself with `kavo-dash-desktop-integration`."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kavo-register-")
        prefix = os.path.join(cls.tmp.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       capture_output=True)
        cls.app = os.path.join(cls.tmp.name, AWKWARD, "Kavo Dash.app")
        shutil.copytree(os.path.join(prefix, APP_REL), cls.app, symlinks=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def integrate(self, desktop, command, env_changes=None, via=None):
        env = desktop.base_env()
        env.update(env_changes or {})
        env = {k: v for k, v in env.items() if v is not None}
        script = via or os.path.join(self.app, "kavo-dash-desktop-integration")
        result = subprocess.run([script, command], env=env, capture_output=True, text=True,
                                cwd="/", timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_register_start_and_remove(self):
        with harness.Desktop() as desktop:
            data = desktop.path("data")
            # What launchers read (the program keeps its own data beside them).
            def launcher_files():
                return {rel for rel in files_below(data) if rel.startswith(("applications/",
                                                                            "icons/"))}
            before = launcher_files()
            app_before = files_below(self.app)
            # Through a link elsewhere: the entry still names the copy's real path.
            link = desktop.path("bin", "kavo-register")
            os.symlink(os.path.join(self.app, "kavo-dash-desktop-integration"), link)
            self.integrate(desktop, "install", via=link)
            self.integrate(desktop, "install")  # again: same result, no stray files

            entry_path = os.path.join(data, "applications", f"{APP_ID}.desktop")
            added = launcher_files() - before
            self.assertEqual(added, {f"applications/{APP_ID}.desktop"} |
                             {f"icons/hicolor/{s}x{s}/apps/{APP_ID}.png" for s in ICON_SIZES} |
                             {f"icons/hicolor/scalable/apps/{APP_ID}.svg"})
            self.assertEqual(support.validate_entry(entry_path), "")
            self.assertEqual(support.read_entry(entry_path)["TryExec"].replace("\\\\", "\\"),
                             os.path.join(self.app, "kavo-dash"))

            # The launcher runs the Exec line: the right copy starts despite the folder's name.
            launched = support.Launched(desktop, entry_path)
            self.assertIn(f"game: {self.app}/Resources/game", launched.native_line())
            window = launched.window()
            launched.quit(window)

            self.integrate(desktop, "remove")
            self.assertEqual(launcher_files(), before)
            self.assertEqual(files_below(self.app), app_before)

    def test_without_xdg_data_home_the_home_folder_is_used(self):
        with harness.Desktop(window_manager=False) as desktop:
            home_data = desktop.path("home", ".local", "share")
            for value in (None, "relative/not/allowed"):
                with self.subTest(XDG_DATA_HOME=value):
                    self.integrate(desktop, "install", {"XDG_DATA_HOME": value})
                    self.assertTrue(os.path.isfile(os.path.join(
                        home_data, "applications", f"{APP_ID}.desktop")))
                    self.integrate(desktop, "remove", {"XDG_DATA_HOME": value})
                    self.assertEqual(files_below(home_data), set())

    def test_wrong_use_fails_with_usage(self):
        script = os.path.join(self.app, "kavo-dash-desktop-integration")
        # A path with '%' can't be started by launchers (they look it up before expanding "%%").
        for args in ([], ["frobnicate"], ["install", "extra"], ["entry", "relative/kavo-dash"],
                     ["entry", "/opt/100% games/Kavo Dash.app/kavo-dash"]):
            with self.subTest(args=args):
                result = subprocess.run([script, *args], capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.strip())


if __name__ == "__main__":
    unittest.main(verbosity=2)
