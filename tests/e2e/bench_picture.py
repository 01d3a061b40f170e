"""Counts the blank frames of a canvas game around the shell's switch to compositing, on X11
(Xvfb, openbox; scale 1 and GDK_SCALE=2) and on Wayland (headless mutter; monitor scale 1 and 2).

Each run starts the shell on pages/canvas (by default a WebGL canvas over the whole window that
starts drawing a second after its page showed, redrawn every animation frame; --query picks
another) with KAVO_DEBUG=1, records the screen from before the start (screen_frames.Recorder: a
grab every 50 ms on X11, every frame the compositor paints on Wayland) until 3 s after the log
line of the switch, and counts, after the first frame that shows the page, the frames that do
not (screen_frames.blank_after_shown: fewer than half as many pixels of the page's and the
canvas's colours as the run's fullest frame). Also printed: the time from the game's "ready" to
the first frame that shows the page, from it to the switch (both negative with a late canvas:
the page shows before its canvas is made, and "ready" comes with the canvas's first frame), and
from "ready" to the first frame that shows the canvas (medians).

Not a test (test_scale.py and wayland_test_scale.py assert that no blank frame comes at scale 2):
it prints a table and exits 0 unless a run fails.
Usage: KAVO_EXE=build/kavo-dash python3 tests/e2e/bench_picture.py [--runs N]
       [--only x11-1,x11-2,wayland-1,wayland-2] [--query 'draw=2d&fill=1'] [--verbose]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import screen_frames  # noqa: E402
import wayland  # noqa: E402

CANVAS = screen_frames.CANVAS
PAGE = screen_frames.PAGE
SWITCH = screen_frames.SWITCH
SETUPS = ("x11-1", "x11-2", "wayland-1", "wayland-2")
AFTER_SWITCH = 3.0


def make_desktop(setup):
    display, scale = setup.split("-")
    size = "2560x1600" if scale == "2" else "1280x800"
    if display == "x11":
        return harness.Desktop(size=size + "x24"), ({"GDK_SCALE": "2"} if scale == "2" else {})
    desktop = wayland.WaylandDesktop(size=size)
    if scale == "2":
        desktop.set_scale(2)
    return desktop, {}


def analyse(frames, ready_at, switch_at):
    """(blank frames after the first shown one, first shown - ready, switch - first shown,
    frames, blank stretches as (start, length) in seconds from the switch), or None when no
    frame showed the page."""
    blank = screen_frames.blank_after_shown(frames, (CANVAS, PAGE))
    if blank is None:
        return None
    counts = [(t, screen_frames.count(f, CANVAS) + screen_frames.count(f, PAGE))
              for t, f in frames]
    fullest = max(c for _, c in counts)
    first = next(t for t, c in counts if c >= fullest / 2)
    stretches, start, last = [], None, None
    for t, _ in frames:
        if t in blank:
            start = t if start is None else start
        elif start is not None:
            stretches.append((round(start - switch_at, 2), round(t - start, 2)))
            start = None
        last = t
    if start is not None:
        stretches.append((round(start - switch_at, 2), round(last - start, 2)))
    canvas = [(t, screen_frames.count(f, CANVAS)) for t, f in frames]
    most = max(c for _, c in canvas)
    first_canvas = next(t for t, c in canvas if c >= most / 2) if most else float("nan")
    return (len(blank), first - ready_at, switch_at - first, len(frames), stretches,
            first_canvas - ready_at)


def run(desktop, env, query):
    with screen_frames.Recorder(desktop) as recorder:
        app = desktop.start(page="canvas", query=query, debug=True, extra_env=env)
        ready = app.wait_for("out", lambda t: t == "[game] ready", what="ready")
        switch = app.wait_for("out", lambda t: t.endswith(SWITCH), what="the switch")
        ready_at = app.line_time("out", ready)
        switch_at = app.line_time("out", switch)
        while time.monotonic() < switch_at + AFTER_SWITCH:
            time.sleep(0.1)
        frames = recorder.snapshot()
    app.kill()
    desktop.apps.remove(app)
    return analyse(frames, ready_at, switch_at)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default=",".join(SETUPS))
    parser.add_argument("--query", default=screen_frames.SWITCH_QUERY,
                        help="the canvas page's query")
    parser.add_argument("--verbose", action="store_true", help="print each run's blank stretches")
    args = parser.parse_args()
    print(f"{'setup':10} {'runs':>4} {'blank frames (each run)':28} {'ready->shown s':>15} "
          f"{'shown->switch s':>16} {'ready->canvas s':>16} {'frames':>7}")
    for setup in args.only.split(","):
        desktop, env = make_desktop(setup)
        try:
            results = [run(desktop, env, args.query) for _ in range(args.runs)]
        finally:
            desktop.close()
        done = [r for r in results if r is not None]
        blanks = " ".join(str(r[0]) for r in done) + (" (no picture in some)"
                                                       if len(done) < len(results) else "")
        med = (lambda i: statistics.median(r[i] for r in done)) if done else (lambda i: 0)
        print(f"{setup:10} {len(results):4} {blanks:28} {med(1):15.2f} {med(2):16.2f} "
              f"{med(5):16.2f} {int(med(3)):7}", flush=True)
        if args.verbose:
            for r in done:
                print("    blank stretches (from the switch, length):", r[4], flush=True)


if __name__ == "__main__":
    main()
