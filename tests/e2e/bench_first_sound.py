"""How long a page's first sound takes to start in the shell, against GNOME Web (epiphany) and
Chromium playing the same files over loopback HTTP, in one run with the programs interleaved.

The page (pages/firstsound) times play() to the "playing" event (and to "loadstart", where the
engine starts on the file), and the click that called play() to it, for a short effect from new Audio(url), the page's first sound, and for music built by
script whose .ogg answers 404 and whose .mp3 plays, both started by a click on the page (browsers
start sound only after one). The media files are made with ffmpeg: a 0.5 s WAV effect and 60 s of
MP3 music at 128 kbit/s, the size of a real game's loop. Each round starts every program afresh on
the same private X server with a sound server (what a player's desktop has) and the same cache
folder, in a rotating order. In the first round every program starts with the media stack's
plugin cache ($XDG_CACHE_HOME/gstreamer-1.0, which the shell shares with every other GStreamer
program) removed, as on a player's first run, and fills it; its figures are printed apart. The
medians of the other rounds, with the cache in place, are compared. --before PATH adds the shell
built at PATH ("shell-before"), to compare two builds in the same run.

Not a test: it prints figures and exits 0 unless a program fails to run.
Usage: KAVO_EXE=build/kavo-dash python3 tests/e2e/bench_first_sound.py [--runs N]
       [--only shell,epiphany,chromium] [--before OTHER_BUILD/kavo-dash]
"""

import argparse
import http.server
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import sound_sink  # noqa: E402

TIMEOUT = 45
# What the page times: play() to "playing", and the click that started it to "playing" (which
# also counts the time the click waited for an engine busy with something else).
KINDS = ("effect", "music", "effectFromClick", "musicFromClick")
# And play() to the element's "loadstart", where the engine starts loading the file (in the
# shell once the media script has fetched it whole and made its blob: URL; in a browser at once,
# for the music at its first <source>): the part of the first figures that is the file's way in
# rather than the media pipeline's start.
PARTS = ("effectLoadstart", "musicLoadstart")


def make_media(folder):
    media = os.path.join(folder, "media")
    os.makedirs(media, exist_ok=True)
    tone = "sine=frequency=440:sample_rate=44100:duration="
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone + "0.5",
                    os.path.join(media, "effect.wav")], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", tone + "60",
                    "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k",
                    os.path.join(media, "music.mp3")], check=True)


class Server(http.server.ThreadingHTTPServer):
    """Serves the page folder with single byte ranges, as a web server does for media, and
    takes what the page tells at POST /loaded and /firstsound, in order, as (what, value)."""

    def __init__(self, folder):
        self.folder = folder
        self.told = queue.Queue()
        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/index.html"


class Handler(http.server.BaseHTTPRequestHandler):
    TYPES = {".html": "text/html", ".js": "text/javascript", ".wav": "audio/wav",
             ".mp3": "audio/mpeg", ".ogg": "audio/ogg"}

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.told.put((self.path.lstrip("/"), json.loads(body)))
        self.send_response(204)
        self.end_headers()

    def do_GET(self):
        path = os.path.join(self.server.folder, self.path.split("?")[0].lstrip("/"))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        start, end = 0, len(data) - 1
        ranged = self.headers.get("Range", "").startswith("bytes=")
        if ranged:
            first, _, last = self.headers["Range"][6:].split(",")[0].partition("-")
            start = int(first) if first else max(0, len(data) - int(last))
            end = min(int(last), end) if first and last else end
        self.send_response(206 if ranged else 200)
        self.send_header("Content-Type", self.TYPES.get(os.path.splitext(path)[1],
                                                        "application/octet-stream"))
        self.send_header("Accept-Ranges", "bytes")
        if ranged:
            self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
        self.send_header("Content-Length", str(end - start + 1))
        self.end_headers()
        self.wfile.write(data[start:end + 1])


