#!/usr/bin/env python3
"""Checks that tools/include_graph.py passes a layered tree and catches each kind of fault."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include_graph.py")


def run_on(files):
    """Lays out `files` ({path: text}) under a fresh src/ and runs the script on it."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, "-B", SCRIPT, root], capture_output=True,
                              text=True, timeout=60)
        return done.returncode, done.stdout


# A small tree that keeps the layering: the entry on top, util at the bottom.
LAYERED = {
    "app/main.cc": '#include "gtk/app.h"\n#include "selftest/check.h"\n',
    "gtk/app.h": '#include "shell/hub.h"\n#include <gtk/gtk.h>\n',
    "shell/hub.h": '#include "bridge/sink.h"\n#include "desktop/desktop.h"\n#include "hub_detail.h"\n',
    "shell/hub_detail.h": "",
    "selftest/check.h": '#include "save/store.h"\n',
    "bridge/sink.h": '#include "util/log.h"\n',
    "save/store.h": '#include "util/log.h"\n#include "build_config.h"\n',
    "desktop/desktop.h": '#include "util/log.h"\n',
    "util/log.h": "#include <string>\n",
}


class IncludeGraphTest(unittest.TestCase):
    def test_layered_tree_passes_and_prints_its_edges(self):
        status, out = run_on(LAYERED)
        self.assertEqual(status, 0, out)
        for edge in ("app -> gtk (1)", "shell -> bridge (1)", "save -> util (2)"):
            self.assertIn(edge, out)
        self.assertNotIn("shell -> shell", out)  # a folder's own and relative includes are no edge
        self.assertIn("layering ok", out)

    def test_faults_are_reported(self):
        cases = [
            ("upward include", {"desktop/desktop.h": '#include "shell/hub.h"\n'},
             "upward include: desktop -> shell (desktop/desktop.h:1)"),
            ("cycle within one layer",
             {"bridge/sink.h": '#include "save/store.h"\n',
              "save/store.h": '#include "bridge/sink.h"\n'},
             "cycle: bridge <-> save"),
            ("unlisted folder", {"extra/x.h": '#include "util/log.h"\n'},
             "unlisted folder: extra"),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                status, out = run_on({**LAYERED, **change})
                self.assertEqual(status, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
