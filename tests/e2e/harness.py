"""Runs the real program the way a player's machine would, under a private X server.

A Desktop is one Xvfb server (its display number chosen by the server itself through -displayfd),
a window manager (openbox, so that minimising, focus and full screen behave as on a desktop), a
private D-Bus session bus when dbus-daemon is installed, and one temporary folder holding HOME,
XDG_RUNTIME_DIR (mode 0700), XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR, so that
neither the program nor WebKit writes anything into the real home folder. The home holds one file
of the player's (Desktop.planted), which App.web_processes_confined() uses to tell whether the
program's web processes run in WebKit's sandbox.

The desktop's default handler for https, http and mailto links is a small recording "browser":
every URL the program hands to the desktop is appended to a file, which the tests read with
Desktop.opened_urls(). The program is not told about this; it opens URLs the ordinary way.

Desktop.start() copies a page folder from tests/e2e/pages into the temporary folder, points
KAVO_GAME_DIR at the copy and starts KAVO_EXE with a clean environment. The App it returns reads
the program's standard output and standard error on two threads, keeping every line with the time
it arrived, and offers waits that fail with the recent output of both streams in the message.

Pages report back through the bridge: the probe page logs "R <key> <json>" lines (standard output
"[game] R ..."), which App.report(key) waits for and decodes.

Everything started here (servers, the program and its WebKit processes, each in a process group
of its own) is ended by id when the Desktop closes, also when a test fails.
"""

import atexit
import ctypes
import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
DEFAULT_TIMEOUT = 45  # WebKit's first start under Xvfb on a busy 2-core machine can be slow.


def executable():
    exe = os.environ.get("KAVO_EXE")
    if exe:
        return exe
    build = os.environ.get("KAVO_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")
    return os.path.join(build, "kavo-dash")


def _kill_group(proc, sig=signal.SIGKILL):
    """Sends `sig` to the process group that `proc` leads (it was started with a session of its
    own). The group id cannot be taken by another process while any member lives, so this also
    reaches helpers left behind by a leader that has already exited."""
    if proc is None:
        return
    try:
        os.killpg(proc.pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _live_processes():
    """(id, parent id, command name) of every live process."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                data = f.read()
            name = data[data.index(b"(") + 1:data.rindex(b")")].decode(errors="replace")
            fields = data.rsplit(b")", 1)[1].split()
            if fields[0] != b"Z":
                found.append((int(entry), int(fields[1]), name))
        except (OSError, IndexError, ValueError):
            continue
    return found


def children_of(pid):
    """Ids of the live processes whose parent is `pid`, with their command names."""
    return [(child, name) for child, parent, name in _live_processes() if parent == pid]


def descendants_of(pid):
    """Ids of the live processes below `pid` (children, their children, ...), with their command
    names. WebKit's sandboxed web processes are grandchildren of the program (bwrap's)."""
    processes = _live_processes()
    below, found = {pid}, []
    grew = True
    while grew:
        grew = False
        for child, parent, name in processes:
            if parent in below and child not in below:
                below.add(child)
                found.append((child, name))
                grew = True
    return found


def wait_until(condition, timeout, what):
    """Polls `condition` every 0.2 s until it gives something true, and gives that; fails naming
    `what` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def accessible(desktop, what, pid):
    """What the accessibility tree holds of the program with process id `pid` now, as
    a11y_tree.py gives it (`what`: menus, alerts, about or bars); None while the program is not
    in the tree. a11y_tree.py runs on the system's Python, which has the AT-SPI bindings; each
    reading is a round trip through the program's main loop."""
    found = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "a11y_tree.py"), what,
                            str(pid)], env=desktop.base_env(), capture_output=True, text=True,
                           timeout=60)
    if found.returncode != 0:
        raise AssertionError("reading the accessibility tree failed: " + found.stderr[-2000:])
    return json.loads(found.stdout)


def menu_showing(desktop, pid, name):
    """Whether the program's menu `name` ("Help") is open: its items are on the screen."""
    for menu in accessible(desktop, "menus", pid) or []:
        if menu["name"] == name:
            return any(item["showing"] for item in menu["items"])
    return False


def open_menu(desktop, pid, name, press, chord, timeout=DEFAULT_TIMEOUT):
    """Opens the program's menu `name` by pressing `chord` with `press` (a function of one key
    chord that sends it the display's way) and waits until the menu's items are on the screen,
    so that the next key goes to the open menu."""
    press(chord)
    wait_until(lambda: menu_showing(desktop, pid, name), timeout, f"the {name} menu to open")


