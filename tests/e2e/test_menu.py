"""The menu bar as a player and a screen reader meet it: the menus, items, mnemonics and
shortcuts read back through the accessibility tree; from the keyboard while playing, the game
shortcuts reach the page first and then the menu, once each, while a text field or the page
itself has the keyboard focus, the Edit shortcuts edit the page's text fields once, F11 toggles
full screen (and the shortcuts keep working while the menu bar is hidden there), Alt+G and the
item's letter choose from the Game menu, the About dialog (Alt+H, A) opens over the game window
with the program's icon, and Ctrl+Q quits through the quit handshake.

One run of the program on the "shell" page (pages/shell/shell.js), debug off; the session is
played in setUpClass and each test checks one part of what the page and the shell reported. A
second, short run on the "keys" page checks that a game keeping Alt+G to itself keeps it.
"""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# Each game shortcut and the one command word it must send.
SHORTCUTS = [
    ("ctrl+n", "newGame"),
    ("ctrl+o", "openMap"),
    ("ctrl+p", "togglePause"),
    ("ctrl+comma", "openSettings"),
    ("ctrl+shift+slash", "help"),  # Ctrl+?
    ("F1", "help"),
]

# What the page may see of a shortcut: the Ctrl or Shift key going down on its own.
MODIFIER_PRESSES = {"ctrl+Control", "ctrl+shift+Shift", "shift+Shift"}
# The keydown the page sees of each shortcut (it calls no preventDefault(), so the menu acts).
PAGE_KEYS = ["ctrl+n", "ctrl+o", "ctrl+p", "ctrl+,", "ctrl+shift+?", "F1"]

# The bar as the accessibility tree gives it: each menu with its mnemonic, and each item with its
# mnemonic and its first shortcut as GTK names it. Separators are left out.
MENUS = [
    ("Game", "g", [("New Game", "n", "<Primary>n"),
                   ("Open World Map", "o", "<Primary>o"),
                   ("Pause / Resume", "p", "<Primary>p"),
                   ("Close Window", "c", "<Primary>w"),
                   ("Quit", "q", "<Primary>q")]),
    ("Edit", "e", [("Undo", "u", "<Primary>z"),
                   ("Redo", "r", "<Primary><Shift>z"),
                   ("Cut", "t", "<Primary>x"),
                   ("Copy", "c", "<Primary>c"),
                   ("Paste", "p", "<Primary>v"),
                   ("Select All", "a", "<Primary>a"),
                   ("Settings\u2026", "s", "<Primary>comma")]),
    ("View", "v", [("Full Screen", "f", "F11"), ("Minimize", "m", "<Primary>m")]),
    ("Help", "h", [("Kavo Dash Help", "h", "<Primary>question"),
                   ("Check for Updates\u2026", "u", ""),
                   ("Check for Updates Automatically", "t", ""),
                   ("About Kavo Dash", "a", "")]),
]

SCREEN = [1280, 800]
# The view's first size on that screen: 1600 x 1000 scaled to fit 95% of it (the height less
# the title bar allowance), with the menu bar above the view.
FIRST_SIZE = [1171, 732]


def a11y(desktop, what, pid):
    """What the accessibility tree holds of the program, once it holds something."""
    return harness.wait_until(lambda: harness.accessible(desktop, what, pid),
                              harness.DEFAULT_TIMEOUT, "the program's accessible " + what)


def round_trip(app, press, key="shift", reported='"shift+Shift"'):
    """Presses Shift, which the page reports and nothing acts on, and waits for its report (see
    harness.key_round_trip)."""
    return harness.key_round_trip(app, press, key, reported)


