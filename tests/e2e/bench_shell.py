"""Benchmarks of the whole program, each figure a median of runs interleaved with those of its
baseline on the same private X server in the same run (other load on a shared machine then falls
on both sides alike; the spread of the runs is printed so the noise can be judged):

  start-up  the real demo game (the repository's game folder) with a save of 0, 1 and 5 MiB:
            process start to the first frame on screen (read back from the X server) and to
            "ready", and the peak resident memory of the program's own process (VmHWM, the web
            process not counted). Targets: ready with 5 MiB at most 1.15 times ready with none,
            and peak memory at most 20 MiB above it. The engine's own share is measured beside
            it: the baseline program (below) with the shell's bootstrap script for the same
            saves installed, which is what WebKit alone costs to start the game with them.
  saves     a page that animates a canvas posts ten saves of 1 KiB, then five of 5 MiB every 2 s.
            Each save is bracketed by two log messages, which the program handles in order on its
            main thread; the time between the two lines, less the page's own postMessage time
            (which the page reports; the message leaves the page only after it), is what the save
            cost that thread from the message's arrival. Compared with the floor: the same bytes written
            durably twice (temporary file, fsync, rename, folder fsync) in the same folder,
            measured after every run. Targets: busy per 5 MiB save at most 2 times the floor,
            longest frame gap while saving under 100 ms.
  serving   a page fetches a 50 MiB file and 200 files of 64 KiB (one by one and all at once)
            from the game scheme; against the smallest WebKitGTK program that serves the same
            bytes from memory (bench/webkit_baseline.c). Target: at least 0.9 times its rate.
  minimal   start-up to "ready" on a minimal page against the same baseline program.
  frames    the demo game and three frame pages (tests/e2e/pages/frames: WebGL1, WebGL2 with
            WebAssembly, canvas 2D): "ready" -> first frame on screen (the screen polled every
            10 ms for the page's own colours, or for the demo game for a change of a quarter of
            the screen) and the frames per second the page counts with requestAnimationFrame,
            for the shell as built (it plans its drawing by the machine's GL renderer), the shell
            composited from the start (the plan before compositing waited for WebGL), the shell
            told it has a GPU (WebKit's defaults; needs the test hooks), that with WebKit's
            compositing off, and Chromium and GNOME Web over loopback HTTP (scripts/setup.sh
            bench installs them). Target: ready -> first frame at most 0.6 s, and no page's frame
            rate more than 5 % below WebKit's defaults.
  files     10,000 files of 1 KiB fetched 16 at a time, --file-rounds times per start after
            a round that warms the path (target: at most 1.05 times the baseline's time; the
            processor time of the program and WebKit's processes per file beside it), and the
            peak resident memory of the program's own process while 16 files of 64 MiB are
            fetched at once against 16 of 1 MiB.
  biggame   a 500 MiB game (50 files of 10 MiB made at run time, 4 in flight) loaded whole: by
            the shell through the game scheme as built and with reads of 8 KiB (the shell before
            its read bound; a test hook), through KavoNative.readFile, by the page making the
            same bytes itself, by the in-memory baseline, and by the browsers over loopback HTTP;
            then files of 1, 10 and 100 MiB with 1, 4 and 16 in flight through the scheme,
            readFile and Chromium. Targets: readFile at most 0.35 times Chromium's time, the
            scheme at most 0.75 times its time with reads of 8 KiB.
  memfd     the shared-memory files WebKit makes for its messages (memfd_create, counted with
            strace in every thread of the shell's process) while one 8 MiB file (the largest
            body the bound applies to) is served through the scheme, with the read bound as
            built and without it, and through readFile. Exits with status 1 when the bound as
            built lets them come back.
  sandbox   the demo game (no save) with WebKit's web content sandbox, as players get it, against
            the same build with it off (KAVO_TEST_SANDBOX_OFF, a test hook: needs a build with
            them): process start to "ready", and the memory once the game has settled, as the
            resident memory (VmRSS) of the program's own process plus its web processes, and as
            the proportional memory (Pss) of every process it started (the sandbox's own bwrap
            processes and D-Bus proxy included). Target: ready at most 1.05 times without.

With --before OLD_EXE, an earlier build of the program runs interleaved with this one in the
start-up and saves sections, and the ratios this/before are printed as well.

Not a test: it prints figures and exits 0 unless a program fails to run, or the memfd section
finds the shared-memory files back.
Usage: KAVO_EXE=build/kavo-dash python3 tests/e2e/bench_shell.py [--runs N] [--before OLD_EXE]
       [--only startup,saves,serving,minimal,frames,files,biggame,memfd,sandbox]
       [--kinds demo,webgl1,...]
       [--variants composited,gpu-plan,no-compositing] [--browsers chromium,epiphany]
The baseline is found at $KAVO_BASELINE, else <build>/bench/webkit_baseline.
"""

import argparse
import ctypes
import http.server
import json
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MIB = 1024 * 1024
REPO = os.path.dirname(os.path.dirname(harness.HERE))
WINDOW_RGB = 0x0D0F1A  # the window's colour until the page paints


def baseline_executable():
    if os.environ.get("KAVO_BASELINE"):
        return os.environ["KAVO_BASELINE"]
    build = os.environ.get("KAVO_BUILD_DIR")
    if not build:
        build = os.path.dirname(os.path.dirname(os.path.realpath(harness.executable())))
    return os.path.join(build, "bench", "webkit_baseline")


# ---- Reading the screen --------------------------------------------------------------------


