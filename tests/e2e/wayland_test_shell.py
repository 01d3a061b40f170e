"""The shell on Wayland, under GNOME's compositor started headless (wayland.py): the window, keys,
full screen and pausing as the focus comes and goes, played as one session on the "keys" page
(pages/keys/keys.js, here calling preventDefault() on every key, as a game does with its controls):

  1. the window appears focused, with the game ready and not paused;
  2. Ctrl+W and Ctrl+N, which the page keeps, reach the page and nothing else happens: the game
     keeps playing (Ctrl+Q and F11 act first whatever the page does);
  3. F11 makes the window full screen (the whole monitor, no menu bar) and back;
  4. another program's window takes the focus: "pause"; Alt+Tab brings the game back: "resume";
     that window closing changes nothing more;
  5. minimising (the compositor's Super+H), which a Wayland compositor does not report as a
     state, pauses through the focus leaving; Alt+Tab restores and resumes it;
  6. Ctrl+Q ends the program with the game's save on disk.

A second desktop starts the program before any input reached the compositor, which then keeps the
new window unfocused: the game pauses once the first-focus grace is over, and resumes as soon as
the window gets the focus; no reading keeps it paused.

The page's web process runs in WebKit's sandbox, as on X11: a file planted in the home is out of
its reach through its own view of the file system.

On the compositor's software renderer (llvmpipe) the program reads the renderer's name, starts
without compositing and turns it on once a canvas page has drawn its first frames; it still ends
at once on Ctrl+Q.

Before the other starts the desktop gets one key press (WaylandDesktop.start), as a player's click
or key press launches the game: mutter gives a new window the focus only once there has been input.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import wayland  # noqa: E402

MONITOR = [1280, 800]
ARROW = "[native] \u2192 "
ACTIVE = "[native] visibility: active=true hidden=false miniaturized=false onScreen=true"
INACTIVE = "[native] visibility: active=false hidden=false miniaturized=false onScreen=true"


def game_window(desktop, **want):
    """The game window as the accessibility tree shows it, once it matches `want`."""
    return desktop.wait_window(
        lambda w: w["title"] == "Kavo Dash" and w["role"] == "frame" and
        all(w[k] == v for k, v in want.items()), f"the game window with {want}")


def settle_active(desktop, app, prevented):
    """Closes a phase that ends with the game window active: once the compositor shows it
    active, the page's report of a key pressed then (X, which nothing acts on) comes after
    whatever the shell told the game of the notices before it. `prevented`: whether the page
    keeps the key."""
    game_window(desktop, active=True)
    harness.key_round_trip(app, desktop.key, "x",
                           '{"name":"x","prevented":%s}' % ("true" if prevented else "false"))


class WaylandShellTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        app = cls.app = desktop.start(page="keys", query="prevent=all", debug=True,
                                      saves=desktop.path("saves"))
        app.wait_for_line("out", "[game] ready")
        cls.window = game_window(desktop, active=True, showing=True)
        cls.load = app.report("load")
        # The page runs in WebKit's sandbox here too: a file of the player's is out of its reach.
        cls.confined = app.web_processes_confined()
        settle_active(desktop, app, True)
        cls.started = app.mark()

        # Page-first keys.
        begin = app.mark()
        desktop.key("ctrl+w")
        app.wait_for("out", '[game] R key {"name":"ctrl+w","prevented":true}', since=begin)
        desktop.key("ctrl+n")
        app.wait_for("out", '[game] R key {"name":"ctrl+n","prevented":true}', since=begin)
        settle_active(desktop, app, True)
        cls.keys = (begin, app.mark())

        # Full screen on and off.
        begin = app.mark()
        desktop.key("F11")
        cls.full_size = app.report("size", since=begin)
        cls.full_window = game_window(desktop, size=MONITOR)
        begin = app.mark()
        desktop.key("F11")
        cls.back_size = app.report("size", since=begin)
        settle_active(desktop, app, True)
        cls.fullscreen_end = app.mark()

        # Another program's window takes the focus, and gives it back.
        begin = app.mark()
        other = desktop.open_window("Other program")
        other.wait_focused()
        app.wait_for("out", '[game] R cmd "pause"', since=begin)
        harness.wait_visibility(app, begin, "the unfocused window's notice", active=False)
        cls.unfocused = (begin, app.mark())
        begin = app.mark()
        desktop.key("alt+Tab")
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        other.close()
        settle_active(desktop, app, True)
        cls.refocused = (begin, app.mark())

        # Minimised (the compositor's own Super+H) and restored.
        begin = app.mark()
        desktop.key("super+h")
        app.wait_for("out", '[game] R cmd "pause"', since=begin)
        harness.wait_visibility(app, begin, "the hidden window's notice", active=False)
        cls.minimised = (begin, app.mark())
        begin = app.mark()
        desktop.key("alt+Tab")
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        settle_active(desktop, app, True)
        cls.restored = (begin, app.mark())

        begin = app.mark()
        desktop.key("ctrl+q")
        cls.status = app.wait_exit()
        cls.quit_cmds = app.reports("cmd", begin)
        cls.save = desktop.save_text()

    def commands(self, span):
        begin, end = span
        return [t[len(ARROW):] for t in self.app.texts("out")[begin:end] if t.startswith(ARROW)]

    def test_the_page_runs_in_the_sandbox(self):
        self.assertTrue(self.confined)

    def test_the_window_appears_focused_with_the_game_ready_and_running(self):
        self.assertTrue(self.window["showing"])
        self.assertEqual(self.commands((0, self.started)), [])
        self.assertNotIn(INACTIVE, self.app.texts("out")[:self.started])
        # The window fills what the compositor gives it, less the menu bar.
        width, height = self.load["size"]
        self.assertEqual(width, self.window["size"][0])
        self.assertLess(height, self.window["size"][1])

    def test_keys_the_page_keeps_stay_with_the_page(self):
        self.assertEqual(self.commands(self.keys), [])
        self.assertEqual(self.app.reports("cmd", *self.keys), [])

    def test_full_screen_covers_the_monitor_and_comes_back(self):
        self.assertEqual(self.full_size, MONITOR)
        self.assertEqual(self.full_window["size"], MONITOR)
        self.assertEqual(self.back_size, self.load["size"])
        self.assertEqual(self.commands((self.started, self.fullscreen_end)), [])

    def test_another_window_taking_the_focus_pauses_once_and_alt_tab_resumes_once(self):
        self.assertEqual(self.commands(self.unfocused), ["pause"])
        self.assertIn(INACTIVE, self.app.texts("out")[slice(*self.unfocused)])
        self.assertEqual(self.commands(self.refocused), ["resume-visible"])
        self.assertEqual(self.app.reports("cmd", *self.refocused), ["resume-visible"])

    def test_minimising_pauses_through_the_focus_and_restoring_resumes(self):
        self.assertEqual(self.commands(self.minimised), ["pause"])
        # The compositor never reports the minimised state; the focus is what pauses.
        lines = [t for t in self.app.texts("out")[slice(*self.minimised)]
                 if t.startswith("[native] visibility:")]
        self.assertTrue(lines)
        self.assertTrue(all("miniaturized=false" in t and "active=false" in t for t in lines))
        self.assertEqual(self.commands(self.restored), ["resume-visible"])

    def test_ctrl_q_ends_the_program_with_the_save_flushed(self):
        self.assertEqual(self.status, 0, self.app.tail())
        self.assertEqual(self.quit_cmds, ["flushSave"])
        self.assertEqual(self.save, '{"tag":"keys"}')


class WaylandUnfocusedStartTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        # No input before the start: the compositor shows the window without the focus.
        app = cls.app = desktop.start(page="keys", debug=True, launch_input=False)
        app.wait_for_line("out", "[game] ready")
        app.wait_for("out", '[game] R cmd "pause"')
        cls.window = game_window(desktop, active=False, showing=True)
        app.wait_for("out", INACTIVE, what="the unfocused window's notice")
        begin = app.mark()
        desktop.key("alt+Tab")
        app.wait_for("out", '[game] R cmd "resume-visible"', since=begin)
        settle_active(desktop, app, False)
        cls.focused = (begin, app.mark())
        app.kill()

    def test_an_unfocused_new_window_pauses_after_the_grace_and_resumes_on_focus(self):
        self.assertIn(INACTIVE, self.app.texts("out")[:self.focused[0]])
        cmds = self.app.reports("cmd")
        self.assertEqual(cmds[-1], "resume-visible")
        self.assertEqual(set(cmds[:-1]), {"pause"})
        self.assertIn(ACTIVE, self.app.texts("out")[slice(*self.focused)])


class WaylandCanvasTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        app = cls.app = cls.desktop.start(page="canvas", query="draw=2d", debug=True)
        app.wait_for_line("out", "[game] ready")
        app.wait_for("out", lambda t: t.endswith("the page draws on a canvas: compositing on"),
                     what="the switch to compositing")
        # Any later request to switch would have come before the page's own frames since.
        app.wait_for("out", "[game] R frames drawn", what="the page's frames since the switch")
        cls.lines = app.texts("out")
        cls.desktop.key("ctrl+q")
        cls.status = app.wait_exit()

    def test_the_software_renderer_is_read_and_a_canvas_turns_compositing_on_once(self):
        renderer = [t for t in self.lines if t.startswith("[native] GL renderer: ")]
        self.assertEqual(len(renderer), 1)
        self.assertIn("llvmpipe", renderer[0])
        self.assertIn("(software: pages painted on the CPU), compositing from the first canvas",
                      renderer[0])
        self.assertEqual(len([t for t in self.lines if t.endswith("compositing on")]), 1)
        self.assertEqual([t for t in self.lines if t.startswith("[game] R canvas")], [])
        self.assertEqual(self.status, 0, self.app.tail())


if __name__ == "__main__":
    unittest.main()
