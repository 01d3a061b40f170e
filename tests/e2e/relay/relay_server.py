"""A stand-in for the store server, for the relay's end-to-end tests.

It serves HTTPS on a loopback port under a certificate for the store host, issued by a test CA
that is made afresh with openssl for every test run (nothing secret is kept in the tree). The
program under test reaches it through the HTTP client's store address (the loopback port) and
trusted CA file (the test CA, the only trusted root): the relay driver passes them as options, the
program takes them from its test hooks KAVO_TEST_STORE_ADDRESS and KAVO_TEST_STORE_CA_FILE (builds
configured with KAVO_TEST_HOOKS only). The URL, the Host header and the name the certificate is checked against stay the store
host's, as in the product.

Every request is recorded (method, target, headers in order, body, and the name the client asked
for in SNI) for the tests to check. What the server answers depends on the price item or grant
token in the query, see `Handler.reply_for`.
"""

import gzip
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from loopback_server import (Certificates, LoopbackHttpServer, QuietHandler,  # noqa: E402,F401
                             TcpListener, make_certificates, server_context)

# The body a "big" price reply carries: longer than the relay's 16,384-byte cap, with every
# position distinct enough that a cut in the wrong place shows.
BIG_BODY = ("".join(f"{i:05d}," for i in range(4000))).encode()
# 16,383 ASCII bytes, then a two-byte character across the cap, then more text.
CUT_CHAR_BODY = b"a" * 16383 + "é".encode() + b"b" * 100
# Exactly 16,384 bytes, ending in a complete four-byte character: nothing is lost.
EXACT_BODY = b"c" * 16380 + "😀".encode()
# One trickle byte a second, far fewer than the Content-Length promises.
TRICKLE_LENGTH = 100


def store_host(build_dir=None):
    """The store host compiled into the build: the one the program will put into its URLs."""
    build_dir = build_dir or os.environ.get("KAVO_BUILD_DIR", "")
    config = os.path.join(build_dir, "generated", "build_config.h")
    with open(config, encoding="utf-8") as f:
        match = re.search(r'kStoreHost = "([^"]*)"', f.read())
    if not match:
        raise RuntimeError(f"no store host in {config}")
    return match.group(1)


@dataclass
class Recorded:
    method: str
    target: str
    headers: list  # (name, value) pairs in the order they came
    body: bytes
    server_name: str  # from SNI; None when the client sent none


@dataclass
class _State:
    requests: list = field(default_factory=list)
    lock: threading.Lock = field(default_factory=threading.Lock)
    stop: threading.Event = field(default_factory=threading.Event)
    hung_up: threading.Event = field(default_factory=threading.Event)  # the client left "endless"
    sni: dict = field(default_factory=dict)  # id(ssl socket) -> server name


class Handler(QuietHandler):
    server_version = "KavoStoreTest/1"

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        state = self.server.owner
        with state.lock:
            state.requests.append(Recorded(self.command, self.path, list(self.headers.items()),
                                           body, state.sni.get(id(self.connection))))
        return body

    def _send(self, status, body, content_type="application/json", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self._record()
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        key = (query.get("item") or query.get("token") or [""])[0]
        self.reply_for(key)

    def do_POST(self):
        body = self._record()
        self._send(201, b'{"checkout":"started","echo":' + (body or b'""') + b"}")

    do_DELETE = do_PUT = do_POST

    def reply_for(self, key):
        """The answer for one price item or grant token."""
        if key == "missing":
            self._send(404, b"no such item", "text/plain; charset=utf-8")
        elif key == "big":
            self._send(200, BIG_BODY)
        elif key == "cutchar":
            self._send(200, CUT_CHAR_BODY)
        elif key == "exact":
            self._send(200, EXACT_BODY)
        elif key == "latin1":
            self._send(200, b"prix: 4,99 \xa4 (ISO 8859-15)", "text/plain; charset=iso-8859-15")
        elif key == "empty":
            self.send_response(204)
            self.end_headers()
        elif key == "gzip":
            self._send(200, gzip.compress(b'{"compressed":true}'), extra=[("Content-Encoding", "gzip")])
        elif key == "redirect":
            self.send_response(302)
            self.send_header("Location", "/price?item=json")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif key.startswith("delay"):
            time.sleep(int(key[5:]) / 1000)
            self._send(200, f'{{"delayed":{key[5:]}}}'.encode())
        elif key == "endless":
            # A reply far larger than anyone should read, served as fast as the client takes it;
            # it only ends when the client hangs up.
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(1 << 40))
            self.end_headers()
            chunk = b"e" * 16384
            try:
                while not self.server.owner.stop.is_set():
                    self.wfile.write(chunk)
            except OSError:
                self.server.owner.hung_up.set()
            self.close_connection = True
        elif key == "stall":
            # Read the request, then say nothing at all until the test ends.
            self.server.owner.stop.wait()
            self.close_connection = True
        elif key == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(TRICKLE_LENGTH))
            self.end_headers()
            self.wfile.flush()
            for i in range(TRICKLE_LENGTH):
                if self.server.owner.stop.wait(1):
                    break
                try:
                    self.wfile.write(b"0123456789"[i % 10:i % 10 + 1])
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
        else:
            self._send(200, b'{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}')


class StoreServer:
    """The store on a loopback port. Use as a context manager; `address` is "127.0.0.1:PORT"."""

    def __init__(self, certificates):
        self.state = _State()
        context = server_context(certificates)

        def remember_sni(sock, server_name, _context):
            self.state.sni[id(sock)] = server_name

        context.sni_callback = remember_sni
        self._server = LoopbackHttpServer(Handler, self.state, context, socket_timeout=60)
        self.port = self._server.port
        self.address = f"127.0.0.1:{self.port}"

    def __enter__(self):
        self._server.start()
        return self

    def __exit__(self, *exc):
        self.state.stop.set()
        self._server.stop()

    @property
    def requests(self):
        with self.state.lock:
            return list(self.state.requests)


class SilentServer(TcpListener):
    """Accepts TCP connections and never says a word, not even the TLS handshake."""

    def __init__(self):
        super().__init__()
        self._held = []

    def accepted(self, conn):
        self._held.append(conn)

    def close(self):
        super().close()
        for conn in self._held:
            conn.close()


def refused_address():
    """A loopback address where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"
