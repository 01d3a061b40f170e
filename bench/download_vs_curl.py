#!/usr/bin/env python3
"""Throughput of the update download against curl: both fetch the same 100 MiB file from the same
loopback HTTP server into files in the same folder, alternating, five times each; prints the best
time of each and the ratio (the program's throughput over curl's; the target is at least 0.8).

usage: download_vs_curl.py BUILD_DIR   (needs the download_tool target and curl)
"""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SIZE = 100 * 1024 * 1024
ROUNDS = 5


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    body = b""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        view = memoryview(self.body)
        for start in range(0, len(view), 1 << 20):
            self.wfile.write(view[start:start + (1 << 20)])


def timed(argv, dest):
    if os.path.exists(dest):
        os.unlink(dest)
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if os.path.getsize(dest) != SIZE:
        raise SystemExit(f"{argv[0]} wrote {os.path.getsize(dest)} bytes, not {SIZE}")
    os.unlink(dest)
    return elapsed


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    tool = os.path.join(build, "bench", "download_tool")
    curl = shutil.which("curl")
    if not os.path.exists(tool) or curl is None:
        raise SystemExit("needs " + tool + " and curl")
    Handler.body = os.urandom(SIZE)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/image.tar.xz"
    with tempfile.TemporaryDirectory(prefix="kavo-download-bench-") as folder:
        ours, theirs = [], []
        for _ in range(ROUNDS):
            theirs.append(timed([curl, "-sS", "-o", os.path.join(folder, "curl.bin"), url],
                                os.path.join(folder, "curl.bin")))
            ours.append(timed([tool, url, os.path.join(folder, "kavo.bin")],
                              os.path.join(folder, "kavo.bin")))
    server.shutdown()
    mib = SIZE / (1 << 20)
    print(f"curl          best {min(theirs):.3f} s  {mib / min(theirs):8.1f} MiB/s")
    print(f"update client best {min(ours):.3f} s  {mib / min(ours):8.1f} MiB/s")
    print(f"ratio (update client / curl throughput): {min(theirs) / min(ours):.2f}  (target >= 0.80)")


if __name__ == "__main__":
    main()
