"""Runs the real program under a private Wayland compositor, as harness.py does under Xvfb.

A WaylandDesktop is a harness.Desktop (the same temporary user, private D-Bus session bus and
recording browser) whose display is GNOME's compositor started headless inside that bus:
`mutter --headless --wayland --no-x11 --virtual-monitor 1280x800`, with its Wayland socket in the
desktop's own XDG_RUNTIME_DIR. Programs started on it get WAYLAND_DISPLAY and GDK_BACKEND=wayland
and no DISPLAY, so GTK has no X11 to fall back on. The compositor's own output goes to a file in
the temporary folder (mutter.log), not into the test's.

Input goes through the compositor's remote-desktop D-Bus interface (org.gnome.Mutter.RemoteDesktop):
Keyboard holds one session open through a helper process of the system's Python
(wayland_session.py keys), whose D-Bus connection the session lives as long as, and sends keysyms
to whichever window has the focus, exactly as a keyboard would; the compositor's own shortcuts
(Alt+F4 is a close request, Alt+Tab switches windows) act on them too. Windows are read back
through the accessibility tree (AT-SPI), which works on Wayland, where no tool can list windows.
"""

import json
import os
import select
import signal
import subprocess
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
HELPER = os.path.join(HERE, "wayland_session.py")
# The GObject bindings belong to the system's Python, whichever Python runs the tests.
SYSTEM_PYTHON = "/usr/bin/python3"