class MenuTest(harness.DesktopTest):
    @classmethod
    def key(cls, *keys):
        cls.desktop.xdotool("key", *keys)

    @classmethod
    def press_shortcuts(cls, app):
        """Presses each shortcut once, waiting for its word before the next one. Gives the
        output index where the presses began."""
        start = app.mark()
        for combo, word in SHORTCUTS:
            since = app.mark()
            cls.key(combo)
            app.wait_for("out", f'[game] R cmd "{word}"', since=since)
        # A late second delivery of the last one would come before this.
        round_trip(app, cls.key)
        return start

    @classmethod
    def play(cls):
        desktop = cls.desktop
        app = cls.app = desktop.start(page="shell", query="tag=menu")
        window = app.window_id()
        cls.load = app.report("load")
        app.wait_for_line("out", "[game] ready")
        desktop.xdotool("windowactivate", "--sync", window)
        app.wait_for("out", '[game] R focus "a"')
        cls.menus = a11y(desktop, "menus", app.pid)

        # Shortcuts while the first text field has the focus.
        cls.in_field = (cls.press_shortcuts(app), app.mark())

        # Editing the fields through the Edit shortcuts: type, select all, copy, paste after
        # the text (doubling it), then paste into the second field; cut, undo and redo there.
        cls.edit_start = app.mark()
        desktop.xdotool("type", "--delay", "40", "kavo")
        app.wait_for("out", '[game] R value {"id":"a","value":"kavo"}', since=cls.edit_start)
        cls.key("ctrl+a")
        cls.key("ctrl+c")
        cls.key("End")
        cls.key("ctrl+v")
        app.wait_for("out", '[game] R value {"id":"a","value":"kavokavo"}', since=cls.edit_start)
        cls.key("Tab")
        app.wait_for("out", '[game] R focus "b"', since=cls.edit_start)
        cls.key("ctrl+v")
        app.wait_for("out", '[game] R value {"id":"b","value":"kavo"}', since=cls.edit_start)
        cls.key("ctrl+a", "ctrl+x")
        after_cut = app.wait_for("out", '[game] R value {"id":"b","value":""}',
                                 since=cls.edit_start)
        cls.key("ctrl+z")
        after_undo = app.wait_for("out", '[game] R value {"id":"b","value":"kavo"}',
                                  since=after_cut)
        cls.key("ctrl+shift+z")
        app.wait_for("out", '[game] R value {"id":"b","value":""}', since=after_undo)
        cls.edit_end = app.mark()

        # Shortcuts while the page itself has the focus (Escape leaves the field).
        since = app.mark()
        cls.key("Escape")
        app.wait_for("out", '[game] R focus "body"', since=since)
        cls.on_body = (cls.press_shortcuts(app), app.mark())

        # F11 fills the screen; the menu bar is hidden there, yet the shortcuts still work;
        # F11 again comes back to the window.
        since = app.mark()
        cls.key("F11")
        app.wait_for("out", "[game] R size " + json.dumps(SCREEN, separators=(",", ":")),
                     since=since)
        cls.full_screen_since = app.mark()
        cls.key("ctrl+n")
        app.wait_for("out", '[game] R cmd "newGame"', since=cls.full_screen_since)
        cls.key("F11")
        app.wait_for("out", "[game] R size " + json.dumps(FIRST_SIZE, separators=(",", ":")),
                     since=cls.full_screen_since)
        cls.full_screen_until = app.mark()

        # Alt+G opens the Game menu (the page leaves the key alone), N chooses New Game.
        cls.mnemonic_since = app.mark()
        desktop.xdotool("windowactivate", "--sync", window)
        cls.key("alt+g")
        app.wait_for("out", '[game] R key "alt+g"', since=cls.mnemonic_since)
        cls.game_menu_open = harness.wait_until(
            lambda: a11y(desktop, "menus", app.pid)[0]["items"][0]["showing"] or None,
            harness.DEFAULT_TIMEOUT, "the Game menu")
        cls.key("n")
        app.wait_for("out", '[game] R cmd "newGame"', since=cls.mnemonic_since)
        round_trip(app, cls.key)
        cls.mnemonic_until = app.mark()

        # About, the last item of Help, by the mnemonics (Alt+H, then A). The dialog takes the
        # focus from the game window, which pauses the game until the dialog is closed.
        about_since = app.mark()
        desktop.xdotool("windowactivate", "--sync", window)
        harness.open_menu(desktop, app.pid, "Help", cls.key, "alt+h")
        cls.key("a")
        cls.about = cls.find_window("^About Kavo Dash$")
        cls.about_props = ""
        cls.about_tree = None
        if cls.about:
            cls.about_tree = a11y(desktop, "about", app.pid)
            cls.about_props = subprocess.run(
                ["xprop", "-id", cls.about, "_NET_WM_STATE", "WM_TRANSIENT_FOR"],
                env=desktop.base_env(), capture_output=True, text=True, timeout=30).stdout
            desktop.xdotool("windowactivate", "--sync", cls.about)
            cls.key("Escape")
        desktop.xdotool("windowactivate", "--sync", window)
        if "pause" in app.reports("cmd", about_since):
            app.wait_for("out", '[game] R cmd "resume-visible"', since=about_since)
        cls.window = window

        # Ctrl+Q quits through the handshake: the page answers "flushSave" with its save.
        cls.quit_since = app.mark()
        cls.key("ctrl+q")
        cls.status = app.wait_exit()

    @classmethod
    def find_window(cls, name, timeout=harness.DEFAULT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = cls.desktop.xdotool("search", "--onlyvisible", "--name", name,
                                        check=False).split()
            if found:
                return found[-1]
            time.sleep(0.2)
        return None

    # ---- Checks ------------------------------------------------------------------------------

    def words(self, since, until):
        return self.app.reports("cmd", since, until)

    def keys_seen(self, since, until):
        return [k for k in self.app.reports("key", since, until) if k not in MODIFIER_PRESSES]

    def test_window_opens_at_the_computed_size(self):
        self.assertEqual(self.load["size"], FIRST_SIZE)

    def test_shortcuts_reach_the_menu_once_each_while_a_text_field_has_the_focus(self):
        since, until = self.in_field
        self.assertEqual(self.words(since, until), [word for _, word in SHORTCUTS])
        # The page saw each key once, and nothing was typed into the field.
        self.assertEqual(self.keys_seen(since, until), PAGE_KEYS)
        self.assertEqual(self.app.reports("value", since, until), [])

    def test_shortcuts_reach_the_menu_once_each_while_the_page_has_the_focus(self):
        since, until = self.on_body
        self.assertEqual(self.words(since, until), [word for _, word in SHORTCUTS])
        self.assertEqual(self.keys_seen(since, until), PAGE_KEYS)

    def test_edit_shortcuts_edit_the_page_text_fields(self):
        values = self.app.reports("value", self.edit_start, self.edit_end)
        self.assertEqual(values, [
            {"id": "a", "value": "k"},
            {"id": "a", "value": "ka"},
            {"id": "a", "value": "kav"},
            {"id": "a", "value": "kavo"},
            {"id": "a", "value": "kavokavo"},  # select all, copy, End, paste
            {"id": "b", "value": "kavo"},      # Tab, paste into the second field
            {"id": "b", "value": ""},          # select all, cut
            {"id": "b", "value": "kavo"},      # undo
            {"id": "b", "value": ""},          # redo
        ])
        # The page saw every key once; the text fields' own editing keys handled the shortcuts,
        # so the Edit items did not carry them out a second time.
        self.assertEqual(self.keys_seen(self.edit_start, self.edit_end),
                         ["k", "a", "v", "o", "ctrl+a", "ctrl+c", "End", "ctrl+v", "Tab",
                          "ctrl+v", "ctrl+a", "ctrl+x", "ctrl+z", "ctrl+shift+Z"])
        self.assertEqual(self.words(self.edit_start, self.edit_end), [])

    def test_f11_toggles_full_screen_and_shortcuts_work_there(self):
        words = self.words(self.full_screen_since, self.full_screen_until)
        self.assertEqual(words, ["newGame"])
        # F11 itself is the menu's before the page's.
        self.assertEqual(self.keys_seen(self.full_screen_since, self.full_screen_until),
                         ["ctrl+n"])

    def test_the_accessibility_tree_reads_every_menu_item_mnemonic_and_shortcut(self):
        read = [(m["name"], m["keys"], [(i["name"], i["keys"]) for i in m["items"]])
                for m in self.menus]
        expected = [(name, f"<Alt>{letter};<Alt>{letter};",
                     [(item, f"{key};<Alt>{letter}:{key};{accel}") for item, key, accel in items])
                    for name, letter, items in MENUS]
        self.assertEqual(read, expected)
        # The automatic-updates item is a check item, on by default.
        help_items = {i["name"]: i["role"] for i in self.menus[-1]["items"]}
        self.assertEqual(help_items["Check for Updates Automatically"], "check menu item")

    def test_alt_g_opens_the_game_menu_after_the_page_and_its_letter_chooses(self):
        self.assertTrue(self.game_menu_open)
        self.assertEqual(self.words(self.mnemonic_since, self.mnemonic_until), ["newGame"])
        # The page saw Alt+G and nothing of N, which the open menu took.
        self.assertEqual([k for k in self.app.reports("key", self.mnemonic_since,
                                                      self.mnemonic_until)
                          if k not in ("alt+Alt", "Alt") and k not in MODIFIER_PRESSES],
                         ["alt+g"])

    def test_about_dialog_is_modal_to_the_game_window(self):
        self.assertIsNotNone(self.about, "the About dialog did not appear")
        self.assertIn("_NET_WM_STATE_MODAL", self.about_props)
        self.assertIn("WM_TRANSIENT_FOR(WINDOW): window id # " + hex(int(self.window)),
                      self.about_props)

    def test_about_dialog_shows_the_program_icon(self):
        # The program's own icon at its largest installed size, 128 pixels; a themed stand-in
        # named by the dialog shows at the 48 pixels of a dialog icon.
        about = [w for w in self.about_tree or [] if w["name"] == "About Kavo Dash"]
        self.assertEqual(len(about), 1, self.about_tree)
        self.assertIn({"width": 128, "height": 128, "description": ""}, about[0]["images"])

    def test_ctrl_q_quits_through_the_handshake(self):
        self.assertEqual(self.status, 0)
        self.assertEqual(self.words(self.quit_since, None), ["flushSave"])
        self.assertEqual(json.loads(self.desktop.save_text()), {"tag": "menu"})

    def test_nothing_else_was_sent_or_logged(self):
        # Debug is off: no visibility lines, no command lines, no error lines from the shell.
        out = self.app.texts("out")
        self.assertEqual([t for t in out if t.startswith("[native]") and
                          not t.startswith("[native] Kavo Dash ")], [])
        self.assertEqual([t for t in self.app.texts("err") if t.startswith("[native]")], [])


class GameThatKeepsAltGTest(harness.DesktopTest):
    """A game that uses Alt+G as a control (preventDefault()) keeps it: the menu stays shut, so
    the next key reaches the page too."""

    @classmethod
    def play(cls):
        desktop = cls.desktop
        app = cls.app = desktop.start(page="keys", query="prevent=alt+g")
        window = app.window_id()
        app.wait_for_line("out", "[game] ready")
        desktop.xdotool("windowactivate", "--sync", window)
        since = app.mark()
        for combo, name in (("alt+g", "alt+g"), ("n", "n")):
            desktop.xdotool("key", combo)
            app.wait_for("out", lambda t, n=name: t.startswith('[game] R key {"name":"%s",' % n),
                         since=since)
        # What the shell made of the keys has reached the page once X's report is back (this
        # page reports no modifier on its own).
        until = round_trip(app, lambda key: desktop.xdotool("key", key), "x",
                           '{"name":"x","prevented":false}')
        cls.keys = app.reports("key", since, until)
        cls.words = app.reports("cmd", since, until)
        cls.menus = a11y(desktop, "menus", app.pid)
        app.signal(signal.SIGTERM)
        app.wait_exit()

    def test_the_page_keeps_alt_g_and_the_menu_stays_shut(self):
        self.assertEqual(self.keys, [{"name": "alt+g", "prevented": True},
                                     {"name": "n", "prevented": False}])
        self.assertEqual(self.words, [])
        self.assertFalse(any(i["showing"] for m in self.menus for i in m["items"]))


if __name__ == "__main__":
    unittest.main()
