"""The store relay over real HTTPS: the relay's filter and reply rules with the libsoup client,
driven by kavo_relay_client against a loopback store server with a certificate made for this run.

The driver sends all its requests at once and prints each answer as it arrives, so these tests
see what the page would see: the status, the reply text, the order of the answers and when each
came. The server records what actually went over the wire.
"""

import os
import select
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay"))
import relay_server  # noqa: E402

BUILD_DIR = os.environ.get("KAVO_BUILD_DIR", "")
DRIVER = os.path.join(BUILD_DIR, "tests", "e2e", "relay", "kavo_relay_client")
USER_AGENT = "KavoDash/0.3.1 (Mac)"
REPLY_CAP = 16384


def request_line(rid, method, path, body=None):
    body_field = "-" if body is None else "=" + body.encode().hex()
    return f"{rid} {method} ={path.encode().hex()} {body_field}\n"


class Answer:
    def __init__(self, line):
        _, rid, status, ms, text = line.split(" ")
        self.id, self.status, self.ms = int(rid), int(status), int(ms)
        self.text = bytes.fromhex(text[1:]).decode("utf-8")

    def __repr__(self):
        return f"Answer(id={self.id}, status={self.status}, ms={self.ms}, text={self.text[:40]!r})"


def driver_command(address, ca_file):
    """The driver pointed at the loopback store through its client options."""
    command = [DRIVER, "--store-address", address]
    if ca_file:
        command += ["--ca-file", ca_file]
    return command


