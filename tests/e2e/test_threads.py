"""Shared memory for threaded WebAssembly, a setting of the build (KAVO_SHARED_MEMORY, off by
default). The "threads" page posts a SharedArrayBuffer and a shared WebAssembly.Memory to a
Worker; each side writes and the other reads. With the setting on, both work, while no process
(the web processes, the browser the shell starts) gets JavaScriptCore's variable in its
environment; with it off (the default build), the page has no SharedArrayBuffer at all.

CTest tells the test how the program was built (KAVO_BUILT_SHARED_MEMORY); run by hand it reads
the same variable, so a separate build with the setting on is checked with
KAVO_EXE=<that build>/kavo-dash KAVO_BUILT_SHARED_MEMORY=1.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BUILT_ON = os.environ.get("KAVO_BUILT_SHARED_MEMORY", "0").lower() in ("1", "on", "true")
VARIABLE = b"JSC_useSharedArrayBuffer="


def environment_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


class SharedMemoryTest(harness.DesktopTest):
    @classmethod
    def play(cls):
        desktop = cls.desktop
        # The desktop's browser records what it was given of the variable with each URL.
        with open(desktop.path("bin", "record-browser"), "w") as f:
            f.write('#!/bin/sh\nprintf \'%s %s\\n\' "$1" "${JSC_useSharedArrayBuffer-unset}" >> '
                    + harness._sh_quote(desktop.browser_log) + "\n")
        app = cls.app = desktop.start(page="threads")
        cls.result = app.report("threads")
        cls.confined = app.web_processes_confined()
        cls.web_environments = [environment_of(pid) for pid in app.web_processes()]
        cls.opened = desktop.wait_opened(1)
        # A web process started later, in place of a crashed one, has shared memory too.
        since = app.mark()
        for pid in app.web_processes():
            os.kill(pid, signal.SIGKILL)
        cls.after_crash = app.report("threads", since=since)

    def test_a_web_process_that_replaces_a_crashed_one_has_the_same_memory(self):
        self.assertEqual(self.after_crash, self.result)

    def test_the_browser_the_shell_starts_never_gets_the_option(self):
        self.assertEqual(self.opened, ["https://www.tollwick.example/threads unset"])

    @unittest.skipUnless(BUILT_ON, "built without KAVO_SHARED_MEMORY")
    def test_page_and_worker_share_memory(self):
        self.assertTrue(self.confined, "the page runs in WebKit's sandbox")
        self.assertEqual(self.result, {
            "sharedArrayBuffer": True, "crossOriginIsolated": self.result["crossOriginIsolated"],
            "sharedWasmMemory": True, "workerRead": 1234, "workerReadWasm": 99,
            "pageRead": 1235, "pageReadWasm": 100})

    def test_no_process_gets_the_variable(self):
        self.assertTrue(self.web_environments)
        for environment in self.web_environments:
            self.assertFalse([v for v in environment if v.startswith(VARIABLE)], environment)

    @unittest.skipIf(BUILT_ON, "built with KAVO_SHARED_MEMORY")
    def test_off_by_default(self):
        self.assertEqual(self.result, {"sharedArrayBuffer": False, "crossOriginIsolated": False})


if __name__ == "__main__":
    unittest.main()
