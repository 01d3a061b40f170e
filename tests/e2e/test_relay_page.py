"""The store relay from end to end: a page posts "net" messages, the real program relays them over
HTTPS to a loopback store server, and the answers come back into the page's window.KavoNet.reply,
which reports them through the bridge's "log" command.

The program reaches the store through its test hooks (KAVO_TEST_STORE_ADDRESS and
KAVO_TEST_STORE_CA_FILE, see relay/relay_server.py); its URLs, Host header and certificate check
stay those of the store host it was built with.
"""

import configparser
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "relay"))
import harness  # noqa: E402
import relay_server  # noqa: E402

GEMS = '{"item":"kavo.gems.450","price":"4.99","currency":"EUR"}'


def shell_version():
    """The version the program reports: the short version in the info file beside it."""
    info = configparser.ConfigParser()
    info.read(os.path.join(os.path.dirname(os.path.realpath(harness.executable())), "Info.ini"))
    return info.get("Bundle", "ShortVersion", fallback="0.0.0")


class RelayFromThePageTest(unittest.TestCase):
    def test_net_messages_reach_the_store_and_replies_reach_the_page(self):
        with harness.Desktop(window_manager=False) as desktop:
            certs = relay_server.make_certificates(desktop.path("certs"), relay_server.store_host())
            game = desktop.path("game-relay")
            shutil.copytree(os.path.join(HERE, "relay", "page"), game)
            with relay_server.StoreServer(certs) as server:
                app = desktop.start(game_dir=game, extra_env={
                    "KAVO_TEST_STORE_ADDRESS": server.address,
                    "KAVO_TEST_STORE_CA_FILE": certs.ca_file,
                })
                self.assertEqual(app.report("sent"), 7)
                replies = []  # in the order the page received them
                index = -1
                for _ in range(7):
                    index = app.report_index("reply", since=index + 1)
                    replies.append(app.report("reply", since=index))
                recorded = server.requests

            got = {r["id"]: r for r in replies}
            self.assertEqual(sorted(got), [1, 2, 3, 4, 7, 8, 9], replies)
            for r in replies:
                self.assertEqual(r["type"], "string")

            # What the store saw: exactly the accepted requests, as the relay builds them.
            by_target = {r.target: r for r in recorded}
            self.assertEqual(sorted(by_target), ["/checkout", "/price?item=delay1500",
                                                 "/price?item=kavo.gems.450",
                                                 "/price?item=missing"])
            user_agent = f"KavoDash/{shell_version()} (Mac)"
            for r in recorded:
                headers = {n.lower(): v for n, v in r.headers}
                self.assertEqual(headers["user-agent"], user_agent)
                self.assertEqual(headers["accept"], "application/json")
            checkout = by_target["/checkout"]
            self.assertEqual(checkout.method, "POST")
            self.assertEqual({n.lower(): v for n, v in checkout.headers}["content-type"],
                             "application/json")

            # The replies, unchanged; the echo of the checkout body carries quotes, backslashes,
            # U+2028 and "</script>" through the reply script.
            self.assertEqual((got[1]["status"], got[1]["text"]), (200, GEMS))
            self.assertEqual((got[2]["status"], got[2]["text"]), (404, "no such item"))
            echo = b'{"checkout":"started","echo":' + checkout.body + b"}"
            self.assertEqual((got[3]["status"], got[3]["text"]), (201, echo.decode()))
            self.assertIn("\u2028", got[3]["text"])
            self.assertEqual((got[4]["status"], got[4]["text"]), (200, '{"delayed":1500}'))
            # Answers come as they complete: the slow price after the three quick ones.
            order = [r["id"] for r in replies]
            self.assertGreater(order.index(4), max(order.index(1), order.index(2), order.index(3)))

            # Refused requests: one error line each, and a reply with status 0 and empty text.
            for rid in (7, 8, 9):
                self.assertEqual((got[rid]["status"], got[rid]["text"]), (0, ""))
            err = app.texts("err")
            self.assertIn("[native] net request refused: DELETE /checkout", err)
            self.assertIn("[native] net request refused: GET /price?item=a b", err)
            # The CR LF path stays on its one line of the log, its control characters escaped.
            self.assertIn("[native] net request refused: GET /price?item=x\\r\\nX-Injected: 1", err)
            self.assertNotIn("x-injected", [n.lower() for r in recorded for n, _ in r.headers])


if __name__ == "__main__":
    unittest.main(verbosity=2)
