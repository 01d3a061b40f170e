"""Helpers shared by the install and package tests: the launcher entry read as a launcher reads
it, PNG sizes, and starting the program the way a launcher does (gio launch) under the e2e
harness's private desktop."""

import configparser
import os
import re
import signal
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402

APP_ID = "com.tollwick.KavoDash"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
LAUNCH_TIMEOUT = 90  # WebKit's first start on a busy machine


def read_entry(path):
    """The [Desktop Entry] group as a dict (keys are case-sensitive)."""
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return dict(parser["Desktop Entry"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", head[16:24])


def validate_entry(path):
    """desktop-file-validate's complaints about `path` (empty when it is clean)."""
    result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
    return (result.stdout + result.stderr).strip() + ("" if result.returncode == 0 else
                                                      f" (exit {result.returncode})")


def validate_metainfo(path):
    """appstreamcli's errors and warnings about `path` (empty when it has none)."""
    result = subprocess.run(["appstreamcli", "validate", "--no-net", "--no-color", path],
                            capture_output=True, text=True)
    bad = [line for line in result.stdout.splitlines() if re.match(r"^[EW]:", line)]
    if result.returncode != 0:
        bad.append(f"exit {result.returncode}: {result.stdout.strip()} {result.stderr.strip()}")
    return "\n".join(bad)


class Launched:
    """The program as started from a launcher entry: `gio launch` runs its Exec line, and the
    program inherits gio's output streams and process group, so the harness's App reads and
    ends it as usual."""

    def __init__(self, desktop, entry, extra_env=None):
        env = desktop.base_env()
        env.update(extra_env or {})
        self.desktop = desktop
        self.app = harness.App(desktop, ["gio", "launch", entry], env)
        desktop.apps.append(self.app)

    def wait_ready(self):
        return self.app.wait_for("out", "[game] ready", timeout=LAUNCH_TIMEOUT)

    def native_line(self):
        index = self.app.wait_for("out", lambda t: t.startswith("[native] Kavo Dash "),
                                  timeout=LAUNCH_TIMEOUT)
        return self.app.texts("out")[index]

    def window(self):
        deadline = time.monotonic() + LAUNCH_TIMEOUT
        while time.monotonic() < deadline:
            found = self.desktop.xdotool("search", "--all", "--onlyvisible", "--name",
                                         "^Kavo Dash$", check=False).split()
            if found:
                return found[-1]
            time.sleep(0.2)
        raise AssertionError("the game window did not appear\n" + self.app.tail())

    def xprop(self, window, prop):
        return subprocess.run(["xprop", "-id", window, prop], env=self.desktop.base_env(),
                              capture_output=True, text=True, timeout=30).stdout

    def wm_class(self, window):
        text = self.xprop(window, "WM_CLASS")
        return re.findall(r'"([^"]*)"', text)

    def pid(self, window):
        return int(self.xprop(window, "_NET_WM_PID").split("=")[1])

    def quit(self, window):
        """Ends the program through its ordinary quit path (SIGTERM) and waits until it is gone.
        gio started it, so it is not our child and its status can't be read."""
        pid = self.pid(window)
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + harness.DEFAULT_TIMEOUT
        while time.monotonic() < deadline:
            if _gone(pid):
                return
            time.sleep(0.1)
        raise AssertionError("the program did not quit\n" + self.app.tail())


def _gone(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()[0] in (b"Z", b"X")
    except OSError:
        return True
