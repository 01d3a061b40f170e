"""What the end-to-end stand-in servers share: a test CA made afresh with openssl for every run
(nothing secret is kept in the tree), an HTTP(S) server on a loopback port that runs in its own
thread, and a bare TCP listener for clients that must meet a server saying nothing.
"""

import http.server
import os
import socket
import ssl
import subprocess
import threading
from dataclasses import dataclass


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


def server_context(certificates):
    """A TLS server context that presents `certificates`' server certificate."""
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(certificates.cert_file, certificates.key_file)
    return context


class LoopbackHttpServer(http.server.ThreadingHTTPServer):
    """A threading HTTP server on 127.0.0.1 (any free port), HTTPS when given a TLS context.

    Handlers reach the test's side through `self.server.owner`. With `socket_timeout`, every
    accepted connection gives up after that many seconds of silence.
    """

    daemon_threads = True

    def __init__(self, handler, owner, context=None, socket_timeout=None):
        self.owner = owner
        self.context = context
        self.socket_timeout = socket_timeout
        super().__init__(("127.0.0.1", 0), handler)
        self.port = self.server_address[1]
        self._thread = threading.Thread(target=self.serve_forever, daemon=True)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.socket_timeout is not None:
            sock.settimeout(self.socket_timeout)
        return sock, address

    def finish_request(self, request, client_address):
        # The handshake runs on the request's own thread, so a client that never finishes it
        # holds up nobody else.
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            request.close()

    def handle_error(self, request, client_address):
        # Clients that hang up in the middle of a reply are part of the tests.
        pass

    def start(self):
        self._thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()


class ServerOwner:
    """The test's side of a stand-in server: its LoopbackHttpServer in `_server` and the Event
    `stop`, which tells handlers still sending to give up. Use as a context manager."""

    def __enter__(self):
        self._server.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self._server.stop()


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """HTTP/1.1 (so Content-Length matters) and no request log on stderr."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass


class TcpListener:
    """A loopback port that accepts TCP connections and hands each to `accepted`; it never
    speaks, not even the TLS handshake. Use as a context manager; `address` is
    "127.0.0.1:PORT"."""

    def __init__(self):
        self._sock = socket.socket()
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self.address = f"127.0.0.1:{self._sock.getsockname()[1]}"
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def _accept(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            self.accepted(conn)

    def accepted(self, conn):
        raise NotImplementedError

    def close(self):
        self._sock.close()

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.close()