def click(desktop, name):
    """Clicks the middle of the visible window titled `name` (a pattern), once it is there."""
    window = harness.wait_until(
        lambda: desktop.xdotool("search", "--onlyvisible", "--name", name, check=False).split(),
        TIMEOUT, f"a window named {name}")[-1]
    desktop.xdotool("windowactivate", "--sync", window, check=False)
    x, y, width, height = desktop.window_geometry(window)
    # From elsewhere, so that the page sees the pointer arrive before the click.
    desktop.xdotool("mousemove", "--sync", "0", "0")
    desktop.xdotool("mousemove", "--sync", str(x + width // 2), str(y + height // 2))
    desktop.xdotool("click", "1")


def gone(desktop, name):
    """Waits until no window titled `name` is left, so that the next program's is the one found."""
    harness.wait_until(
        lambda: not desktop.xdotool("search", "--onlyvisible", "--name", name, check=False),
        TIMEOUT, f"the window named {name} to close")


def run_shell(desktop, game, exe=None):
    saved = os.environ.get("KAVO_EXE")
    if exe:
        os.environ["KAVO_EXE"] = exe
    try:
        app = desktop.start(game_dir=game)
    finally:
        if exe and saved is not None:
            os.environ["KAVO_EXE"] = saved
        elif exe:
            del os.environ["KAVO_EXE"]
    try:
        app.report("loaded", timeout=TIMEOUT)
        click(desktop, "^Kavo Dash$")
        return app.report("firstsound", timeout=TIMEOUT)
    except AssertionError:
        # A sound that never started is a figure of its own, as in a browser.
        return {kind: "no answer" for kind in KINDS + PARTS}
    finally:
        app.kill()
        desktop.apps.remove(app)
        gone(desktop, "^Kavo Dash$")


def run_browser(desktop, server, argv):
    while not server.told.empty():
        server.told.get()
    proc = subprocess.Popen(argv + [server.url], env=desktop.base_env(), start_new_session=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if server.told.get(timeout=TIMEOUT)[0] != "loaded":
            raise RuntimeError("the page did not say it was loaded")
        click(desktop, "First sound")
        return server.told.get(timeout=TIMEOUT)[1]
    except queue.Empty:
        return {kind: "no answer" for kind in KINDS + PARTS}
    finally:
        # Ended as on logging out, so that the next start shows no offer to restore the page.
        proc.terminate()
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            pass
        harness._kill_group(proc)
        proc.wait(10)
        gone(desktop, "First sound")


def programs(desktop, server, game, before):
    profile = desktop.path("profiles")
    os.makedirs(profile, exist_ok=True)
    return {
        "shell": lambda: run_shell(desktop, game),
        "shell-before": lambda: run_shell(desktop, game, before),
        "epiphany": lambda: run_browser(desktop, server, [
            "epiphany", "--private-instance"]),
        # A new profile each time: a reused one offers to restore the page in a bubble that
        # takes the click.
        "chromium": lambda: run_browser(desktop, server, [
            "chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
            "--user-data-dir=" + tempfile.mkdtemp(dir=profile)]),
    }


def figure(value):
    return f"{value:.0f} ms" if isinstance(value, (int, float)) else str(value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--only", default="shell,epiphany,chromium")
    parser.add_argument("--before")
    args = parser.parse_args()
    names = args.only.split(",")
    if args.before:
        names.insert(1, "shell-before")
    with harness.Desktop() as desktop:
        sound_sink.SoundSink(desktop)
        game = desktop.install_page("firstsound")
        make_media(game)
        server = Server(game)
        run = programs(desktop, server, game, args.before)
        registry = desktop.path("cache", "gstreamer-1.0")
        figures = {name: [] for name in names}
        for round_ in range(args.runs + 1):
            order = names[round_ % len(names):] + names[:round_ % len(names)]
            for name in order:
                if round_ == 0:
                    shutil.rmtree(registry, ignore_errors=True)
                result = run[name]()
                if round_ == 0:
                    print(f"first round (no plugin cache) {name:12} " + ", ".join(
                        f"{kind} {figure(result[kind])}" for kind in KINDS), flush=True)
                else:
                    figures[name].append(result)
        server.shutdown()
    print(f"\nto 'playing', median of {args.runs} interleaved runs (min-max):")
    for kind in KINDS + PARTS:
        if kind == PARTS[0]:
            print("of which, from play() to 'loadstart':")
        for name in names:
            values = [r.get(kind, "no figure") for r in figures[name]]
            numbers = [v for v in values if isinstance(v, (int, float))]
            if len(numbers) < len(values):
                print(f"  {kind:15} {name:12} failed: {values}")
                continue
            print(f"  {kind:15} {name:12} {statistics.median(numbers):7.0f} ms "
                  f"({min(numbers):.0f}-{max(numbers):.0f})")


if __name__ == "__main__":
    main()
