"""The shell's own chrome is readable on its navy window, and a wrong game folder is named.

Screenshots of the real window under Xvfb (taken with ffmpeg's X11 grabber) are measured with
the WCAG contrast ratio: the menu bar's labels against the bar, and the shell's plain-text
"Not found" answer against the window. A KAVO_GAME_DIR that is missing, a file, or a folder
without index.html is reported on standard error at start, while the page is loaded as before.
"""

import os
import subprocess
import sys
import unittest
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

AA = 4.5  # WCAG AA for ordinary text


def screenshot(desktop, x, y, width, height):
    """The pixels of a screen rectangle as rows of (r, g, b)."""
    raw = desktop.grab(x, y, width, height)
    return [[tuple(raw[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
            for r in range(height)]


def window_origin(desktop, window):
    """Where the window's inside begins on the screen, as the X server reports it."""
    info = subprocess.run(["xwininfo", "-id", window], env=desktop.base_env(),
                          capture_output=True, text=True, timeout=30, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def luminance(rgb):
    def channel(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def text_contrast(pixels):
    """(background, ink, ratio): the area's most common colour, and the pixel that stands out
    from it most (the core of a glyph, free of anti-aliasing), with their contrast."""
    counts = Counter(p for row in pixels for p in row)
    background = counts.most_common(1)[0][0]
    ink = max(counts, key=lambda p: contrast(p, background))
    return background, ink, contrast(background, ink)


def wait_for_text(desktop, area, timeout=harness.DEFAULT_TIMEOUT):
    """Screenshots of `area` until something is drawn on its background (the page or bar has
    painted its text) and the next screenshot shows the same picture (the painting is done),
    which is returned."""
    def painted():
        first = screenshot(desktop, *area)
        if len({p for row in first for p in row}) <= 1:
            return None
        second = screenshot(desktop, *area)
        return second if second == first else None
    return harness.wait_until(painted, timeout, "text painted in the area")


class MenuBarContrastTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        app = cls.app = cls.desktop.start(page="keys")
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        cls.desktop.xdotool("windowactivate", "--sync", window)
        x, y = window_origin(cls.desktop, window)
        # The labels of the first menus ("Kavo Dash", "Game", "Edit") sit in the bar's top rows.
        cls.pixels = wait_for_text(cls.desktop, (x, y, 300, 22))

    def test_menu_labels_meet_aa_contrast_on_the_bar(self):
        background, ink, ratio = text_contrast(self.pixels)
        self.assertNotEqual(background, (0x0D, 0x0F, 0x1A), "the navy window shows through")
        self.assertGreaterEqual(ratio, AA, f"labels {ink} on {background}")


class WrongGameFolderTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        missing = desktop.path("no-such-game")
        a_file = desktop.path("a-file")
        with open(a_file, "w") as f:
            f.write("<html></html>")
        no_index = desktop.path("no-index")
        os.makedirs(no_index)
        with open(os.path.join(no_index, "main.js"), "w") as f:
            f.write("")
        cls.cases = {}
        for folder in (a_file, no_index, missing):
            app = desktop.start(game_dir=folder)
            first = app.wait_for("out", lambda t: t.startswith("[native] Kavo Dash "))
            problem = app.wait_for("err", lambda t: t.startswith("[native] no game to show: "))
            cls.cases[folder] = (app.texts("out")[first], app.texts("err")[problem])
            if folder != missing:
                app.kill()
        # The last one, the missing folder, stays to show its page.
        window = app.window_id()
        desktop.xdotool("windowactivate", "--sync", window)
        x, y = window_origin(desktop, window)
        cls.page = wait_for_text(desktop, (x, y + 30, 200, 60))
        cls.missing, cls.a_file, cls.no_index = missing, a_file, no_index

    def test_each_wrong_folder_is_named_on_standard_error(self):
        expected = {
            self.missing: self.missing + " does not exist",
            self.a_file: self.a_file + " is not a folder",
            self.no_index: self.no_index + " has no index.html at its top",
        }
        for folder, problem in expected.items():
            start, error = self.cases[folder]
            self.assertIn(" \u00B7 game: " + folder + " \u00B7 ", start)
            self.assertEqual(error, "[native] no game to show: the game folder " + problem)

    def test_the_not_found_answer_is_readable_on_the_window(self):
        background, ink, ratio = text_contrast(self.page)
        self.assertEqual(background, (0x0D, 0x0F, 0x1A))
        self.assertGreaterEqual(ratio, AA, f"text {ink} on {background}")


class GoodGameFolderTest(harness.DesktopTest):
    def test_a_good_folder_gets_no_problem_line(self):
        app = self.desktop.start(page="keys")
        app.wait_for_line("out", "[game] ready")
        self.assertEqual([t for t in app.texts("err") if "no game to show" in t], [])


if __name__ == "__main__":
    unittest.main()