def run_driver(requests, address, ca_file, timeout=90):
    """Sends `requests` (tuples for request_line) and gives the answers in arrival order."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("KAVO_TEST_STORE_")}
    started = time.monotonic()
    proc = subprocess.run(driver_command(address, ca_file),
                          input="".join(request_line(*r) for r in requests),
                          capture_output=True, text=True, env=env, timeout=timeout)
    if proc.returncode != 0:
        raise AssertionError(f"driver failed ({proc.returncode}): {proc.stderr}")
    answers = [Answer(line) for line in proc.stdout.splitlines()]
    return answers, time.monotonic() - started


def by_id(answers):
    return {a.id: a for a in answers}


class _GatedHandler(relay_server.Handler):
    """Holds the reply to "gate<n>" until the test opens gate n, then answers {"gated":n}."""

    def reply_for(self, key):
        if not key.startswith("gate"):
            return super().reply_for(key)
        gates = self.server.owner.gates
        number = int(key[4:])
        with gates.cond:
            gates.arrived.append(number)
            gates.cond.notify_all()
            gates.cond.wait_for(lambda: number in gates.open or self.server.owner.stop.is_set(),
                                timeout=120)
        self._send(200, f'{{"gated":{number}}}'.encode())


class _Gates:
    def __init__(self):
        self.cond = threading.Condition()
        self.arrived = []
        self.open = set()


class GatedStoreServer(relay_server.StoreServer):
    """The store, whose "gate<n>" replies the test releases one by one (`release`)."""

    def __init__(self, certificates):
        super().__init__(certificates)
        self.state.gates = _Gates()
        self._server.RequestHandlerClass = _GatedHandler

    def wait_arrived(self, count, timeout=60):
        gates = self.state.gates
        with gates.cond:
            if not gates.cond.wait_for(lambda: len(gates.arrived) >= count, timeout):
                raise AssertionError(f"{len(gates.arrived)} of {count} requests reached the store "
                                     f"at once: {gates.arrived}")

    def release(self, number):
        gates = self.state.gates
        with gates.cond:
            gates.open.add(number)
            gates.cond.notify_all()

    def __exit__(self, *exc):
        gates = self.state.gates
        with gates.cond:
            self.state.stop.set()
            gates.cond.notify_all()
        super().__exit__(*exc)


def read_line(pipe, timeout=60):
    ready, _, _ = select.select([pipe], [], [], timeout)
    if not ready:
        raise AssertionError(f"no answer from the driver within {timeout} s")
    return pipe.readline()


class RelayOverHttpsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(DRIVER):
            raise AssertionError(f"{DRIVER} was not built (tests/e2e/relay is not in the build)")
        cls.tmp = tempfile.TemporaryDirectory(prefix="kavo-relay-")
        cls.host = relay_server.store_host()
        cls.certs = relay_server.make_certificates(os.path.join(cls.tmp.name, "store"), cls.host)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_replies_reach_the_caller_as_the_store_sent_them(self):
        cases = [
            # id, method, path, body, expected status, expected text
            (1, "GET", "/price?item=kavo.gems.450", None, 200,
             '{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}'),
            (2, "GET", "/price?item=missing", None, 404, "no such item"),
            (3, "GET", "/price?item=big", None, 200, relay_server.BIG_BODY[:REPLY_CAP].decode()),
            (4, "GET", "/price?item=cutchar", None, 200, ""),
            (5, "GET", "/price?item=exact", None, 200, relay_server.EXACT_BODY.decode()),
            (6, "GET", "/price?item=latin1", None, 200, ""),
            (7, "GET", "/price?item=empty", None, 204, ""),
            (8, "GET", "/grant?token=abcdefghijklmnop", None, 200,
             '{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}'),
            (9, "post", "/checkout", '{"app":"kavo"}', 201,
             '{"checkout":"started","echo":{"app":"kavo"}}'),
            (10, "POST", "/checkout", "", 201, '{"checkout":"started","echo":""}'),
            # libsoup's own handling: a compressed reply arrives decoded, a redirect is followed.
            (11, "GET", "/price?item=gzip", None, 200, '{"compressed":true}'),
            (12, "GET", "/price?item=redirect", None, 200,
             '{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}'),
            # Percent escapes reach the store exactly as written, neither decoded nor re-cased.
            (14, "GET", "/grant?token=%41%7e%2f%2B+a=b", None, 200,
             '{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}'),
            # A GET never carries the body it was given.
            (13, "GET", "/price?item=with-body", '{"ignored":true}', 200,
             '{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}'),
        ]
        with relay_server.StoreServer(self.certs) as server:
            answers, _ = run_driver([c[:4] for c in cases], server.address, self.certs.ca_file)
            recorded = server.requests
        got = by_id(answers)
        self.assertEqual(len(answers), len(cases), answers)
        for rid, method, path, _, status, text in cases:
            with self.subTest(path=path, method=method):
                self.assertEqual((got[rid].status, got[rid].text), (status, text))

        # What went over the wire, request by request; the redirect adds the request it led to.
        self.assertEqual(sorted(r.target for r in recorded),
                         sorted([c[2] for c in cases] + ["/price?item=json"]))
        for r in recorded:
            with self.subTest(target=r.target, body=r.body):
                names = [n.lower() for n, _ in r.headers]
                headers = {n.lower(): v for n, v in r.headers}
                self.assertEqual(names.count("user-agent"), 1)
                self.assertEqual(headers["user-agent"], USER_AGENT)
                self.assertEqual(headers["accept"], "application/json")
                self.assertEqual(headers["host"], self.host)
                self.assertEqual(r.server_name, self.host)
                self.assertNotIn("cookie", names)
                if r.method == "POST":
                    self.assertEqual(headers["content-type"], "application/json")
                    self.assertEqual(names[:3], ["user-agent", "accept", "content-type"])
                else:
                    self.assertEqual(r.method, "GET")
                    self.assertEqual(r.body, b"")
                    self.assertNotIn("content-type", names)
                    self.assertNotIn("content-length", names)
                    self.assertEqual(names[:2], ["user-agent", "accept"])
        posts = sorted(r.body for r in recorded if r.method == "POST")
        self.assertEqual(posts, [b"", b'{"app":"kavo"}'])

    def test_an_endless_reply_is_cut_at_the_cap_without_reading_on(self):
        with relay_server.StoreServer(self.certs) as server:
            answers, _ = run_driver([(1, "GET", "/price?item=endless")], server.address,
                                    self.certs.ca_file)
            self.assertTrue(server.state.hung_up.wait(60))
        self.assertEqual(answers[0].status, 200)
        self.assertEqual(answers[0].text, "e" * REPLY_CAP)
        # The client hangs up once it holds the cap: the reply never goes quiet, so nothing but
        # the 20-second cap would end it otherwise.
        self.assertLess(answers[0].ms, 15000)

    def test_answers_come_in_completion_order_with_their_ids(self):
        # The store holds every reply until all five requests have reached it (they run at
        # once), then answers them one at a time in this order, each once the driver has
        # printed the one before.
        order = [4, 2, 5, 3, 1]
        env = {k: v for k, v in os.environ.items() if not k.startswith("KAVO_TEST_STORE_")}
        with GatedStoreServer(self.certs) as server:
            proc = subprocess.Popen(driver_command(server.address, self.certs.ca_file),
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True, env=env)
            try:
                proc.stdin.write("".join(request_line(rid, "GET", f"/price?item=gate{rid}")
                                         for rid in range(1, 6)))
                proc.stdin.close()  # the driver starts sending when its input ends
                proc.stdin = None
                server.wait_arrived(5)
                answers = []
                for rid in order:
                    server.release(rid)
                    answers.append(Answer(read_line(proc.stdout)))
                _, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual([(a.id, a.status, a.text) for a in answers],
                         [(rid, 200, f'{{"gated":{rid}}}') for rid in order])

    def test_refused_requests_are_answered_on_a_later_turn_with_nothing_sent(self):
        refused = [
            (1, "DELETE", "/checkout", "{}"),
            (2, "GET", "/checkout"),
            (3, "GET", "/price?item=x\r\nX-Injected: 1"),
            (4, "GET", "/price?item=a b"),
            (5, "GET", "/price?item=x\x01"),
            (6, "GET", "/@evil.example/price?item=x"),
        ]
        with relay_server.StoreServer(self.certs) as server:
            # One accepted request keeps the session busy, so a refusal that went out would show.
            answers, _ = run_driver(refused + [(7, "GET", "/price?item=ok")], server.address,
                                    self.certs.ca_file)
            recorded = server.requests
        got = by_id(answers)
        for rid, *_ in refused:
            self.assertEqual((got[rid].status, got[rid].text), (0, ""))
        self.assertEqual(got[7].status, 200)
        self.assertEqual([r.target for r in recorded], ["/price?item=ok"])

    def test_certificates_are_verified(self):
        other = relay_server.make_certificates(
            os.path.join(self.tmp.name, "other"), "other.kavo.example", ca_name="Other Test CA")
        cases = [
            ("a CA the client does not trust", self.certs, None),
            ("a certificate for another host", other, other.ca_file),
        ]
        for label, certs, ca_file in cases:
            with self.subTest(label), relay_server.StoreServer(certs) as server:
                answers, _ = run_driver([(1, "GET", "/price?item=json")], server.address, ca_file)
                self.assertEqual((answers[0].status, answers[0].text), (0, ""))
                self.assertEqual(server.requests, [])

    def test_a_refused_connection_gives_status_0_at_once(self):
        answers, _ = run_driver([(1, "GET", "/price?item=json")], relay_server.refused_address(),
                                self.certs.ca_file)
        self.assertEqual((answers[0].status, answers[0].text), (0, ""))
        # Well before the 15-second I/O time-out, the first that could end it otherwise.
        self.assertLess(answers[0].ms, 10000)

    def test_a_requests_own_time_out_ends_it(self):
        """The client honours each request's time-out: a request given 3 seconds against a store
        that never answers ends after about 3 seconds, not after the relay's usual 15."""
        with relay_server.SilentServer() as silent:
            proc = subprocess.run(driver_command(silent.address, self.certs.ca_file) +
                                  ["--request-timeout", "3"],
                                  input=request_line(1, "GET", "/price?item=json"),
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        answer = Answer(proc.stdout.splitlines()[0])
        self.assertEqual((answer.status, answer.text), (0, ""))
        self.assertGreaterEqual(answer.ms, 2500)
        self.assertLess(answer.ms, 12000)

    def test_time_outs(self):
        """A store that never answers gives status 0 after the 15-second I/O time-out; one that
        answers and then trickles its body is cut off after 20 seconds with its status and the
        bytes that came. Both cases run side by side, so this costs about 20 seconds. A timer
        never fires early, so the lower bounds hold on any machine; above, each bound is far
        from what a loaded machine adds: the silent connections end well before the trickle,
        which keeps its connection busy past the I/O time-out, is cut (the two timers run in
        the same loop, and a late loop delays both), and the trickle ends long before its
        100 bytes would have taken."""
        with relay_server.StoreServer(self.certs) as server, \
                relay_server.SilentServer() as silent:
            procs = []
            for address, items in [(server.address, ["stall", "trickle"]),
                                   (silent.address, ["json"])]:
                lines = "".join(request_line(i, "GET", f"/price?item={item}")
                                for i, item in enumerate(items, 1))
                proc = subprocess.Popen(driver_command(address, self.certs.ca_file),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                proc.stdin.write(lines)
                proc.stdin.close()  # the driver starts sending when its input ends
                proc.stdin = None
                procs.append(proc)
            results = []
            for proc in procs:
                out, err = proc.communicate(timeout=90)
                self.assertEqual(proc.returncode, 0, err)
                results.append([Answer(line) for line in out.splitlines()])
        # The store's two answers in the order they came.
        self.assertEqual([a.id for a in results[0]], [1, 2])
        stall, trickle = results[0]
        handshake = results[1][0]
        for label, answer in [("no response", stall), ("no TLS handshake", handshake)]:
            with self.subTest(label):
                self.assertEqual((answer.status, answer.text), (0, ""))
                # The I/O time-out, counted from the last thing that happened on the connection,
                # not the 20-second cap.
                self.assertGreaterEqual(answer.ms, 14500)
                self.assertLess(answer.ms, trickle.ms - 2000)
        with self.subTest("trickling body"):
            self.assertEqual(trickle.status, 200)
            self.assertGreaterEqual(trickle.ms, 19500)
            self.assertLess(trickle.ms, 60000)
            self.assertTrue(("0123456789" * 3).startswith(trickle.text), trickle.text)
            self.assertGreaterEqual(len(trickle.text), 10)
        print(f"time-outs: no response {stall.ms} ms, no handshake {handshake.ms} ms, "
              f"trickle {trickle.ms} ms with {len(trickle.text)} bytes", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
