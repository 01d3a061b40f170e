"""One run of the installed copy's update path, as the package test drives it: the program from
/usr/bin under a private desktop, with KAVO_DEBUG=1 and KAVO_UPDATE_AUTOACCEPT=1 and a file: feed
offering the next minor version, so that its first check accepts the update at once.

The feed's package address points at a plain HTTP server on loopback that only records what it is
asked. A packaged copy never downloads: it shows one informational alert (its title is the
application's name, like the game window's, and it is transient for the game window), and once
that is answered with Enter ("OK") hands the download page to the desktop's browser, which the
harness's desktop records.

The package build has no test hooks, so everything is read from the outside: the program's
output, the X windows (xdotool, xprop), the alert's texts through the accessibility tree
(alert_text.py), the browser record, the server's record, the temporary folder and the installed
application folder before and after.
"""

import configparser
import http.server
import json
import os
import re
import signal
import subprocess
import threading
import time

from install_support import LAUNCH_TIMEOUT, harness

TITLE = "^Kavo Dash$"


class _Recorder(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _record(self):
        with self.server.lock:
            self.server.requests.append(f"{self.command} {self.path}")
        self.send_error(404)

    do_GET = do_HEAD = do_POST = _record


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def next_minor(version):
    parts = [int(p) for p in (version.split(".") + ["0", "0"])[:3]]
    return f"{parts[0]}.{parts[1] + 1}.0"


def info_version(app):
    parser = configparser.ConfigParser(interpolation=None)
    parser.read(os.path.join(app, "Info.ini"), encoding="utf-8")
    return parser["Bundle"]["ShortVersion"]


def download_page(build_config):
    with open(build_config, encoding="utf-8") as f:
        return re.search(r'kDownloadPage = "([^"]*)"', f.read()).group(1)


def folder_state(root):
    """Every entry under `root` with its type, owner, mode, size and change time."""
    state = {}
    for top, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            state[os.path.relpath(path, root)] = (st.st_mode, st.st_uid, st.st_gid, st.st_size,
                                                  st.st_mtime_ns, st.st_ctime_ns)
    return state


def read_alerts(desktop):
    """The alerts' titles, texts and buttons as the accessibility tree gives them (alert_text.py,
    run by the system's Python, which has the AT-SPI bindings)."""
    def probe():
        found = subprocess.run(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "alert_text.py")],
            env=desktop.base_env(), capture_output=True, text=True, timeout=60)
        if found.returncode != 0:
            raise AssertionError("reading the accessibility tree failed: " + found.stderr)
        alerts = json.loads(found.stdout)
        return alerts if any(a["texts"] for a in alerts) else None
    return harness.wait_until(probe, LAUNCH_TIMEOUT, "the alert in the accessibility tree")


class Result:
    pass


class UpdateRun:
    def __init__(self, app, build_config):
        self.app_folder = app
        self.root = os.path.dirname(app)  # the package's own folder under /usr/lib
        self.installed = info_version(app)
        self.offered = next_minor(self.installed)
        self.page = download_page(build_config)

    def _windows(self, desktop, name):
        found = desktop.xdotool("search", "--all", "--onlyvisible", "--name", name, check=False)
        return found.split()

    def _xprop(self, desktop, window, prop):
        return subprocess.run(["xprop", "-id", window, prop], env=desktop.base_env(),
                              capture_output=True, text=True, timeout=30).stdout

    def _alerts(self, desktop):
        """The program's dialogs titled like the application: (window, transient-for window)."""
        alerts = []
        for window in self._windows(desktop, TITLE):
            if "_NET_WM_WINDOW_TYPE_DIALOG" not in self._xprop(desktop, window,
                                                               "_NET_WM_WINDOW_TYPE"):
                continue
            owner = re.search(r"window id # (0x[0-9a-f]+)",
                              self._xprop(desktop, window, "WM_TRANSIENT_FOR"))
            alerts.append((int(window), int(owner.group(1), 16) if owner else None))
        return alerts

    def play(self, prefix):
        """Runs the program (through `prefix`, e.g. sudo, when given) and gives a Result."""
        result = Result()
        result.download_page = self.page
        server = _Server(("127.0.0.1", 0), _Recorder)
        server.lock = threading.Lock()
        server.requests = []
        serving = threading.Thread(target=server.serve_forever, daemon=True)
        serving.start()
        try:
            with harness.Desktop() as desktop:
                try:
                    self._play(desktop, server, prefix, result)
                finally:
                    if prefix:
                        # What root wrote into the private desktop's folders goes back to this
                        # user, so that the desktop's clean-up can remove it.
                        subprocess.run([*prefix, "chown", "-R", f"{os.getuid()}:{os.getgid()}",
                                        desktop.root], capture_output=True, timeout=60)
        finally:
            server.shutdown()
            server.server_close()
        with server.lock:
            result.requests = list(server.requests)
        return result

    def _play(self, desktop, server, prefix, result):
        feed = desktop.path("feed", "kavo.json")
        os.makedirs(os.path.dirname(feed))
        port = server.server_address[1]
        with open(feed, "w", encoding="utf-8") as f:
            json.dump({"version": self.offered,
                       "url": f"http://127.0.0.1:{port}/kavo-{self.offered}.tar.xz",
                       "sha256": "ab" * 32, "size": 4096, "notes": ["Faster"]}, f)
        env = desktop.base_env()
        env.update({"KAVO_DEBUG": "1", "KAVO_UPDATE_AUTOACCEPT": "1",
                    "TOLLWICK_UPDATE_FEED": "file://" + feed})
        argv = ["/usr/bin/kavo-dash"]
        if prefix:
            # sudo starts the program with exactly this environment (and passes on SIGTERM).
            argv = [*prefix, "env", "-i", *[f"{k}={v}" for k, v in env.items()], *argv]
        result.folder_before = folder_state(self.root)
        app = harness.App(desktop, argv, env)
        desktop.apps.append(app)
        try:
            app.wait_for("out", f"[native] update {self.offered} auto-accepted (test)",
                         timeout=LAUNCH_TIMEOUT)
            result.accepted = app.count(
                "out", lambda t: t == f"[native] update {self.offered} auto-accepted (test)")
            game = harness.wait_until(lambda: [
                int(w) for w in self._windows(desktop, TITLE)
                if "_NET_WM_WINDOW_TYPE_NORMAL" in self._xprop(desktop, w, "_NET_WM_WINDOW_TYPE")],
                LAUNCH_TIMEOUT, "the game window")
            alerts = harness.wait_until(lambda: self._alerts(desktop), LAUNCH_TIMEOUT, "the alert")
            result.alerts = alerts
            result.game_windows = game
            result.opened_before_answer = desktop.opened_urls()
            result.alert_texts = read_alerts(desktop)

            desktop.xdotool("windowactivate", "--sync", str(alerts[0][0]), check=False)
            time.sleep(0.5)
            desktop.xdotool("key", "Return")
            result.opened = desktop.wait_opened(1, timeout=LAUNCH_TIMEOUT)
            # Time for a download that should not happen to show itself.
            time.sleep(3)
            result.opened = desktop.opened_urls()
            result.alerts_after_answer = self._alerts(desktop)
            result.progress_panels = self._windows(desktop, "^Update$")
            result.temp_files = sorted(
                os.path.join(top, name) for top, _, files in os.walk(desktop.path("tmp"))
                for name in files if name.startswith("twupdate-"))
            result.folder_after = folder_state(self.root)

            app.signal(signal.SIGTERM)
            result.status = app.wait_exit(timeout=LAUNCH_TIMEOUT)
        finally:
            result.tail = app.tail()