class Screen:
    """A few rows of the X server's root window, read with XGetImage through libX11."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                    ("data", ctypes.c_void_p)]

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(Screen.XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self.width = x.XDisplayWidth(self.dpy, 0)
        self.height = x.XDisplayHeight(self.dpy, 0)

    def samples(self):
        """Colours of every 32nd pixel of three rows (a quarter, half and three quarters down)."""
        out = []
        for y in (self.height // 4, self.height // 2, 3 * self.height // 4):
            image = self.x.XGetImage(self.dpy, self.root, 0, y, self.width, 1, 0xFFFFFFFF, 2)
            if not image:
                continue
            row = ctypes.string_at(image.contents.data, self.width * 4)
            self.x.XFree(image.contents.data)
            self.x.XFree(image)
            out.extend(int.from_bytes(row[i:i + 3], "little") for i in range(0, len(row), 128))
        return out

    def close(self):
        self.x.XCloseDisplay(self.dpy)


class FirstFrame:
    """Watches the screen from the program's start until at least a quarter of the sampled points
    show something other than what was there before and other than the window's own colour."""

    def __init__(self, screen, started):
        self.screen = screen
        self.started = started
        self.before = screen.samples()
        self.seconds = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            now = self.screen.samples()
            changed = sum(1 for a, b in zip(self.before, now) if b != a and b != WINDOW_RGB)
            if changed * 4 >= len(now) > 0:
                self.seconds = time.monotonic() - self.started
                return
            self._stop.wait(0.01)

    def wait(self, timeout):
        self._thread.join(timeout)
        self._stop.set()
        self._thread.join()
        return self.seconds


# ---- Programs ------------------------------------------------------------------------------


def launch(desktop, exe, game, query, saves, extra=None):
    env = desktop.base_env()
    env.update(extra or {})
    if exe == baseline_executable():
        argv = [exe, game, query]
    else:
        argv = [exe]
        env.update({"KAVO_GAME_DIR": game, "KAVO_SAVE_DIR": saves, "KAVO_START_QUERY": query})
    app = harness.App(desktop, argv, env)
    desktop.apps.append(app)
    return app


def stop(app):
    if app.proc.poll() is None:
        app.signal(signal.SIGTERM)
    app.wait_exit(60)
    app.kill()


def peak_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def spread(values, unit=""):
    return f"runs {min(values):.3f}..{max(values):.3f}{unit}"


# ---- Start-up of the demo game with saves of three sizes -------------------------------------


def demo_save(size):
    """A valid demo-game save of about `size` bytes: the game's own fields and a long history the
    game ignores; one name has non-ASCII letters, as players' names do."""
    head = {"name": "Zo\u00eb", "level": 3, "unlocked": 4, "gems": 1234, "best": 56789,
            "runs": 321, "settings": {"sound": True, "music": False, "shake": True}}
    text = json.dumps(head, separators=(",", ":"), ensure_ascii=False)[:-1]
    records = []
    total = len(text.encode()) + 20
    i = 0
    while total < size - 100:
        record = f'{{"run":{i},"score":{i * 37 % 100000},"district":{i % 7},"ok":true}}'
        records.append(record)
        total += len(record) + 1
        i += 1
    text += ',"history":[' + ",".join(records) + "]"
    pad = size - len(text.encode()) - len(',"pad":""}')
    return text + ',"pad":"' + "x" * max(0, pad) + '"}'


def startup_run(desktop, screen, exe, game, saves_dir):
    return startup_measure(launch(desktop, exe, game, "", saves_dir), screen)


def startup_measure(app, screen):
    frame = FirstFrame(screen, app.started)
    index = app.wait_for("out", "[game] ready", timeout=120)
    ready = app.lines["out"][index].time - app.started
    first = frame.wait(30)
    time.sleep(1.0)  # the game settles
    rss = peak_rss_kib(app.pid)
    stop(app)
    return ready, first, rss


def bootstrap_printer():
    return os.path.join(os.path.dirname(os.path.dirname(baseline_executable())), "tests",
                        "kavo_bootstrap_print")


def engine_scripts(desktop, texts):
    """The shell's bootstrap script for each save, written by the shell's own code (the test
    printer), for the baseline program to install; nothing when the printer is not built."""
    printer = bootstrap_printer()
    if not os.path.exists(printer):
        return None
    scripts = {}
    for size, text in texts.items():
        script = desktop.path(f"bootstrap-{size}.js")
        args = [printer, "--no-save"]
        if text is not None:
            save = desktop.path(f"save-{size}.json")
            with open(save, "w", encoding="utf-8") as f:
                f.write(text)
            args = [printer, save]
        with open(script, "wb") as f:
            f.write(subprocess.run(args + ["0.1.0"], check=True, capture_output=True).stdout)
        scripts[size] = script
    return scripts


