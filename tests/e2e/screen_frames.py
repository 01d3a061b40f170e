"""Records what the screen shows, frame after frame, while a test runs: on X11 a grab of the whole
screen every 50 ms (ffmpeg's X11 grabber at 20 frames a second), on Wayland every frame the
compositor paints (mutter's screen-cast interface, org.gnome.Mutter.ScreenCast, whose stream comes
through PipeWire: a pipewire server and its session manager, wireplumber, run in the desktop's own
runtime folder and session bus; the recorder starts them). Either way the frames are scaled down
(nearest pixel, so colours stay exact) to `width` x `height` and kept with the time each arrived.

    python3 screen_frames.py cast    (the system's Python, in the desktop's environment) opens a
                                     screen-cast session of the compositor's first monitor, prints
                                     "node N" (the PipeWire node of its stream) and holds the
                                     session open until its standard input closes.
"""

import os
import select
import subprocess
import sys
import threading
import time

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SYSTEM_PYTHON = "/usr/bin/python3"
CAST = "org.gnome.Mutter.ScreenCast"


class Recorder:
    """Frames of the screen of `desktop` (a harness.Desktop or a wayland.WaylandDesktop) from
    start() to stop(), as (time.monotonic(), rgb24 bytes) pairs in self.frames."""

    def __init__(self, desktop, width=640, height=400):
        self.desktop = desktop
        self.width, self.height = width, height
        self.frames = []
        self._lock = threading.Lock()
        self._proc = None
        self._cast = None
        self._reader = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        desktop = self.desktop
        env = desktop.base_env()
        scale = f"scale={self.width}:{self.height}:flags=neighbor"
        if getattr(desktop, "wayland_display", None):
            node = self._open_cast(env)
            caps = f"video/x-raw,format=RGB,width={self.width},height={self.height}"
            argv = ["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}", "always-copy=true",
                    "!", "videoconvert", "!", "videoscale", "method=nearest-neighbour", "!",
                    caps, "!", "fdsink", "fd=1", "sync=false"]
        else:
            x_size = self._x_screen_size()
            argv = ["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "20",
                    "-video_size", f"{x_size[0]}x{x_size[1]}", "-i", desktop.display + "+0,0",
                    "-vf", scale, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
        self._proc = desktop._spawn(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + 60
        while not self.frames:
            if time.monotonic() > deadline or self._proc.poll() is not None:
                raise AssertionError("the screen recorder gave no frame")
            time.sleep(0.05)

    def _x_screen_size(self):
        out = subprocess.run(["xdpyinfo"], env=self.desktop.base_env(), capture_output=True,
                             text=True, timeout=60).stdout
        for line in out.splitlines():
            if "dimensions:" in line:
                width, height = line.split()[1].split("x")
                return int(width), int(height)
        raise AssertionError("no screen size from xdpyinfo")

    def _open_cast(self, env):
        desktop = self.desktop
        if not getattr(desktop, "_pipewire_started", False):
            for argv in (["pipewire"], ["wireplumber"]):
                desktop._spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               stdin=subprocess.DEVNULL)
            desktop._pipewire_started = True
        self._cast = desktop._spawn([SYSTEM_PYTHON, "-B", os.path.abspath(__file__), "cast"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, bufsize=0)
        ready, _, _ = select.select([self._cast.stdout], [], [], 60)
        line = self._cast.stdout.readline().decode().strip() if ready else ""
        if not line.startswith("node "):
            raise AssertionError("the screen cast did not start: " + line +
                                 self._cast.stderr.read(4000).decode(errors="replace")
                                 if self._cast.poll() is not None else line)
        return int(line.split()[1])

    def _read(self):
        size = self.width * self.height * 3
        stream = self._proc.stdout
        while True:
            chunks, got = [], 0
            while got < size:
                chunk = stream.read(size - got)
                if not chunk:
                    return
                chunks.append(chunk)
                got += len(chunk)
            with self._lock:
                self.frames.append((time.monotonic(), b"".join(chunks)))

    def stop(self):
        if self._proc is not None:
            harness._kill_group(self._proc)
            self._proc.wait(10)
            self._reader.join(10)
            self._proc.stdout.close()
            self._proc = None
        if self._cast is not None:
            try:
                self._cast.stdin.close()
                self._cast.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                harness._kill_group(self._cast)
                self._cast.wait(10)
            self._cast.stdout.close()
            self._cast.stderr.close()
            self._cast = None

    def snapshot(self):
        with self._lock:
            return list(self.frames)


def count(frame, colour):
    """How many pixels of an rgb24 frame have `colour` (3 bytes)."""
    # Three-byte matches that straddle two pixels would need neighbours made of the colour's
    # parts; the pages' colours are chosen so that none are.
    return frame.count(colour)


def blank_after_shown(frames, colours):
    """The times of the frames that do not show the view, after the first one that does. A frame
    shows it when it has at least half as many pixels of `colours` (the page's own, 3 bytes each)
    as the fullest frame of the lot; the window's background in the page's place counts as
    none. None when no frame shows any."""
    counts = [(t, sum(count(f, c) for c in colours)) for t, f in frames]
    fullest = max((c for _, c in counts), default=0)
    if fullest == 0:
        return None
    first = next(t for t, c in counts if c >= fullest / 2)
    return [t for t, c in counts if t > first and c < fullest / 2]


# pages/canvas: the colour its canvas is filled with, and the page's around it.
CANVAS = bytes((0x2E, 0xCC, 0x71))
PAGE = bytes((0x1B, 0x2A, 0x4A))
SWITCH = "the page draws on a canvas: compositing on"
LET_GO = "composited frames show: the held picture is let go"
# A full-window WebGL canvas that starts a second after its page showed: the case where the
# switch to compositing left the view without a picture for the longest.
SWITCH_QUERY = "draw=webgl&fill=1&late=1000"


def through_switch(desktop, extra_env=None, after=1.0):
    """Runs the program on pages/canvas (SWITCH_QUERY, KAVO_DEBUG=1) with the screen recorded from
    before its start until `after` seconds past the log line that lets the held picture go (or,
    when that line does not come within the harness's time-out, a few seconds past the switch),
    and gives (the standard output lines, the times of the blank frames after the first shown
    one, the number of frames)."""
    with Recorder(desktop) as recorder:
        app = desktop.start(page="canvas", query=SWITCH_QUERY, debug=True, extra_env=extra_env)
        switch = app.wait_for("out", lambda t: t.endswith(SWITCH), what="the switch to compositing")
        try:
            let_go = app.wait_for("out", lambda t: t.endswith(LET_GO), since=switch,
                                  what="the held picture let go")
            until = app.line_time("out", let_go) + after
        except AssertionError:
            until = app.line_time("out", switch) + 3
        while time.monotonic() < until:
            time.sleep(0.1)
        frames = recorder.snapshot()
    lines = app.texts("out")
    app.kill()
    desktop.apps.remove(app)
    return lines, blank_after_shown(frames, (CANVAS, PAGE)), len(frames)


def check_through_switch(test, lines, blank, frames, least_frames):
    """The checks of a through_switch() run on `test`: one switch, at least `least_frames` frames,
    a page that showed, no blank frame after its first picture, and the held picture let go once
    composited frames show, not kept for good."""
    switches = [t for t in lines if t.endswith(SWITCH)]
    test.assertEqual(len(switches), 1, lines)
    test.assertIsNotNone(blank, "no frame showed the page")
    test.assertGreater(frames, least_frames)
    test.assertEqual(blank, [])
    test.assertEqual(len([t for t in lines if t.endswith(LET_GO)]), 1)


def cast():
    from gi.repository import Gio, GLib

    bus = Gio.bus_get_sync(Gio.BusType.SESSION)

    def call(path, iface, method, args=None, name=CAST):
        return bus.call_sync(name, path, iface, method, args, None, 0, 10000, None).unpack()

    deadline = time.monotonic() + 30
    while True:
        try:
            session = call("/org/gnome/Mutter/ScreenCast", CAST, "CreateSession",
                           GLib.Variant("(a{sv})", ({},)))[0]
            break
        except GLib.Error:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    display = "org.gnome.Mutter.DisplayConfig"
    _, monitors, _, _ = call("/org/gnome/Mutter/DisplayConfig", display, "GetCurrentState",
                             name=display)
    connector = monitors[0][0][0]
    stream = call(session, CAST + ".Session", "RecordMonitor",
                  GLib.Variant("(sa{sv})", (connector, {"cursor-mode": GLib.Variant("u", 0)})))[0]
    loop = GLib.MainLoop()

    def added(_conn, _sender, _path, _iface, _signal, params):
        print("node", params.unpack()[0], flush=True)

    bus.signal_subscribe(CAST, CAST + ".Stream", "PipeWireStreamAdded", stream, None,
                         Gio.DBusSignalFlags.NONE, added)
    call(session, CAST + ".Session", "Start")
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      lambda *a: (sys.stdin.buffer.read1(4096) and True) or loop.quit())
    loop.run()


if __name__ == "__main__":
    if sys.argv[1:] == ["cast"]:
        cast()
    else:
        sys.exit(__doc__)
