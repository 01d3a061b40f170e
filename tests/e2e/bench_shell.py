"""Benchmarks of the whole program against the smallest WebKitGTK program that does the same
(bench/webkit_baseline.c), measured in the same run on the same private X server:

  serving   a page fetches a 50 MiB file and 200 files of 64 KiB from the game scheme and times
            it with performance.now(); the ratios are shell / baseline throughput and request
            rate (target: at least 0.9);
  start-up  time from process start to the page's "ready" on a minimal page, as the median of
            several alternating runs (target: shell / baseline at most 1.15), and the peak memory
            of the program with its WebKit processes (sum of PSS, sampled every 50 ms).

Not a test: it prints figures and ratios and always exits 0 unless a program fails to run.
Usage: KAVO_EXE=build/kavo-dash python3 tests/e2e/bench_shell.py [--runs N]
The baseline is found at $KAVO_BASELINE, else <build>/bench/webkit_baseline.
"""

import argparse
import os
import shutil
import signal
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MIB = 1024 * 1024


def baseline_executable():
    if os.environ.get("KAVO_BASELINE"):
        return os.environ["KAVO_BASELINE"]
    build = os.environ.get("KAVO_BUILD_DIR")
    if not build:
        build = os.path.dirname(os.path.dirname(os.path.realpath(harness.executable())))
    return os.path.join(build, "bench", "webkit_baseline")


def tree_pss_kib(root):
    """Sum of the proportional set size of `root` and all its descendants, in KiB."""
    total = 0
    pending = [root]
    while pending:
        pid = pending.pop()
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
        pending.extend(child for child, _ in harness.children_of(pid))
    return total


class PeakMemory:
    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, tree_pss_kib(self.pid))
            self._stop.wait(0.05)

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def start(desktop, which, game, query):
    if which == "shell":
        return desktop.start(game_dir=game, query=query)
    env = desktop.base_env()
    app = harness.App(desktop, [baseline_executable(), game, query], env)
    desktop.apps.append(app)
    return app


def stop(app):
    if app.proc.poll() is None:
        app.signal(signal.SIGTERM)
    app.wait_exit(60)
    app.kill()


def startup_run(desktop, which, game):
    app = start(desktop, which, game, "mode=startup")
    memory = PeakMemory(app.pid)
    index = app.wait_for("out", "[game] ready", timeout=90)
    ready = app.lines["out"][index].time - app.started
    time.sleep(1.0)  # the page settles; memory keeps being sampled
    peak = memory.stop()
    stop(app)
    return ready, peak


def serve_run(desktop, which, game):
    app = start(desktop, which, game, "mode=serve")
    memory = PeakMemory(app.pid)
    result = app.report("serve", timeout=300)
    peak = memory.stop()
    stop(app)
    return result, peak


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


def best(samples):
    return min(s["ms"] for s in samples) / 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5, help="start-up runs per program")
    parser.add_argument("--serve-runs", type=int, default=2, help="serving runs per program")
    args = parser.parse_args()
    for exe in (harness.executable(), baseline_executable()):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: build kavo-dash and webkit_baseline first")

    with harness.Desktop(window_manager=False) as desktop:
        minimal = desktop.install_page("bench")
        serve_game = make_serve_game(desktop)
        programs = ("shell", "baseline")

        # One unmeasured start of each fills the caches and creates the data folders.
        for which in programs:
            startup_run(desktop, which, minimal)
        times = {p: [] for p in programs}
        peaks = {p: [] for p in programs}
        for _ in range(args.runs):
            for which in programs:
                ready, peak = startup_run(desktop, which, minimal)
                times[which].append(ready)
                peaks[which].append(peak)

        # Alternating runs, each of three rounds; the best round of all counts, since other load
        # on the machine only ever makes a round slower.
        serving = {p: {"big": [], "sequential": [], "parallel": []} for p in programs}
        serve_peaks = {p: 0 for p in programs}
        for _ in range(args.serve_runs):
            for which in programs:
                result, peak = serve_run(desktop, which, serve_game)
                for key in serving[which]:
                    serving[which][key].extend(result[key])
                serve_peaks[which] = max(serve_peaks[which], peak)

    print("start-up to \"ready\" (median of %d runs)" % args.runs)
    for which in programs:
        print(f"  {which:8s} {statistics.median(times[which]):6.3f} s   "
              f"runs: {' '.join(f'{t:.3f}' for t in times[which])}")
    startup_ratio = statistics.median(times["shell"]) / statistics.median(times["baseline"])
    print(f"  ratio shell/baseline: {startup_ratio:.3f}  (target <= 1.15)")

    print("peak memory while starting (PSS of the program and its WebKit processes, median)")
    for which in programs:
        print(f"  {which:8s} {statistics.median(peaks[which]) / 1024:7.1f} MiB")
    memory_ratio = statistics.median(peaks["shell"]) / statistics.median(peaks["baseline"])
    print(f"  ratio shell/baseline: {memory_ratio:.3f}")

    print(f"serving from the game scheme (best of {3 * args.serve_runs} rounds)")
    rows = {}
    for which in programs:
        r = serving[which]
        throughput = r["big"][0]["bytes"] / MIB / best(r["big"])
        sequential = 200 / best(r["sequential"])
        parallel = 200 / best(r["parallel"])
        rows[which] = (throughput, sequential, parallel)
        print(f"  {which:8s} 50 MiB file: {throughput:7.1f} MiB/s   "
              f"64 KiB files: {sequential:7.1f} req/s one by one, {parallel:7.1f} req/s at once   "
              f"peak memory {serve_peaks[which] / 1024:.0f} MiB")
    names = ("throughput", "request rate (one by one)", "request rate (at once)")
    for i, name in enumerate(names):
        print(f"  ratio shell/baseline, {name}: {rows['shell'][i] / rows['baseline'][i]:.3f}"
              "  (target >= 0.9)")


if __name__ == "__main__":
    main()