def bench_startup(desktop, programs, runs):
    game = desktop.path("game-demo")
    shutil.copytree(os.path.join(REPO, "game"), game)
    texts = {0: None, 1: demo_save(1 * MIB), 5: demo_save(5 * MIB - 64)}
    screen = Screen(desktop.display)
    scripts = engine_scripts(desktop, texts)
    programs = dict(programs)
    if scripts:
        programs["engine"] = baseline_executable()
    results = {(p, s): [] for p in programs for s in texts}

    def run_once(program, size):
        if program == "engine":
            app = harness.App(desktop, [programs[program], game, "", scripts[size]],
                              desktop.base_env())
            desktop.apps.append(app)
            ready, _, rss = startup_measure(app, screen)
            return ready, None, rss  # its window is not the shell's colour before the page
        saves_dir = desktop.path(f"saves-startup-{program}-{size}")
        shutil.rmtree(saves_dir, ignore_errors=True)
        os.makedirs(saves_dir)
        if texts[size] is not None:
            with open(os.path.join(saves_dir, "save.json"), "w", encoding="utf-8") as f:
                f.write(texts[size])
        return startup_run(desktop, screen, programs[program], game, saves_dir)

    for program in programs:  # fills the caches, unmeasured
        run_once(program, 0)
    for _ in range(runs):
        for size in texts:
            for program in programs:
                results[(program, size)].append(run_once(program, size))
    screen.close()

    print(f"start-up of the demo game (median of {runs} interleaved runs)")
    for program in programs:
        for size in texts:
            r = results[(program, size)]
            ready = [x[0] for x in r]
            first = [x[1] for x in r if x[1] is not None]
            rss = [x[2] / 1024 for x in r]
            gap = [x[1] - x[0] for x in r if x[1] is not None]
            first_text = (f"{statistics.median(first):6.3f} s (ready -> first frame "
                          f"{statistics.median(gap):6.3f} s, {spread(gap, ' s')})"
                          if first else "   n/a  ")
            print(f"  {program:8s} save {size} MiB: first frame {first_text}  ready "
                  f"{statistics.median(ready):6.3f} s ({spread(ready, ' s')})  "
                  f"peak RSS {statistics.median(rss):6.1f} MiB")
        ready0 = statistics.median(x[0] for x in results[(program, 0)])
        ready5 = statistics.median(x[0] for x in results[(program, 5)])
        rss0 = statistics.median(x[2] for x in results[(program, 0)]) / 1024
        rss5 = statistics.median(x[2] for x in results[(program, 5)]) / 1024
        target = "the engine alone" if program == "engine" else "target <= 1.15"
        print(f"  {program:8s} ready 5 MiB / none: {ready5 / ready0:.3f} ({target}); "
              f"peak RSS 5 MiB - none: {rss5 - rss0:+.1f} MiB (target <= +20)")
    if "before" in programs:
        for size in texts:
            this = statistics.median(x[0] for x in results[("shell", size)])
            old = statistics.median(x[0] for x in results[("before", size)])
            print(f"  ready with {size} MiB, this/before: {this / old:.3f}")


# ---- Saves while a page animates ----------------------------------------------------------


def durable_replace(folder, name, data):
    temp = os.path.join(folder, "." + name + ".bench")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temp, os.path.join(folder, name))
    dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)


def floor_seconds(folder, data):
    """Two durable writes of `data` in `folder`, as the store's backup and replace are."""
    t = time.monotonic()
    durable_replace(folder, "floor.bak", data)
    durable_replace(folder, "floor.json", data)
    return time.monotonic() - t


def bracket_times(app, kind):
    """For each "S <kind> <n> <" line and its "S <kind> <n> > <ms>" line: the seconds between the
    two lines, and those less the page's own postMessage time <ms> (before which the message has
    not left the page), which is the save's cost to the shell from the message's arrival."""
    opened = {}
    times = []
    with app._cond:
        lines = list(app.lines["out"])
    for line in lines:
        parts = line.text.split(" ")
        if len(parts) in (5, 6) and parts[:2] == ["[game]", "S"] and parts[2] == kind:
            if parts[4] == "<":
                opened[parts[3]] = line.time
            elif parts[4] == ">" and parts[3] in opened:
                between = line.time - opened.pop(parts[3])
                posting = float(parts[5]) / 1000 if len(parts) == 6 else 0.0
                times.append((between, max(0.0, between - posting)))
    return times


def saves_run(desktop, exe, page):
    saves_dir = desktop.path("saves-bench")
    shutil.rmtree(saves_dir, ignore_errors=True)
    os.makedirs(saves_dir)
    app = launch(desktop, exe, page, "mode=saves&big=5&small=10", saves_dir)
    result = app.report("saves", timeout=240)
    small = bracket_times(app, "small")
    big = bracket_times(app, "big")
    stop(app)
    with open(os.path.join(saves_dir, "save.json"), "rb") as f:
        data = f.read()
    floors = [floor_seconds(saves_dir, data) for _ in range(5)]
    return {"small": statistics.median(x[1] for x in small),
            "big": statistics.median(x[1] for x in big),
            "big_bracket": statistics.median(x[0] for x in big),
            "floor": statistics.median(floors), "quiet_gap": result["quiet"]["maxGap"],
            "saving_gap": result["saving"]["maxGap"], "post": result["postMs"],
            "bytes": len(data)}


def bench_saves(desktop, programs, runs):
    page = desktop.install_page("bench")
    results = {p: [] for p in programs}
    for _ in range(runs):
        for program in programs:
            results[program].append(saves_run(desktop, programs[program], page))
    print(f"saves while the page animates (median of {runs} interleaved runs)")
    for program in programs:
        r = results[program]
        ratio = [x["big"] / x["floor"] for x in r]
        print(f"  {program:8s} 5 MiB save ({r[0]['bytes']} bytes): main thread busy "
              f"{statistics.median(x['big'] for x in r) * 1000:7.1f} ms from the message's "
              f"arrival ({statistics.median(x['big_bracket'] for x in r) * 1000:.1f} ms between "
              f"the bracket lines), floor of two durable "
              f"writes {statistics.median(x['floor'] for x in r) * 1000:6.1f} ms, ratio "
              f"{statistics.median(ratio):.2f} ({spread(ratio)}) (target <= 2)")
        print(f"  {program:8s} longest frame gap: saving 5 MiB every 2 s "
              f"{statistics.median(x['saving_gap'] for x in r):6.1f} ms (target < 100), "
              f"quiet {statistics.median(x['quiet_gap'] for x in r):6.1f} ms; the page's own "
              f"postMessage of 5 MiB {statistics.median(x['post'] for x in r):6.1f} ms")
        print(f"  {program:8s} 1 KiB save: main thread busy "
              f"{statistics.median(x['small'] for x in r) * 1000:6.2f} ms "
              f"({spread([x['small'] * 1000 for x in r], ' ms')})")
    if "before" in programs:
        for key, name in (("big", "5 MiB save busy"), ("small", "1 KiB save busy"),
                          ("saving_gap", "frame gap while saving")):
            this = statistics.median(x[key] for x in results["shell"])
            old = statistics.median(x[key] for x in results["before"])
            print(f"  {name}, this/before: {this / old:.3f}")


