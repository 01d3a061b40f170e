"""A stand-in for the update server, for the updater's end-to-end tests.

It serves the feed over HTTPS on a loopback port under a certificate for "localhost", issued by a
CA made afresh with openssl for every run (loopback_server.make_certificates). The program trusts
that CA through its test hook KAVO_TEST_UPDATE_CA_FILE and finds the feed through
TOLLWICK_UPDATE_FEED, the feed location override every build has.

The test sets what GET /kavo.json answers (`set_feed`, `set_status`); every request is recorded
with its headers in the order they came, and every answer counted once it has been sent whole.
"""

import json
import threading

from loopback_server import (LoopbackHttpServer, QuietHandler, ServerOwner, make_certificates,
                             server_context)

HOST = "localhost"


def feed_document(version, notes=()):
    return json.dumps({"version": version, "url": "https://dl.example/kavo.tar.xz",
                       "sha256": "AB" * 32, "size": 1234, "notes": list(notes)}).encode()


class _Handler(QuietHandler):
    def do_GET(self):
        server = self.server.owner
        with server.lock:
            server.requests.append((self.path, list(self.headers.items())))
            status, body, trickle = server.status, server.body, server.trickle
        if trickle:
            # A feed that never finishes: one byte a second, far less than the length promised.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b'{"version":"1.5.0","pad":"')
            self.wfile.flush()
            for _ in range(120):
                if server.stop.wait(1):
                    break
                try:
                    self.wfile.write(b"x")
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        with server.lock:
            server.answered += 1


class FeedServer(ServerOwner):
    """The feed on https://localhost:PORT/. Use as a context manager."""

    def __init__(self, cert_dir):
        self.certs = make_certificates(cert_dir, HOST, "Kavo Update Test CA")
        context = server_context(self.certs)
        self.lock = threading.Lock()
        self.requests = []
        self.answered = 0  # answers sent whole, the trickle's not among them
        self.status = 200
        self.body = feed_document("0.0.1")
        self.trickle = False
        self.stop = threading.Event()
        self._server = LoopbackHttpServer(_Handler, self, context)
        self.base = f"https://{HOST}:{self._server.port}/"

    def set_feed(self, version, notes=(), status=200):
        with self.lock:
            self.status, self.body = status, feed_document(version, notes)
            self.trickle = False

    def set_status(self, status, body=b"not here"):
        with self.lock:
            self.status, self.body = status, body
            self.trickle = False

    def set_trickle(self):
        """The next answers come one byte a second and never end."""
        with self.lock:
            self.trickle = True

    def request_count(self):
        with self.lock:
            return len(self.requests)

    def answered_count(self):
        with self.lock:
            return self.answered

    def program_env(self):
        """What the program needs to find and trust this server."""
        return {"TOLLWICK_UPDATE_FEED": self.base,
                "KAVO_TEST_UPDATE_CA_FILE": self.certs.ca_file}
