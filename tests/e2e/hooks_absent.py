"""A build for players holds no test hook.

Registered by CTest only in builds configured without KAVO_TEST_HOOKS. It checks the program and
the relay driver (which, given no options, uses the program's own HTTP client) in two ways:
neither binary contains the name of a test hook variable, and with the store hooks set in the
environment a store request still goes to the store host of the build, never to the loopback
address the variables name.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "relay"))
import relay_server  # noqa: E402
from loopback_server import TcpListener  # noqa: E402

BUILD_DIR = os.environ.get("KAVO_BUILD_DIR", "")
PROGRAM = os.environ.get("KAVO_EXE", "")
DRIVER = os.path.join(BUILD_DIR, "tests", "e2e", "relay", "kavo_relay_client")


class CountingListener(TcpListener):
    """A loopback port that counts the connections made to it and closes each one at once."""

    def __init__(self):
        super().__init__()
        self.connections = 0

    def accepted(self, conn):
        self.connections += 1
        conn.close()


class NoTestHooksTest(unittest.TestCase):
    def test_binaries_hold_no_hook_names(self):
        for path in (PROGRAM, DRIVER):
            with self.subTest(os.path.basename(path)):
                with open(path, "rb") as f:
                    data = f.read()
                at = data.find(b"KAVO_TEST_")
                self.assertEqual(at, -1, f"{path} holds {data[at:at + 40]!r}")

    def test_store_hooks_in_the_environment_change_nothing(self):
        with tempfile.TemporaryDirectory(prefix="kavo-nohooks-") as tmp, CountingListener() as store:
            certs = relay_server.make_certificates(tmp, relay_server.store_host())
            env = dict(os.environ, KAVO_TEST_STORE_ADDRESS=store.address,
                       KAVO_TEST_STORE_CA_FILE=certs.ca_file)
            line = f"1 GET ={'/price?item=kavo.gems.450'.encode().hex()} -\n"
            proc = subprocess.run([DRIVER], input=line, capture_output=True, text=True, env=env,
                                  timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(proc.stdout.startswith("done 1 "), proc.stdout)
        self.assertNotIn("test hook", proc.stderr)
        self.assertEqual(store.connections, 0, "the request went to the address of the hook")


if __name__ == "__main__":
    unittest.main(verbosity=2)