# ---- Serving and minimal start-up against the WebKitGTK baseline ----------------------------


def make_serve_game(desktop):
    game = desktop.path("game-serve")
    shutil.copytree(os.path.join(harness.PAGES, "bench"), game)
    data = os.path.join(game, "data")
    os.makedirs(data)
    with open(os.path.join(data, "big.bin"), "wb") as f:
        f.write(os.urandom(50 * MIB))
    for i in range(200):
        with open(os.path.join(data, f"f{i:03d}.bin"), "wb") as f:
            f.write(os.urandom(64 * 1024))
    return game


def bench_serving(desktop, programs, runs):
    game = make_serve_game(desktop)
    rounds = {p: {"big": [], "sequential": [], "parallel": []} for p in programs}
    for _ in range(runs):
        for program in programs:
            app = launch(desktop, programs[program], game, "mode=serve",
                         desktop.path("saves-serve"))
            result = app.report("serve", timeout=300)
            stop(app)
            for key in rounds[program]:
                rounds[program][key].extend(result[key])
    print(f"serving from the game scheme (median of {3 * runs} rounds, runs interleaved)")
    rates = {}
    for program in programs:
        r = rounds[program]
        big = [x["bytes"] / MIB / (x["ms"] / 1000) for x in r["big"]]
        sequential = [200 / (x["ms"] / 1000) for x in r["sequential"]]
        parallel = [200 / (x["ms"] / 1000) for x in r["parallel"]]
        rates[program] = [statistics.median(v) for v in (big, sequential, parallel)]
        print(f"  {program:8s} 50 MiB file {rates[program][0]:7.1f} MiB/s ({spread(big)}); "
              f"64 KiB files one by one {rates[program][1]:7.1f} req/s ({spread(sequential)}), "
              f"all at once {rates[program][2]:7.1f} req/s ({spread(parallel)})")
    for i, name in enumerate(("50 MiB file", "64 KiB one by one", "64 KiB all at once")):
        print(f"  ratio shell/baseline, {name}: {rates['shell'][i] / rates['baseline'][i]:.3f}"
              "  (target >= 0.9)")


def bench_minimal(desktop, programs, runs):
    page = desktop.install_page("bench")
    times = {p: [] for p in programs}
    for program in programs:  # unmeasured
        stop_after_ready(desktop, programs[program], page)
    for _ in range(runs):
        for program in programs:
            times[program].append(stop_after_ready(desktop, programs[program], page))
    print(f"start-up to \"ready\" on a minimal page (median of {runs} interleaved runs)")
    for program in programs:
        print(f"  {program:8s} {statistics.median(times[program]):6.3f} s "
              f"({spread(times[program], ' s')})")
    ratio = statistics.median(times["shell"]) / statistics.median(times["baseline"])
    print(f"  ratio shell/baseline: {ratio:.3f}  (target <= 1.15)")


def stop_after_ready(desktop, exe, page):
    app = launch(desktop, exe, page, "mode=startup", desktop.path("saves-minimal"))
    index = app.wait_for("out", "[game] ready", timeout=120)
    ready = app.lines["out"][index].time - app.started
    stop(app)
    return ready

# ---- First picture and frame rate: the shell under each policy beside two browsers -----------


# Beside the shell as built (which reads the machine's GL renderer and plans by it): the shell
# composited from the start (on a software renderer: painting on the CPU, but compositing from the
# start instead of from the page's first WebGL context), the shell told that the renderer is a
# GPU, which keeps all of WebKit's defaults (the plan before the probe existed), and that with
# WebKit's compositing turned off as well, through WebKit's own switch. All need a build with the
# test hooks.
GPU_NAME = "Bench GPU (not a software renderer)"
FRAME_VARIANTS = {"composited": {"KAVO_TEST_COMPOSITING_FROM_START": "1"},
                  "gpu-plan": {"KAVO_TEST_GL_RENDERER": GPU_NAME},
                  "no-compositing": {"KAVO_TEST_GL_RENDERER": GPU_NAME,
                                     "WEBKIT_DISABLE_COMPOSITING_MODE": "1"}}
PAGE_RED_MIN, PAGE_GREEN_MAX = 0xA0, 0x70  # the frame pages' colours; no window shows them before


class PagePicture(FirstFrame):
    """The first moment at least an eighth of the sampled points show the frame page's own colours
    (strongly red, little green), which neither the shell's nor a browser's window shows before
    the page has drawn: the first frame on screen, however each program fills its window before."""

    def _run(self):
        while not self._stop.is_set():
            now = self.screen.samples()
            page = sum(1 for c in now
                       if (c >> 16) >= PAGE_RED_MIN and (c >> 8) & 0xFF <= PAGE_GREEN_MAX)
            if page * 8 >= len(now) > 0:
                self.seconds = time.monotonic() - self.started
                return
            self._stop.wait(0.01)


class PageServer:
    """The frame pages over loopback HTTP for the browsers: GET serves the folder, POST /report
    takes the page's messages, kept with the time each arrived."""

    def __init__(self, folder):
        self.messages = queue.Queue()
        owner = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def do_POST(self):  # noqa: N802
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                owner.messages.put((time.monotonic(), json.loads(body)))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def drain(self):
        while not self.messages.empty():
            self.messages.get_nowait()

    def wait(self, test, timeout):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the page did not report")
            at, message = self.messages.get(timeout=left)
            if "error" in str(message.get("msg", "")):
                raise RuntimeError(f"the page reported {message['msg']}")
            if test(message):
                return at, message

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def browser_argv(name, url, profile):
    if name == "chromium":
        # Chromium keeps WebGL off on a software renderer unless told to ignore its block list.
        return ["chromium", "--no-sandbox", "--ignore-gpu-blocklist", "--enable-unsafe-swiftshader",
                f"--user-data-dir={profile}", "--no-first-run",
                "--no-default-browser-check", "--disable-sync", "--window-position=0,0",
                "--window-size=1200,800", f"--app={url}"]
    return ["epiphany", "--private-instance", url]  # GNOME Web


