"""Pointer lock on Wayland, under GNOME's compositor started headless (wayland.py), on the
"pointer" page (pages/pointer/pointer.js), whose key "l" calls requestPointerLock():

  1. the compositor's seat has no pointer yet (its remote-desktop session has sent only keys), so
     the lock is refused as a browser refuses it: the page gets "pointerlockerror", and the program
     plays on (it used to end with "Error flushing display: Invalid argument", status 1);
  2. once the seat has a pointer (the session moved it), the same call locks the pointer, and the
     key "u" lets it go;
  3. Ctrl+Q ends the program with status 0 and the game's save on disk.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wayland  # noqa: E402


class WaylandPointerLockTest(wayland.WaylandTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        app = cls.app = desktop.start(page="pointer", saves=desktop.path("saves"))
        app.wait_for_line("out", "[game] ready")
        desktop.wait_window(lambda w: w["title"] == "Kavo Dash" and w["active"],
                            "the focused game window")
        cls.outcomes = {}

        begin = app.mark()
        desktop.key("l")
        cls.outcomes["no pointer"] = app.report("lock", since=begin)

        desktop.move_pointer(10, 10)
        begin = app.mark()
        desktop.key("l")
        cls.outcomes["pointer"] = app.report("lock", since=begin)
        # A display connection broken by the refusal would have ended the program at its next
        # turn, long before this request's outcome came back from the page.
        cls.running_after_refusal = app.proc.poll() is None
        begin = app.mark()
        desktop.key("u")
        cls.outcomes["released"] = app.report("lock", since=begin)

        desktop.key("ctrl+q")
        cls.status = app.wait_exit()
        cls.save = desktop.save_text()

    def test_without_a_pointer_the_lock_is_refused_and_the_game_plays_on(self):
        self.assertEqual(self.outcomes["no pointer"], {"event": "error"})
        self.assertTrue(self.running_after_refusal, self.app.tail())

    def test_with_a_pointer_the_lock_is_given_and_let_go(self):
        self.assertEqual(self.outcomes["pointer"], {"event": "locked"})
        self.assertEqual(self.outcomes["released"], {"event": "unlocked"})

    def test_the_program_ends_cleanly_with_the_save_flushed(self):
        self.assertEqual(self.status, 0, self.app.tail())
        self.assertEqual(self.save, '{"tag":"pointer"}')


if __name__ == "__main__":
    unittest.main()
