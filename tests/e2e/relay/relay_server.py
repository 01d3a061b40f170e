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
import http.server
import os
import re
import socket
import ssl
import subprocess
import threading
import time
import urllib.parse
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))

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


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


@dataclass
class Certificates:
    ca_file: str
    cert_file: str
    key_file: str


def make_certificates(directory, host, ca_name="Kavo Relay Test CA"):
    """Makes a CA and a server certificate for `host` signed by it, in `directory`."""
    os.makedirs(directory, exist_ok=True)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", f"/CN={ca_name}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=directory)
    _openssl("req", "-new", *ec, "-keyout", "server.key", "-out", "server.csr",
             "-subj", f"/CN={host}", cwd=directory)
    with open(os.path.join(directory, "server.ext"), "w", encoding="utf-8") as f:
        f.write(f"subjectAltName=DNS:{host}\n"
                "basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n")
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext",
             cwd=directory)
    return Certificates(os.path.join(directory, "ca.pem"),
                        os.path.join(directory, "server.pem"),
                        os.path.join(directory, "server.key"))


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


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KavoStoreTest/1"

    def log_message(self, *args):
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        state = self.server.state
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
                while not self.server.state.stop.is_set():
                    self.wfile.write(chunk)
            except OSError:
                self.server.state.hung_up.set()
            self.close_connection = True
        elif key == "stall":
            # Read the request, then say nothing at all until the test ends.
            self.server.state.stop.wait()
            self.close_connection = True
        elif key == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(TRICKLE_LENGTH))
            self.end_headers()
            self.wfile.flush()
            for i in range(TRICKLE_LENGTH):
                if self.server.state.stop.wait(1):
                    break
                try:
                    self.wfile.write(b"0123456789"[i % 10:i % 10 + 1])
                    self.wfile.flush()
                except OSError:
                    break
            self.close_connection = True
        else:
            self._send(200, b'{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}')


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, state):
        self.state = state
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        sock.settimeout(60)
        return sock, address

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a client that never finishes it
        # holds up nobody else.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        # Clients that hang up in the middle of a reply are part of the tests.
        pass


class StoreServer:
    """The store on a loopback port. Use as a context manager; `address` is "127.0.0.1:PORT"."""

    def __init__(self, certificates):
        self.state = _State()
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(certificates.cert_file, certificates.key_file)

        def remember_sni(sock, server_name, _context):
            self.state.sni[id(sock)] = server_name

        context.sni_callback = remember_sni
        self._server = _TlsServer(context, self.state)
        self.port = self._server.server_address[1]
        self.address = f"127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.state.stop.set()
        self._server.shutdown()
        self._server.server_close()

    @property
    def requests(self):
        with self.state.lock:
            return list(self.state.requests)


class SilentServer:
    """Accepts TCP connections and never says a word, not even the TLS handshake."""

    def __init__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.address = f"127.0.0.1:{self._sock.getsockname()[1]}"
        self._held = []
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            self._held.append(conn)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._sock.close()
        for conn in self._held:
            conn.close()


def refused_address():
    """A loopback address where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"127.0.0.1:{s.getsockname()[1]}"