def frames_run(desktop, screen, variant, kind, game, server):
    """One start of one program on the frame page: (ready s, first frame s, fps)."""
    program, extra = variant
    query = f"kind={kind}"
    if kind == "demo":  # the real demo game: no frame count, and the shell only
        if program in ("chromium", "epiphany"):
            return None
        app = launch(desktop, program, os.path.join(os.path.dirname(game), "game-demo"), "",
                     desktop.path("saves-frames"), extra)
        ready, first, _ = startup_measure(app, screen)
        return ready, first, None
    if program in ("chromium", "epiphany"):
        server.drain()
        profile = desktop.path(f"profile-{program}")
        shutil.rmtree(profile, ignore_errors=True)
        env = desktop.base_env()
        app = harness.App(desktop, browser_argv(program, server.url("index.html?" + query),
                                                profile), env)
        desktop.apps.append(app)
        frame = PagePicture(screen, app.started)
        try:
            at, _ = server.wait(lambda m: m.get("cmd") == "ready", 120)
            ready = at - app.started
            _, message = server.wait(lambda m: str(m.get("msg", "")).startswith("R frames "), 120)
            result = json.loads(message["msg"][len("R frames "):])
        finally:
            first = frame.wait(30)
            stop(app)
    else:
        app = launch(desktop, program, game, query, desktop.path("saves-frames"), extra)
        frame = PagePicture(screen, app.started)
        index = app.wait_for("out", "[game] ready", timeout=120)
        ready = app.lines["out"][index].time - app.started
        result = app.report("frames", timeout=120)
        first = frame.wait(30)
        stop(app)
    if "error" in result:
        raise RuntimeError(f"{program} {kind}: {result['error']}")
    return ready, first, result["fps"]


def bench_frames(desktop, variants, runs, kinds):
    game = desktop.path("game-frames")
    shutil.copytree(os.path.join(harness.PAGES, "frames"), game)
    if "demo" in kinds:
        shutil.copytree(os.path.join(REPO, "game"), desktop.path("game-demo"))
    server = PageServer(game)
    screen = Screen(desktop.display)
    results = {(v, k): [] for v in variants for k in kinds}
    try:
        for name in variants:  # fills the caches, unmeasured
            frames_run(desktop, screen, variants[name], kinds[0], game, server)
        for _ in range(runs):
            for kind in kinds:
                for name in variants:
                    result = frames_run(desktop, screen, variants[name], kind, game, server)
                    if result is not None:
                        results[(name, kind)].append(result)
    finally:
        screen.close()
        server.close()
    print(f"first picture and frame rate (median of {runs} interleaved runs)")
    table = {}
    for kind in kinds:
        for name in variants:
            r = results[(name, kind)]
            if not r:
                continue
            gap = [x[1] - x[0] for x in r if x[1] is not None]
            fps = [x[2] for x in r if x[2] is not None] or [float("nan")]
            table[(name, kind)] = (statistics.median(gap) if gap else None, statistics.median(fps))
            gap_text = f"{table[(name, kind)][0]:6.3f} s ({spread(gap, ' s')})" if gap else "n/a"
            print(f"  {kind:8s} {name:10s} ready {statistics.median(x[0] for x in r):6.3f} s, "
                  f"ready -> first frame {gap_text}, {table[(name, kind)][1]:5.1f} frames/s "
                  f"({spread(fps)})")
    first = next(iter(variants))
    for kind in kinds:
        for name in variants:
            if name == first or (name, kind) not in table:
                continue
            a, b = table[(first, kind)], table[(name, kind)]
            gap = f"{a[0] / b[0]:.2f}" if a[0] and b[0] else "n/a"
            print(f"  {kind:8s} {first}/{name}: ready -> first frame {gap}, "
                  f"frames/s {a[1] / b[1]:.2f}")


# ---- Serving many small files, many big ones at once, and a big game ----------------------


def make_files(folder, names_sizes):
    shutil.copytree(os.path.join(harness.PAGES, "bench"), folder)
    os.makedirs(os.path.join(folder, "data"))
    for name, size in names_sizes:
        with open(os.path.join(folder, "data", name), "wb") as f:
            f.write(os.urandom(size))
    return folder


def browser_report(desktop, program, query, key, server):
    """One start of a browser on the page `server` serves over loopback HTTP: the page's report
    `key`, once it has sent it."""
    server.drain()
    profile = desktop.path(f"profile-{program}")
    shutil.rmtree(profile, ignore_errors=True)
    app = harness.App(desktop, browser_argv(program, server.url("index.html?" + query), profile),
                      desktop.base_env())
    desktop.apps.append(app)
    try:
        _, message = server.wait(lambda m: str(m.get("msg", "")).startswith(f"R {key} "), 900)
    finally:
        stop(app)
    return json.loads(message["msg"][len(f"R {key} "):])


def page_run(desktop, program, game, query, key, server=None):
    """One start of a program on the bench page: (the page's report, the program's peak RSS KiB).
    A browser loads the page from `server` over loopback HTTP (its RSS is not read)."""
    if program in ("chromium", "epiphany"):
        return browser_report(desktop, program, query, key, server), None
    app = launch(desktop, program, game, query, desktop.path("saves-files"))
    result = app.report(key, timeout=900)
    rss = peak_rss_kib(app.pid)
    stop(app)
    return result, rss


