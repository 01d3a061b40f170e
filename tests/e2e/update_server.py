"""A stand-in for the update server with real files: the feed and the update images, over HTTPS
on loopback (under a CA made for the run, trusted through the test hook
KAVO_TEST_UPDATE_CA_FILE) or over plain HTTP.

Each path answers from a table the test sets (`put`): a status, the body bytes, and how they are
sent: whole, `slow` (a first chunk, then a trickle of one small chunk a second until the client
goes or the server stops) or `short` (a Content-Length above the bytes sent, then the connection
closes). Every request is recorded as (path, headers), and every answer sent whole by its path.
"""

import os
import threading

from loopback_server import (LoopbackHttpServer, QuietHandler, ServerOwner, make_certificates,
                             server_context)

HOST = "localhost"


class _Handler(QuietHandler):
    def do_GET(self):
        server = self.server.owner
        with server.lock:
            server.requests.append((self.path, list(self.headers.items())))
            status, body, mode = server.routes.get(self.path, (404, b"not here", "whole"))
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        length = len(body) + (1000 if mode == "short" else 0)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            if mode == "slow":
                self.wfile.write(body[:65536])
                self.wfile.flush()
                for start in range(65536, len(body), 1024):
                    if server.stop.wait(1):
                        break
                    self.wfile.write(body[start:start + 1024])
                    self.wfile.flush()
            else:
                self.wfile.write(body)
                with server.lock:
                    server.answered.append(self.path)
        except OSError:
            pass
        if mode != "whole":
            self.close_connection = True


class UpdateServer(ServerOwner):
    """Files on https://localhost:PORT/ (or http:// when cert_dir is None). Use as a context
    manager."""

    def __init__(self, cert_dir=None):
        context = None
        self.certs = None
        if cert_dir is not None:
            self.certs = make_certificates(cert_dir, HOST, "Kavo Update Test CA")
            context = server_context(self.certs)
        self.lock = threading.Lock()
        self.requests = []
        self.answered = []  # the paths of the answers sent whole, in order
        self.routes = {}
        self.stop = threading.Event()
        self._server = LoopbackHttpServer(_Handler, self, context)
        scheme = "https" if context is not None else "http"
        self.base = f"{scheme}://{HOST}:{self._server.port}"

    def put(self, path, body, status=200, mode="whole"):
        with self.lock:
            self.routes[path] = (status, body, mode)

    def put_folder(self, folder):
        """Serves every file of `folder` under its name."""
        for name in os.listdir(folder):
            with open(os.path.join(folder, name), "rb") as f:
                self.put("/" + name, f.read())

    def user_agents(self, path):
        with self.lock:
            return [dict(h).get("User-Agent") for p, h in self.requests if p == path]

    def answered_count(self, path):
        with self.lock:
            return self.answered.count(path)

    def requests_for(self, path):
        with self.lock:
            return [h for p, h in self.requests if p == path]

    def program_env(self):
        env = {"TOLLWICK_UPDATE_FEED": self.base + "/"}
        if self.certs is not None:
            env["KAVO_TEST_UPDATE_CA_FILE"] = self.certs.ca_file
        return env