# Keysyms (X11 keysymdef values, which Wayland keeps).
CTRL = 0xFFE3
ALT = 0xFFE9
SHIFT = 0xFFE1
KEYS = {"ctrl": CTRL, "alt": ALT, "shift": SHIFT, "super": 0xFFEB, "F4": 0xFFC1, "F10": 0xFFC7,
        "F11": 0xFFC8, "Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "Down": 0xFF54}


def keysym(name):
    if name in KEYS:
        return KEYS[name]
    if len(name) == 1:
        return ord(name.lower())
    raise ValueError("no keysym for " + name)


def chord(text):
    """"ctrl+q" as the helper's "ffe3+71"."""
    return "+".join(f"{keysym(part):x}" for part in text.split("+"))


class WaylandDesktop(harness.Desktop):
    """A harness.Desktop whose display is a headless mutter; see the module text."""

    _count = 0

    def __init__(self, size="1280x800", extra_env=None):
        WaylandDesktop._count += 1
        self.wayland_display = f"kavo-wl-{os.getpid()}-{WaylandDesktop._count}"
        self.extra_env = dict(extra_env or {})
        self.monitor = size
        self.keyboard = None
        super().__init__(window_manager=True, size=size)

    def base_env(self):
        env = super().base_env()
        env.pop("DISPLAY", None)
        env["WAYLAND_DISPLAY"] = self.wayland_display
        env["GDK_BACKEND"] = "wayland"
        env.update(self.extra_env)
        return env

    # Called by harness.Desktop.__init__ in its order: user, display, D-Bus, window manager. The
    # compositor needs the session bus, so it starts in the window manager's place.
    def _start_x(self, size):
        pass

    def _start_window_manager(self):
        if not self.dbus_address:
            raise RuntimeError("mutter needs a D-Bus session bus (dbus-daemon is not installed)")
        self.log_path = self.path("mutter.log")
        log = open(self.log_path, "wb")
        try:
            self._spawn(["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                         self.monitor, "--wayland-display=" + self.wayland_display],
                        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        finally:
            log.close()
        socket = self.path("run", self.wayland_display)
        harness.wait_until(lambda: os.path.exists(socket), 30, "mutter's Wayland socket")
        self.keyboard = Keyboard(self)

    def mutter_log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    # ---- Using it ---------------------------------------------------------------------------

    def start(self, *args, launch_input=True, **kwargs):
        """harness.Desktop.start, after one key press (Shift) when `launch_input`: a player's
        click or key press launches the game, and mutter focuses a new window only when some
        input came before it (with none, it shows the window without the focus)."""
        if launch_input:
            self.key("shift")
        return super().start(*args, **kwargs)

    def key(self, *chords):
        """Presses each of `chords` ("ctrl+q", "F11", "alt+F4") in turn on the focused window."""
        self.keyboard.send(*chords)

    def move_pointer(self, dx, dy):
        """Moves the pointer by (dx, dy); the first move gives the compositor's seat a pointer."""
        self.keyboard.move(dx, dy)

    def click(self, nudge=1.0):
        """Clicks the left button where the pointer is, after a move by (nudge, nudge) that gives
        the window under it the pointer's focus."""
        self.keyboard.click(nudge)

    def set_scale(self, factor):
        """Sets the monitor's scale (2 for a second output scale), before any program starts."""
        out = subprocess.run([SYSTEM_PYTHON, HELPER, "scale", str(factor)], env=self.base_env(),
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0 or "scaled" not in out.stdout:
            raise AssertionError("setting the monitor's scale failed: " + out.stderr[-2000:])

    def windows(self, app_name=None):
        """The accessible top-level windows (see wayland_session.py), of `app_name` only when
        given ("kavo-dash")."""
        out = subprocess.run([SYSTEM_PYTHON, HELPER, "windows"], env=self.base_env(),
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError("reading the accessibility tree failed: " + out.stderr[-2000:])
        found = json.loads(out.stdout.strip().splitlines()[-1])
        return [w for w in found if app_name is None or w["app"] == app_name]

    def wait_window(self, condition, what, app_name="kavo-dash", timeout=harness.DEFAULT_TIMEOUT):
        """The first accessible window of `app_name` for which `condition` holds."""

        seen = []

        def look():
            seen[:] = self.windows(app_name)
            for w in seen:
                if condition(w):
                    return w
            return None

        try:
            return harness.wait_until(look, timeout, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the windows: {seen}") from None

    def open_window(self, title="Other window"):
        """Shows a window of another program, which the compositor focuses."""
        return OtherWindow(self, title)

    def close(self):
        if self.keyboard is not None:
            self.keyboard.close()
            self.keyboard = None
        super().close()


class _Helper:
    """A wayland_session.py process that answers lines on its standard output."""

    def __init__(self, desktop, *args):
        self.desktop = desktop
        self.proc = desktop._spawn([SYSTEM_PYTHON, HELPER, *args], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   bufsize=0)

    def read_line(self, timeout=harness.DEFAULT_TIMEOUT):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise AssertionError(f"the Wayland helper {self.proc.args[2:]} did not answer")
        line = self.proc.stdout.readline().decode().strip()
        if not line:
            raise AssertionError(f"the Wayland helper {self.proc.args[2:]} ended "
                                 f"(status {self.proc.poll()})")
        return line

    def write_line(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                harness._kill_group(self.proc, signal.SIGKILL)
                self.proc.wait(5)


class Keyboard(_Helper):
    def __init__(self, desktop):
        super().__init__(desktop, "keys")
        line = self.read_line()
        if line != "ready":
            raise AssertionError("the remote-desktop session did not start: " + line)

    def send(self, *chords):
        """Sends the chords in order; the compositor hands them to the focused window in that
        order, so a caller waits only for the effect it needs before going on."""
        self.write_line(" ".join(chord(c) for c in chords))
        answer = self.read_line()
        if answer != "ok":
            raise AssertionError("sending keys failed: " + answer)

    def click(self, nudge):
        """Moves the pointer by (nudge, nudge), then presses and releases the left button."""
        self.write_line(f"click {nudge}")
        answer = self.read_line()
        if answer != "ok":
            raise AssertionError("clicking failed: " + answer)

    def move(self, dx, dy):
        """Moves the pointer; answered once the compositor's seat has a pointer (see
        wayland_session.py), so that the keys sent next come after the clients heard of it."""
        self.write_line(f"move {dx} {dy}")
        answer = self.read_line()
        if answer != "ok":
            raise AssertionError("moving the pointer failed: " + answer)


class OtherWindow(_Helper):
    """Another program's window (GTK, on the same compositor)."""

    def __init__(self, desktop, title):
        super().__init__(desktop, "window", title)
        if self.read_line() != "shown":
            raise AssertionError("the other window did not show")

    def wait_focused(self, focused=True, timeout=harness.DEFAULT_TIMEOUT):
        want = "focused" if focused else "unfocused"
        deadline = time.monotonic() + timeout
        while True:
            line = self.read_line(max(0.1, deadline - time.monotonic()))
            if line == want:
                return

    def close(self):
        if self.proc.poll() is None:
            try:
                self.write_line("close")
            except OSError:
                pass
        super().close()


class WaylandTest(harness.DesktopTest):
    """harness.DesktopTest on a WaylandDesktop; `desktop_env` reaches every program on it."""

    desktop_env = None

    @classmethod
    def make_desktop(cls):
        return WaylandDesktop(extra_env=cls.desktop_env)