def tree_cpu_seconds(pid):
    """The processor time (user and system) of a process and every process under it, so far."""
    tick = os.sysconf("SC_CLK_TCK")
    children, own = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # gone meanwhile
        children.setdefault(int(fields[1]), []).append(int(entry))
        own[int(entry)] = (int(fields[11]) + int(fields[12])) / tick
    total, todo = 0.0, [pid]
    while todo:
        p = todo.pop()
        total += own.get(p, 0.0)
        todo.extend(children.get(p, []))
    return total


def bench_files(desktop, programs, runs, wide_sizes, rounds_per_run):
    small = make_files(desktop.path("game-small"), [(f"s{i:05d}.bin", 1024) for i in range(10000)])
    wide = {size: make_files(desktop.path(f"game-wide-{size}"),
                             [(f"w{i:02d}.bin", size * MIB) for i in range(16)])
            for size in wide_sizes}
    times = {p: [] for p in programs}
    cpu = {p: [] for p in programs}  # processor µs per file, the program and WebKit's processes
    peaks = {(p, size): [] for p in programs for size in wide}
    query = f"mode=many&count=10000&rounds={rounds_per_run + 1}"
    for _ in range(runs):
        for program in programs:
            app = launch(desktop, programs[program], small, query, desktop.path("saves-files"))
            app.report("warm", timeout=900)  # the first round warms the path, unmeasured
            before = tree_cpu_seconds(app.pid)
            rounds = app.report("many", timeout=900)
            spent = tree_cpu_seconds(app.pid) - before
            stop(app)
            times[program].extend(r["ms"] for r in rounds[1:])
            cpu[program].append(spent * 1e6 / (10000 * rounds_per_run))
            for size, game in wide.items():
                _, rss = page_run(desktop, programs[program], game, "mode=wide&count=16", "wide")
                peaks[(program, size)].append(rss / 1024)
    print(f"10,000 files of 1 KiB, 16 at a time (median of {rounds_per_run * runs} rounds, "
          f"{runs} runs interleaved; processor time of the program and WebKit's processes)")
    for program in programs:
        print(f"  {program:8s} {statistics.median(times[program]):8.1f} ms "
              f"({spread(times[program], ' ms')}), {statistics.median(cpu[program]):6.1f} µs "
              f"of processor time per file ({spread(cpu[program], ' µs')})")
    ratio = statistics.median(times["shell"]) / statistics.median(times["baseline"])
    cpu_ratio = statistics.median(cpu["shell"]) / statistics.median(cpu["baseline"])
    print(f"  ratio shell/baseline: time {ratio:.3f}  (target <= 1.05), "
          f"processor time {cpu_ratio:.3f}")
    if len(wide) != 2:
        return
    print(f"16 files fetched at once: peak RSS of the program's own process (median of {runs})")
    for program in programs:
        one, big = (statistics.median(peaks[(program, s)]) for s in (1, 64))
        print(f"  {program:8s} 16 x 1 MiB {one:7.1f} MiB, 16 x 64 MiB {big:7.1f} MiB, "
              f"difference {big - one:+7.1f} MiB"
              + ("  (the baseline holds every file in memory)" if program == "baseline" else ""))


