"""The Debian package, as a player's machine gets it: this source built with self-installing off,
packed by CPack, installed with `apt-get install ./package.deb`, run from the PATH (self-check) and
from its launcher entry under Xvfb, then purged with nothing left behind. Also: CPack refuses a
build that may replace itself.

Installs a real package on this machine, so it needs root (or password-less sudo) and runs alone
(label "package").
"""

import glob
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import install_support as support
from install_support import APP_ID, harness
from package_update import UpdateRun

SOURCE = os.path.normpath(os.path.join(support.HERE, "..", ".."))
BUILD = os.environ.get("KAVO_BUILD_DIR") or os.path.join(SOURCE, "build")
PACKAGE_BUILD = os.environ.get("KAVO_PACKAGE_BUILD_DIR") or os.path.join(BUILD, "package-build")
PACKAGE = "kavo-dash"
APP = "/usr/lib/kavo-dash/Kavo Dash.app"
ENTRY = f"/usr/share/applications/{APP_ID}.desktop"


def run(argv, timeout=900, check=True, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(argv)} failed ({result.returncode}):\n"
                             f"{result.stdout[-3000:]}\n{result.stderr[-3000:]}")
    return result


def as_root():
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"],
                                               capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    return None


def installed():
    result = subprocess.run(["dpkg-query", "-W", "-f=${Status}", PACKAGE], capture_output=True,
                            text=True)
    return result.returncode == 0 and "installed" in result.stdout.split()


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    return run([*as_root(), "env", f"DEBIAN_FRONTEND={env['DEBIAN_FRONTEND']}", "apt-get", "-y",
                "-q", *args], env=env)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if as_root() is None:
            raise unittest.SkipTest("installing a package needs root or password-less sudo")
        run(["cmake", "-S", SOURCE, "-B", PACKAGE_BUILD, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKAVO_SELF_INSTALL=OFF",
             "-DKAVO_BUILD_TESTS=OFF", "-DKAVO_BUILD_BENCH=OFF"])
        run(["nice", "cmake", "--build", PACKAGE_BUILD, "-j2"], timeout=1500)
        for old in glob.glob(os.path.join(PACKAGE_BUILD, "*.deb")):
            os.remove(old)
        run(["cpack", "-G", "DEB"], cwd=PACKAGE_BUILD)
        debs = glob.glob(os.path.join(PACKAGE_BUILD, f"{PACKAGE}_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]

    def setUp(self):
        if installed():  # left by an interrupted run
            apt("purge", PACKAGE)
        self.addCleanup(lambda: installed() and apt("purge", PACKAGE))

    def test_self_installing_build_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="kavo-cpack-") as out:
            result = run(["cpack", "-G", "DEB", "--config",
                          os.path.join(BUILD, "CPackConfig.cmake"), "-B", out], check=False)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("-DKAVO_SELF_INSTALL=OFF", result.stdout + result.stderr)
            self.assertEqual(glob.glob(os.path.join(out, "*.deb")), [])

    def test_install_run_and_purge(self):
        fields = run(["dpkg-deb", "-f", self.deb, "Package", "Depends", "Section"]).stdout
        # Runtime dependencies come from the binary (shlibdeps), not from a hand-kept list.
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libsoup-3.0-0", "libssl3"):
            self.assertIn(library, fields)
        # The web content sandbox's two programs, which WebKit starts by path.
        for program in ("bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(program, fields)

        apt("install", os.path.abspath(self.deb))
        self.assertTrue(installed())
        files = run(["dpkg", "-L", PACKAGE]).stdout.splitlines()
        ours = [f for f in files if "kavo" in f.lower() or APP_ID in f]

        # A root-owned folder that the player may not change; the link on the PATH.
        for path in ("/usr/lib/kavo-dash", APP, f"{APP}/kavo-dash", f"{APP}/Resources/game"):
            st = os.stat(path)
            self.assertEqual(st.st_uid, 0, path)
            self.assertEqual(st.st_mode & (stat.S_IWGRP | stat.S_IWOTH), 0, path)
        self.assertEqual(shutil.which("kavo-dash", path="/usr/bin"), "/usr/bin/kavo-dash")
        self.assertEqual(os.path.realpath("/usr/bin/kavo-dash"), f"{APP}/kavo-dash")

        env = {"PATH": "/usr/bin:/bin", "HOME": tempfile.gettempdir(), "LANG": "C.UTF-8"}
        result = run(["kavo-dash", "--selftest"], check=False, env=env, cwd="/")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        self.assertEqual(support.validate_entry(ENTRY), "")
        self.assertEqual(support.validate_metainfo(f"/usr/share/metainfo/{APP_ID}.metainfo.xml"),
                         "")
        for size in support.ICON_SIZES:
            self.assertIn(f"/usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png", files)

        # The launcher entry starts the installed program, as a desktop's launcher would.
        with harness.Desktop() as desktop:
            launched = support.Launched(desktop, ENTRY)
            self.assertIn(f"game: {APP}/Resources/game", launched.native_line())
            launched.wait_ready()
            window = launched.window()
            self.assertEqual(launched.wm_class(window),
                             [support.read_entry(ENTRY)["StartupWMClass"]] * 2)
            launched.quit(window)

        apt("purge", PACKAGE)
        self.assertFalse(installed())
        self.assertTrue(ours)
        self.assertEqual([f for f in ours if os.path.lexists(f)], [])
        self.assertFalse(os.path.lexists("/usr/lib/kavo-dash"))

    def test_installed_copy_sends_an_accepted_update_to_the_download_page(self):
        apt("install", os.path.abspath(self.deb))
        self.assertTrue(installed())
        # Root may write to the root-owned folder, so for root only the package's build setting
        # keeps the copy from replacing itself: root runs it once, through sudo when the test
        # itself does not run as root.
        runners = [("this user", [])]
        if os.geteuid() != 0:
            runners.append(("root", as_root()))
        for who, prefix in runners:
            with self.subTest(who=who):
                updater = UpdateRun(APP, os.path.join(PACKAGE_BUILD, "generated", "build_config.h"))
                result = updater.play(prefix)
                self.assertEqual(result.accepted, 1, result.tail)
                # One alert, in front of the game window, and nothing opened until it is answered.
                self.assertEqual(len(result.alerts), 1, result.tail)
                self.assertIn(result.alerts[0][1], result.game_windows)
                self.assertEqual([a["texts"] for a in result.alert_texts], [[
                    "Update",
                    "This copy can't update itself (the system's package manager installed it "
                    "and keeps it up to date). The download page opens instead.",
                    "[OK]"]])
                self.assertEqual(result.opened_before_answer, [])
                self.assertEqual(result.opened, [result.download_page])
                self.assertEqual(result.alerts_after_answer, [])
                self.assertEqual(result.progress_panels, [])
                # Nothing fetched, nothing downloaded, nothing changed in the installed folder.
                self.assertEqual(result.requests, [])
                self.assertEqual(result.temp_files, [])
                self.assertEqual(result.folder_after, result.folder_before)
                self.assertEqual(result.status, 0, result.tail)


if __name__ == "__main__":
    unittest.main(verbosity=2)