def key_round_trip(app, press, key, reported):
    """Presses `key` with `press` (a function of one key chord) and waits for the page's report
    of it, a "[game] R key" line that holds `reported`: whatever the program did with the keys
    pressed before, and sent the page, has reached the page by then, since the display hands
    keys over in order and the page takes its messages in order. Gives the report's index."""
    since = app.mark()
    press(key)
    return app.wait_for("out", lambda t: t.startswith("[game] R key ") and reported in t,
                        since=since, what=f"the page's report of {key}")


def wait_visibility(app, since, what, **readings):
    """Waits for the program's debug line of a visibility notice, at index `since` or later,
    whose readings include `readings` (for example active=False, miniaturized=True), and gives
    its index. It closes a phase that ends away from the game window: the program decides what
    to tell the game at each notice from the window's readings of that moment, so once a notice
    has read the state the phase ends in, a later notice of the same state changes nothing, and
    one of another state belongs to what comes next (whose checks then see what it sent)."""
    want = {f"{name}={'true' if value else 'false'}" for name, value in readings.items()}
    return app.wait_for("out", lambda t: t.startswith("[native] visibility: ") and
                        want <= set(t.split()), since=since, what=what)


class Line:
    __slots__ = ("time", "text")

    def __init__(self, when, text):
        self.time = when
        self.text = text

    def __repr__(self):
        return repr(self.text)