def make_big_game(folder, names_sizes):
    """The big-game page with files of random bytes under data/ (made at run time)."""
    shutil.copytree(os.path.join(harness.PAGES, "biggame"), folder)
    os.makedirs(os.path.join(folder, "data"))
    chunk = os.urandom(MIB)
    for name, size in names_sizes:
        with open(os.path.join(folder, "data", name), "wb") as f:
            for i in range(size // MIB):
                # Each MiB differs from the others, so no layer can pass one off as another.
                f.write(i.to_bytes(8, "little") + chunk[8:])
    return folder


def big_game_run(desktop, way, game, query, server):
    """One start of one way of loading on the big-game page: the list of its loads' reports."""
    program, extra = way
    if program in ("chromium", "epiphany"):
        result = browser_report(desktop, program, query, "load", server)
    else:
        app = launch(desktop, program, game, query, desktop.path("saves-big"), extra)
        result = app.report("load", timeout=900)
        stop(app)
    if isinstance(result, dict):
        raise RuntimeError(f"{program}: the page reported {result}")
    return result


def bench_big_game(desktop, shell, baseline, runs, browsers):
    """A 500 MiB game (50 files of 10 MiB) loaded whole, 4 files in flight, every way there is;
    then files of 1, 10 and 100 MiB, 1, 4 and 16 in flight, through the scheme, readFile and the
    first browser."""
    game = make_big_game(desktop.path("game-big"),
                         [(f"w{i:02d}.bin", 10 * MIB) for i in range(50)] +
                         [(f"a{i:02d}.bin", MIB) for i in range(64)] +
                         [(f"c{i:02d}.bin", 100 * MIB) for i in range(2)])
    server = PageServer(game)
    # The shell's scheme as built; the same with reads of 8 KiB (what WebKit asks for; the shell
    # before the bound: needs the test hooks); readFile; the page making the bytes itself; the
    # in-memory baseline; the browsers over loopback HTTP.
    ways = {"scheme": ((shell, {}), "fetch"),
            "scheme-8k": ((shell, {"KAVO_TEST_SCHEME_READ_LIMIT": "0"}), "fetch"),
            "readFile": ((shell, {}), "readFile"),
            "made": ((shell, {}), "make"),
            "baseline": ((baseline, {}), "fetch")}
    for browser in browsers:
        ways[browser] = ((browser, {}), "fetch")
    seconds = {w: [] for w in ways}
    # Each 10 MiB and 100 MiB file is read 10 times less often than each 1 MiB one, so every
    # cell loads about the same number of bytes (64, 100 and 200 MiB).
    grid = [(prefix, count, lanes, size) for prefix, count, size in
            (("a", 64, 1), ("w", 10, 10), ("c", 2, 100)) for lanes in (1, 4, 16)]
    grid_ways = ["scheme", "scheme-8k", "readFile"] + browsers[:1]
    grid_rates = {(w, cell): [] for w in grid_ways for cell in range(len(grid))}
    plan = ",".join(f"{p}:{n}:{lanes}:{size}" for p, n, lanes, size in grid)
    try:
        for _ in range(runs):
            for name, (program, reader) in ways.items():
                loads = big_game_run(desktop, program, game,
                                     f"way={reader}&plan=w:50:4:10", server)
                if loads[0]["bytes"] != 500 * MIB:
                    raise RuntimeError(f"{name} loaded {loads[0]['bytes']} bytes")
                seconds[name].append(loads[0]["ms"] / 1000)
            for name in grid_ways:
                program, reader = ways[name]
                for load in big_game_run(desktop, program, game, f"way={reader}&plan={plan}",
                                         server):
                    grid_rates[(name, load["item"])].append(
                        load["bytes"] / MIB / (load["ms"] / 1000))
    finally:
        server.close()
    print(f"a 500 MiB game (50 files of 10 MiB, 4 in flight) loaded whole "
          f"(median of {runs} interleaved runs; load average {os.getloadavg()[0]:.1f})")
    for name in ways:
        t = statistics.median(seconds[name])
        print(f"  {name:9s} {t:7.2f} s, {500 / t:7.1f} MiB/s ({spread(seconds[name], ' s')})")

    def ratio(a, b):
        if seconds.get(a) and seconds.get(b):
            value = statistics.median(seconds[a]) / statistics.median(seconds[b])
            print(f"  ratio of times {a}/{b}: {value:.3f}")

    ratio("readFile", "chromium")
    ratio("readFile", "epiphany")
    ratio("scheme", "scheme-8k")
    ratio("scheme", "baseline")
    ratio("scheme", "chromium")
    ratio("scheme", "epiphany")
    ratio("readFile", "made")
    print(f"files of 1, 10 and 100 MiB, 1, 4 and 16 in flight (MiB/s, median of {runs})")
    print("  " + " " * 9 + "".join(f"{f'{s} MiB x{lanes}':>12s}" for _, _, lanes, s in grid))
    for name in grid_ways:
        print(f"  {name:9s}" + "".join(
            f"{statistics.median(grid_rates[(name, cell)]):12.1f}" for cell in range(len(grid))))


# ---- Shared-memory files made while the scheme serves a load -------------------------------


def count_syscall_during(pid, syscall, action, out):
    """How many times every thread of process `pid` made `syscall` while action() ran, counted
    by strace attached to the process."""
    tracer = subprocess.Popen(["strace", "-f", "-c", "-e", f"trace={syscall}", "-o", out,
                               "-p", str(pid)], stderr=subprocess.PIPE, text=True)
    # strace says "Process N attached" for each thread as it attaches.
    attached = tracer.stderr.readline()
    if "attached" not in attached:
        tracer.kill()
        raise RuntimeError(f"strace could not attach: {attached.strip()}")
    time.sleep(1)  # the other threads' attaches
    try:
        action()
    finally:
        tracer.send_signal(signal.SIGINT)
        tracer.communicate(timeout=60)
    with open(out) as f:
        for line in f:
            fields = line.split()
            if fields and fields[-1] == syscall:
                return int(fields[3])
    return 0


def bench_memfd(desktop, shell, size_mib=8):
    """The shell's process serving one file of `size_mib` MiB through the scheme: the
    shared-memory files WebKit made for its messages meanwhile (memfd_create in every thread of
    the process), with the shell's read bound as built and without it (reads of 8 KiB, a test
    hook), and through readFile. Fails (exit status 1) when the bound as built lets them come
    back: a WebKit whose messages outgrew the bound, or a version it was not measured on."""
    if not shutil.which("strace"):
        sys.exit("strace is missing: scripts/setup.sh test")
    game = make_big_game(desktop.path("game-memfd"), [("m00.bin", size_mib * MIB)])
    go = os.path.join(game, "data", "go.txt")
    counts = {}
    for name, extra, reader in (("scheme", {}, "fetch"),
                                ("scheme-8k", {"KAVO_TEST_SCHEME_READ_LIMIT": "0"}, "fetch"),
                                ("readFile", {}, "readFile")):
        if os.path.exists(go):
            os.unlink(go)
        app = launch(desktop, shell, game, f"way={reader}&plan=m:1:1&go=1",
                     desktop.path("saves-memfd"), extra)
        app.wait_for("out", "[game] ready", timeout=120)

        def load():
            with open(go, "w") as f:
                f.write("go")
            result = app.report("load", timeout=600)
            if isinstance(result, dict) or result[0]["bytes"] != size_mib * MIB:
                raise RuntimeError(f"{name}: the page reported {result}")

        counts[name] = count_syscall_during(app.pid, "memfd_create", load,
                                            desktop.path(f"strace-{name}.txt"))
        stop(app)
    pieces = size_mib * MIB // 8192
    print(f"shared-memory files (memfd_create) made by the shell's process while it served one "
          f"file of {size_mib} MiB ({pieces} pieces of 8 KiB)")
    for name, count in counts.items():
        print(f"  {name:9s} {count:7d}")
    # A few are made for other messages (the page's own); one per piece is what the bound avoids.
    limit = pieces // 100
    if counts["scheme"] > limit:
        print(f"FAIL: {counts['scheme']} shared-memory files with the read bound as built "
              f"(at most {limit} expected): the bound no longer keeps WebKit's messages inline")
        sys.exit(1)
    print(f"  ok: at most {limit} with the bound as built")


# ---- The web content sandbox's cost ---------------------------------------------------------


def memory_kib(pid, field):
    """A field of /proc/PID/status or smaps_rollup ("VmRSS", "Pss"), in KiB; 0 when gone."""
    path = f"/proc/{pid}/status" if field.startswith("Vm") else f"/proc/{pid}/smaps_rollup"
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sandbox_run(desktop, exe, game, extra):
    app = launch(desktop, exe, game, "", desktop.path("saves-sandbox"), extra)
    index = app.wait_for("out", "[game] ready", timeout=120)
    ready = app.lines["out"][index].time - app.started
    time.sleep(2.0)  # the game settles
    below = harness.descendants_of(app.pid)
    web = [pid for pid, name in below if name.startswith("WebKitWebProces")]
    rss = sum(memory_kib(pid, "VmRSS") for pid in [app.pid] + web) / 1024
    pss = sum(memory_kib(pid, "Pss") for pid in [app.pid] + [pid for pid, _ in below]) / 1024
    sandboxed = all(not os.path.exists(f"/proc/{pid}/root{desktop.planted}") for pid in web)
    stop(app)
    return ready, rss, pss, sandboxed


def bench_sandbox(desktop, exe, runs):
    game = desktop.path("game-demo-sandbox")
    if not os.path.exists(game):
        shutil.copytree(os.path.join(REPO, "game"), game)
    variants = {"sandbox": {}, "no-sandbox": {"KAVO_TEST_SANDBOX_OFF": "1"}}
    results = {v: [] for v in variants}
    for name, extra in variants.items():  # fills the caches, unmeasured
        sandbox_run(desktop, exe, game, extra)
    for _ in range(runs):
        for name, extra in variants.items():
            results[name].append(sandbox_run(desktop, exe, game, extra))
    print(f"the web content sandbox: the demo game (median of {runs} interleaved runs)")
    for name in variants:
        r = results[name]
        confined = sum(1 for x in r if x[3])
        print(f"  {name:10s} ready {statistics.median(x[0] for x in r):6.3f} s "
              f"({spread([x[0] for x in r], ' s')})  RSS program + web "
              f"{statistics.median(x[1] for x in r):6.1f} MiB  Pss of all its processes "
              f"{statistics.median(x[2] for x in r):6.1f} MiB  (confined in {confined} of "
              f"{len(r)} runs)")
    on, off = results["sandbox"], results["no-sandbox"]
    if not any(x[3] for x in on) or any(x[3] for x in off):
        print("  (the two variants did not differ in confinement: a build without the test hooks, "
              "or a machine without the sandbox)")
    for i, what in ((0, "ready"), (1, "RSS program + web"), (2, "Pss of all")):
        ratio = statistics.median(x[i] for x in on) / statistics.median(x[i] for x in off)
        target = "  (target <= 1.05)" if i == 0 else ""
        print(f"  ratio sandbox/no-sandbox, {what}: {ratio:.3f}{target}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5, help="runs per program and case")
    parser.add_argument("--serve-runs", type=int, default=3, help="serving runs per program")
    parser.add_argument("--big-runs", type=int, default=3, help="biggame runs per way of loading")
    parser.add_argument("--before", help="an earlier build of the program to compare with")
    parser.add_argument("--only",
                        default="startup,saves,serving,minimal,frames,files,biggame,sandbox")
    parser.add_argument("--kinds", default="demo,webgl1,webgl2,canvas2d",
                        help="frame pages for the frames section")
    parser.add_argument("--file-rounds", type=int, default=4,
                        help="measured rounds of 10,000 files per run in the files section")
    parser.add_argument("--wide", default="1,64",
                        help="MiB per file of the files section's two wide fetches (may be empty)")
    parser.add_argument("--variants", default=",".join(FRAME_VARIANTS),
                        help="the shell's variants beside it as built in the frames section")
    parser.add_argument("--browsers", default="chromium,epiphany",
                        help="browsers beside the shell in the frames section (may be empty)")
    args = parser.parse_args()
    shell = os.path.realpath(harness.executable())
    sections = args.only.split(",")
    # The sandbox section measures the program against itself; the others need the baseline.
    baseline = baseline_executable() if set(sections) - {"sandbox", "memfd"} else None
    for exe in (shell, baseline, args.before):
        if exe and not os.path.exists(exe):
            sys.exit(f"missing {exe}: build kavo-dash and webkit_baseline first")
    mine = {"shell": shell}
    if args.before:
        mine["before"] = args.before
    against_baseline = {"shell": shell, "baseline": baseline_executable()}

    with harness.Desktop(window_manager=False) as desktop:
        if "startup" in sections:
            bench_startup(desktop, mine, args.runs)
        if "saves" in sections:
            bench_saves(desktop, mine, args.runs)
        if "serving" in sections:
            bench_serving(desktop, against_baseline, args.serve_runs)
        if "minimal" in sections:
            bench_minimal(desktop, against_baseline, args.runs)
        browsers = [b for b in filter(None, args.browsers.split(",")) if shutil.which(b)]
        if "files" in sections:
            bench_files(desktop, against_baseline, args.serve_runs,
                        [int(x) for x in filter(None, args.wide.split(","))], args.file_rounds)
        if "biggame" in sections:
            bench_big_game(desktop, shell, baseline_executable(), args.big_runs, browsers)
        if "memfd" in sections:
            bench_memfd(desktop, shell)
        if "sandbox" in sections:
            bench_sandbox(desktop, shell, args.runs)
        if "frames" in sections:
            variants = {"shell": (shell, {})}
            for name, env in FRAME_VARIANTS.items():
                if name in args.variants.split(","):
                    variants[name] = (shell, env)
            for browser in filter(None, args.browsers.split(",")):
                if shutil.which(browser):
                    variants[browser] = (browser, {})
                else:
                    print(f"({browser} is not installed: scripts/setup.sh bench)")
            bench_frames(desktop, variants, args.runs, args.kinds.split(","))


if __name__ == "__main__":
    main()
