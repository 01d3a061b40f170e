"""The swap of a self-update, killed at many moments: the application's path always holds a whole
program.

Two signed versions are made once with the release tool (0.1.0 installed, 0.2.0 staged as the
installer leaves it) and unpacked from their images, so that each tree is exactly what its signed
manifest lists. For every kill moment, fresh copies (hard links to those trees) are laid out, the
relaunch script is started as the updater starts it (Relaunch::start through kavo_relaunch_start),
with every rename of the swap slowed by the test hook KAVO_TEST_SLOW_RENAME_MS, and after the
chosen delay every process of the update (one session: the script, its flock wrappers, the
exchange mode, rm, the relaunched program) gets SIGKILL. Then the path must hold the whole of one
of the two versions, whose --selftest passes. A first run, not killed, ends on 0.2.0 with nothing
left beside it or in the temporary folder.
"""

import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import uuid

EXE = os.environ["KAVO_EXE"]
TOOL = os.path.join(os.environ["KAVO_BUILD_DIR"], "kavo-release")
START = os.environ["KAVO_RELAUNCH_START"]
APP = "Kavo Dash.app"
STAGING = "." + APP + ".update"
SLOW_MS = 200
# Spread over the whole swap: start of the script, the exchange mode's start, both slowed halves
# of the exchange, the removal of the old copy and the relaunch.
MOMENTS = 22


def tree(folder):
    """Every entry's relative path and mode, and for files their inode: the copies are hard links
    to the signed trees, so the same inode means the same bytes."""
    entries = []
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            ino = st.st_ino if not os.path.isdir(path) or os.path.islink(path) else 0
            entries.append((os.path.relpath(path, folder), st.st_mode, ino))
    return sorted(entries)


class SwapKilledTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kavo-swap-killed-")
        built = os.path.dirname(os.path.realpath(EXE))
        key = os.path.join(cls.dir, "maker.pem")
        subprocess.run([TOOL, "keygen", key], check=True, capture_output=True)
        cls.refs = {}
        for version in ("0.1.0", "0.2.0"):
            source = os.path.join(cls.dir, "source-" + version, APP)
            shutil.copytree(built, source, symlinks=True)
            with open(os.path.join(source, "Info.ini"), "w", encoding="utf-8") as f:
                f.write(f"[Bundle]\nShortVersion={version}\n")
            out = os.path.join(cls.dir, "published-" + version)
            subprocess.run([TOOL, "publish", "--key", key, "--app", source, "--url-base",
                            "https://updates.example/files", "--out", out, "--note", "Test"],
                           check=True, capture_output=True)
            image = [n for n in os.listdir(out) if n.endswith(".tar.xz")][0]
            signed = os.path.join(cls.dir, "signed-" + version)
            with tarfile.open(os.path.join(out, image)) as tar:
                tar.extractall(signed)
            cls.refs[version] = os.path.join(signed, APP)
        cls.shapes = {v: tree(path) for v, path in cls.refs.items()}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def lay_out(self, name):
        root = os.path.join(self.dir, name)
        games = os.path.join(root, "games")
        tmp = os.path.join(root, "tmp")
        os.makedirs(os.path.join(games, STAGING))
        os.makedirs(tmp)
        subprocess.run(["cp", "-al", self.refs["0.1.0"], os.path.join(games, APP)], check=True)
        subprocess.run(["cp", "-al", self.refs["0.2.0"], os.path.join(games, STAGING, APP)],
                       check=True)
        os.chmod(os.path.join(games, STAGING), 0o700)  # as the install makes it
        return root, games, tmp

    def start_update(self, root, games, tmp):
        """Starts the script for a program that has already quit; gives the update's session."""
        gone = subprocess.Popen(["true"])
        gone.wait()
        env = {"PATH": "/usr/bin:/bin", "HOME": root, "TMPDIR": tmp,
               "XDG_RUNTIME_DIR": root, "KAVO_TEST_SLOW_RENAME_MS": str(SLOW_MS)}
        # The update's private working folder, which the script removes at its end.
        work = os.path.join(tmp, "twupdate-" + str(uuid.uuid4()).upper())
        os.mkdir(work, 0o700)
        starter = subprocess.Popen([START, os.path.join(games, STAGING, APP),
                                    os.path.join(games, APP), work, str(gone.pid)],
                                   env=env, start_new_session=True)
        self.assertEqual(starter.wait(timeout=60), 0)
        return starter.pid

    def assert_whole(self, games, what):
        app = os.path.join(games, APP)
        self.assertTrue(os.path.isdir(app), f"{what}: nothing at the application's path")
        shape = tree(app)
        version = next((v for v, s in self.shapes.items() if s == shape), None)
        self.assertIsNotNone(version, f"{what}: the path holds neither signed version whole")
        check = subprocess.run([os.path.join(app, "kavo-dash"), "--selftest"],
                               capture_output=True, text=True, timeout=120,
                               env={"PATH": "/usr/bin:/bin", "HOME": os.path.dirname(games)})
        self.assertEqual(check.returncode, 0, f"{what}: --selftest failed\n{check.stdout}")
        return version

    def test_a_killed_swap_always_leaves_a_whole_program(self):
        # Not killed first: it ends on 0.2.0 with nothing left, and its length (which a busy
        # machine stretches) spreads the kill moments over the whole swap.
        root, games, tmp = self.lay_out("whole")
        began = time.monotonic()
        self.start_update(root, games, tmp)
        deadline = began + 120
        while time.monotonic() < deadline and (os.listdir(tmp) or len(os.listdir(games)) > 1):
            time.sleep(0.02)
        span = (time.monotonic() - began) * 1.1
        self.assertEqual(self.assert_whole(games, "after the update"), "0.2.0")
        self.assertEqual(os.listdir(games), [APP])
        self.assertEqual(os.listdir(tmp), [])

        seen = set()
        for k in range(MOMENTS):
            delay = span * k / (MOMENTS - 1)
            root, games, tmp = self.lay_out(f"kill-{k}")
            session = self.start_update(root, games, tmp)
            time.sleep(delay)
            try:
                os.killpg(session, signal.SIGKILL)
            except ProcessLookupError:
                pass
            seen.add(self.assert_whole(games, f"killed after {delay:.2f} s of {span:.2f} s"))
            shutil.rmtree(root)
        # The moments reach from before the exchange to after it.
        self.assertEqual(seen, {"0.1.0", "0.2.0"})

if __name__ == "__main__":
    unittest.main(verbosity=2)