class App:
    """One run of the program: its process, its two output streams and helpers to wait on them."""

    def __init__(self, desktop, argv, env):
        self.desktop = desktop
        self.env = env
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     start_new_session=True, cwd=desktop.root)
        self.lines = {"out": [], "err": []}
        self._cond = threading.Condition()
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"),
                                          daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, "err"),
                                          daemon=True)]
        for reader in self._readers:
            reader.start()
        self.returncode = None
        self.exited_at = None

    @property
    def pid(self):
        return self.proc.pid

    def _read(self, pipe, stream):
        for raw in iter(pipe.readline, b""):
            text = raw.decode("utf-8", errors="replace").rstrip("\n")
            with self._cond:
                self.lines[stream].append(Line(time.monotonic(), text))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    # ---- Reading output ---------------------------------------------------------------------

    def texts(self, stream):
        with self._cond:
            return [line.text for line in self.lines[stream]]

    def tail(self, count=25):
        """The last lines of both streams, for failure messages."""
        with self._cond:
            out = [l.text for l in self.lines["out"][-count:]]
            err = [l.text for l in self.lines["err"][-count:]]
        return ("--- stdout (last lines) ---\n" + "\n".join(out) +
                "\n--- stderr (last lines) ---\n" + "\n".join(err))

    def wait_for(self, stream, match, timeout=DEFAULT_TIMEOUT, since=0, what=None):
        """Waits for a line on `stream` ("out" or "err"), at index `since` or later, that equals
        `match` (a text) or satisfies it (a function of the text). Returns its index."""
        test = match if callable(match) else (lambda text: text == match)
        deadline = time.monotonic() + timeout
        index = since
        with self._cond:
            while True:
                lines = self.lines[stream]
                while index < len(lines):
                    if test(lines[index].text):
                        return index
                    index += 1
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and
                                      not any(r.is_alive() for r in self._readers)):
                    break
                self._cond.wait(min(remaining, 0.25))
        state = "still running" if self.proc.poll() is None else f"exited with {self.proc.poll()}"
        raise AssertionError(
            f"no line {what or repr(match)} on std{stream} within {timeout} s (program {state})\n"
            + self.tail())

    def wait_for_line(self, stream, text, timeout=DEFAULT_TIMEOUT, since=0):
        return self.wait_for(stream, text, timeout, since)

    def report(self, key, timeout=DEFAULT_TIMEOUT, since=0):
        """The value of the probe page's next "R <key> <json>" report at or after `since`."""
        prefix = f"[game] R {key} "
        index = self.wait_for("out", lambda t: t.startswith(prefix), timeout, since,
                              what=f"report {key!r}")
        return json.loads(self.texts("out")[index][len(prefix):])

    def report_index(self, key, timeout=DEFAULT_TIMEOUT, since=0):
        prefix = f"[game] R {key} "
        return self.wait_for("out", lambda t: t.startswith(prefix), timeout, since,
                             what=f"report {key!r}")

    def mark(self):
        """The index the next standard output line will get: a starting point for later waits
        and reports."""
        with self._cond:
            return len(self.lines["out"])

    def reports(self, key, since=0, until=None):
        """The values of every "R <key> <json>" report on standard output from index `since` up
        to (not including) `until`, in order."""
        prefix = f"[game] R {key} "
        return [json.loads(t[len(prefix):]) for t in self.texts("out")[since:until]
                if t.startswith(prefix)]

    def line_time(self, stream, index):
        """When the line at `index` of `stream` arrived (time.monotonic())."""
        with self._cond:
            return self.lines[stream][index].time

    def count(self, stream, match):
        test = match if callable(match) else (lambda text: text == match)
        return sum(1 for t in self.texts(stream) if test(t))

    # ---- Process ----------------------------------------------------------------------------

    def signal(self, sig):
        self.proc.send_signal(sig)

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program to end and gives its exit status. `exited_at` then holds when
        the end was seen (time.monotonic()), close to the real end when this was called first."""
        try:
            self.returncode = self.proc.wait(timeout)
            if self.exited_at is None:
                self.exited_at = time.monotonic()
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not exit within {timeout} s\n" + self.tail())
        for reader in self._readers:
            reader.join(5)
        return self.returncode

    def web_processes(self):
        """The program's WebKit web processes, inside the sandbox or not."""
        return [pid for pid, name in descendants_of(self.pid)
                if name.startswith("WebKitWebProces")]

    def web_processes_confined(self):
        """Whether the program has web processes and every one is in WebKit's sandbox: none can
        read the file the desktop planted in its home (Desktop.planted) through its own view of
        the file system (/proc/<pid>/root), while each sees the system's /usr."""
        pids = self.web_processes()
        return bool(pids) and all(
            os.path.isdir(f"/proc/{pid}/root/usr/lib") and
            not os.path.exists(f"/proc/{pid}/root{self.desktop.planted}") for pid in pids)

    def window_id(self, timeout=DEFAULT_TIMEOUT):
        """The X window id of the program's game window (found by its process id and title)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.desktop.xdotool("search", "--all", "--onlyvisible", "--pid",
                                         str(self.pid), "--name", "^Kavo Dash$", check=False)
            ids = found.split()
            if ids:
                return ids[-1]
            time.sleep(0.2)
        raise AssertionError("the game window did not appear\n" + self.tail())

    def kill(self):
        # Also reaches WebKit helpers that outlived an exited program.
        _kill_group(self.proc)
        if self.proc.poll() is None:
            self.proc.wait(10)
        for reader in self._readers:
            reader.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()


class Desktop:
    """A private X server with a window manager and a temporary user; see the module text."""

    def __init__(self, window_manager=True, size="1280x800x24"):
        self.tmp = tempfile.TemporaryDirectory(prefix="kavo-e2e-")
        self.root = self.tmp.name
        self._procs = []
        self.apps = []
        self.display = None
        self.dbus_address = None
        self._closed = False
        # Also when a test's set-up fails and its tear-down never runs.
        atexit.register(self.close)
        try:
            self._make_user()
            self._start_x(size)
            self._start_dbus()
            if window_manager:
                self._start_window_manager()
        except BaseException:
            self.close()
            raise

    # ---- Setup ------------------------------------------------------------------------------

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def _make_user(self):
        for name in ("home", "data", "config", "cache", "tmp", "bin", "data/applications"):
            os.makedirs(self.path(name), exist_ok=True)
        os.makedirs(self.path("run"), mode=0o700, exist_ok=True)
        os.chmod(self.path("run"), 0o700)
        # A file of the player's, which no web process in WebKit's sandbox can see.
        self.planted = self.path("home", "planted.txt")
        with open(self.planted, "w") as f:
            f.write("a file of the player's\n")
        self.browser_log = self.path("opened-urls.txt")
        browser = self.path("bin", "record-browser")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + _sh_quote(self.browser_log) + "\n")
        os.chmod(browser, 0o755)
        with open(self.path("data", "applications", "kavo-record-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording Browser\n"
                    f"Exec={browser} %u\nNoDisplay=true\n"
                    "MimeType=x-scheme-handler/https;x-scheme-handler/http;"
                    "x-scheme-handler/mailto;\n")
        with open(self.path("config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("https", "http", "mailto"):
                f.write(f"x-scheme-handler/{scheme}=kavo-record-browser.desktop\n")

    def grab(self, x, y, width, height):
        """The pixels of a screen rectangle, row by row, as rgb24 bytes."""
        raw = subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-video_size", f"{width}x{height}",
             "-i", f"{self.display}+{x},{y}", "-frames:v", "1", "-f", "rawvideo",
             "-pix_fmt", "rgb24", "-"],
            env=self.base_env(), capture_output=True, timeout=60, check=True).stdout
        assert len(raw) == width * height * 3, f"got {len(raw)} bytes"
        return raw

    def base_env(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.path("home"),
            "XDG_RUNTIME_DIR": self.path("run"),
            "XDG_DATA_HOME": self.path("data"),
            "XDG_CONFIG_HOME": self.path("config"),
            "XDG_CACHE_HOME": self.path("cache"),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share",
            "TMPDIR": self.path("tmp"),
            "LANG": "C.UTF-8",
        }
        # Sanitizer settings reach a sanitized build of the program.
        for name, value in os.environ.items():
            if name.split("_", 1)[0] in ("ASAN", "LSAN", "UBSAN", "TSAN"):
                env[name] = value
        if self.display is not None:
            env["DISPLAY"] = self.display
        if self.dbus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.dbus_address
        return env

    def _spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, env=self.base_env(), start_new_session=True, **kwargs)
        self._procs.append(proc)
        return proc

    def _start_x(self, size):
        read_fd, write_fd = os.pipe()
        proc = self._spawn(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size,
                            "-nolisten", "tcp", "-noreset"],
                           pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError(f"Xvfb did not start (exit status {proc.poll()})")
        self.display = ":" + number.decode().strip()

    def _start_dbus(self):
        if shutil.which("dbus-daemon") is None:
            return
        proc = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = proc.stdout.readline().decode().strip()
        if line:
            self.dbus_address = line

    def _start_window_manager(self):
        self._spawn(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                   env=self.base_env(), capture_output=True, text=True)
            if "window id" in probe.stdout:
                return
            time.sleep(0.1)
        raise RuntimeError("the window manager did not start")

    # ---- Using it ---------------------------------------------------------------------------

    def install_page(self, page):
        """Copies tests/e2e/pages/<page> to a fresh game folder and returns its path."""
        target = self.path("game-" + page)
        if not os.path.exists(target):
            shutil.copytree(os.path.join(PAGES, page), target)
        return target

    def start(self, page="probe", query=None, debug=False, saves=None, extra_env=None,
              game_dir=None):
        """Starts the program on a copy of a page folder. `query` becomes KAVO_START_QUERY."""
        env = self.base_env()
        env["KAVO_GAME_DIR"] = game_dir or self.install_page(page)
        env["KAVO_SAVE_DIR"] = saves or self.path("saves")
        if debug:
            env["KAVO_DEBUG"] = "1"
        if query is not None:
            env["KAVO_START_QUERY"] = query
        if extra_env:
            env.update(extra_env)
        app = App(self, [executable()], env)
        self.apps.append(app)
        return app

    def start_client(self, *argv):
        """Starts another X client on this display (ended with the desktop)."""
        return self._spawn(list(argv), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.base_env(), capture_output=True,
                                text=True, timeout=30)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def wait_active(self, window, timeout=DEFAULT_TIMEOUT):
        """Waits until the window manager has made the X window `window` the active window."""
        wait_until(lambda: self.xdotool("getactivewindow", check=False).strip() == str(window),
                   timeout, f"window {window} to be active")

    def window_geometry(self, window):
        """(x, y, width, height) of an X window: where its inside (without the window manager's
        frame) is on the screen, and its size."""
        shell = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def opened_urls(self):
        """Every URL handed to the desktop's browser so far, in order."""
        try:
            with open(self.browser_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_opened(self, count, timeout=DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            urls = self.opened_urls()
            if len(urls) >= count:
                return urls
            time.sleep(0.1)
        raise AssertionError(f"expected {count} URLs opened in the browser, got "
                             f"{self.opened_urls()}")

    def save_text(self, name="save.json", saves=None):
        with open(os.path.join(saves or self.path("saves"), name), encoding="utf-8") as f:
            return f.read()

    def close(self):
        if self._closed:
            return
        self._closed = True
        for app in self.apps:
            app.kill()
        for proc in reversed(self._procs):
            _kill_group(proc, signal.SIGTERM)
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                _kill_group(proc)
                proc.wait(5)
            if proc.stdout is not None:
                proc.stdout.close()
        self._procs = []
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_client_message(display, window, message_type, data, to_root=False):
    """Sends `window` an X client message of type `message_type` (an atom name) whose data are
    `data`: atom names (str) or numbers. Sent to the window itself, or with `to_root` to the root
    window for the window manager (SubstructureNotify | SubstructureRedirect), as the window
    manager standard asks of requests such as _NET_WM_STATE."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(dpy, message_type.encode(), 0)
    event.xclient.format = 32
    for i, value in enumerate(data):
        event.xclient.data[i] = x11.XInternAtom(dpy, value.encode(), 0) if isinstance(
            value, str) else value
    if to_root:
        substructure = (1 << 19) | (1 << 20)
        x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, substructure, ctypes.byref(event))
    else:
        x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def _sh_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


class DesktopTest(unittest.TestCase):
    """A test class with one desktop for all its tests. setUpClass makes the desktop (the class's
    `make_desktop`) and runs the class's `play` (if it has one) to drive the program once for the
    tests to read; the desktop is closed when the class ends, and at once when `play` fails."""

    window_manager = True

    @classmethod
    def make_desktop(cls):
        return Desktop(window_manager=cls.window_manager)

    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.make_desktop()
        try:
            cls.play()
        except BaseException:
            cls.desktop.close()
            raise

    @classmethod
    def play(cls):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
