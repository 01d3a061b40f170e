"""A stand-in for the update server, for the updater's end-to-end tests.

It serves the feed over HTTPS on a loopback port under a certificate for "localhost", issued by a
CA made afresh with openssl for every run (relay_server.make_certificates). The program trusts
that CA through its test hook KAVO_TEST_UPDATE_CA_FILE and finds the feed through
TOLLWICK_UPDATE_FEED, the feed location override every build has.

The test sets what GET /kavo.json answers (`set_feed`, `set_status`); every request is recorded
with its headers in the order they came.
"""

import http.server
import json
import os
import ssl
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "relay"))
import relay_server  # noqa: E402

HOST = "localhost"


def feed_document(version, notes=()):
    return json.dumps({"version": version, "url": "https://dl.example/kavo.tar.xz",
                       "sha256": "AB" * 32, "size": 1234, "notes": list(notes)}).encode()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        server = self.server.feed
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


class _TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, feed):
        self.context = context
        self.feed = feed
        super().__init__(("127.0.0.1", 0), _Handler)

    def finish_request(self, request, client_address):
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            tls.close()

    def handle_error(self, request, client_address):
        pass


class FeedServer:
    """The feed on https://localhost:PORT/. Use as a context manager."""

    def __init__(self, cert_dir):
        self.certs = relay_server.make_certificates(cert_dir, HOST, "Kavo Update Test CA")
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(self.certs.cert_file, self.certs.key_file)
        self.lock = threading.Lock()
        self.requests = []
        self.status = 200
        self.body = feed_document("0.0.1")
        self.trickle = False
        self.stop = threading.Event()
        self._server = _TlsServer(context, self)
        self.base = f"https://{HOST}:{self._server.server_address[1]}/"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)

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

    def program_env(self):
        """What the program needs to find and trust this server."""
        return {"TOLLWICK_UPDATE_FEED": self.base,
                "KAVO_TEST_UPDATE_CA_FILE": self.certs.ca_file}

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self._server.shutdown()
        self._server.server_close()
