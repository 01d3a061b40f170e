// The HTTPS client of the store relay, on libsoup 3 and the GLib main context. It sends each
// request exactly as the core built it (method, URL, headers in their order, the body of a POST)
// and hands back the HTTP status and at most `bodyLimit` bytes of the reply body.
//
// Thread rules: construct, send and destroy on the main thread, the thread whose default main
// context runs the GTK main loop. Every completion runs there too, on a later turn of the loop,
// never inside send(). Any number of requests may be in flight; each is answered when it ends,
// so answers come in completion order.
//
// The session is made at the first send() and kept until the client goes. It stores nothing:
// there is no cookie jar and no HTTP cache, and the authentication manager that libsoup adds by
// default keeps whatever it learns in memory only, for the life of the process. No default
// User-Agent is set, so the request's own header is the only one sent; libsoup adds only Host,
// Connection, Content-Length and Accept-Encoding, and hands back a compressed reply decoded, as
// a browser would. Redirects, authentication challenges and the system's proxy settings get
// libsoup's default handling. Up to six connections per host run at once. Certificates are
// always verified against the system's trust store.
//
// Time-outs: the session's I/O time-out (libsoup's "timeout" property) ends a request when
// connecting, the TLS handshake, or any single read or write waits longer than
// Options::ioTimeoutSeconds; it applies to every request of the session, whatever the request's
// own timeoutSeconds says. Independently, a request that has not finished after
// Options::transferTimeoutSeconds is cancelled. A request that ends before any response arrived
// is answered with status 0 and no body; one that ends after the response headers keeps their
// status and the body bytes read until then.
//
// Test hooks (left out when KAVO_NO_TEST_HOOKS is defined): the end-to-end tests run the store
// on a loopback port under a certificate of their own, so two environment variables, read once
// when the session is made, let them reach it without changing the URL, the Host header or the
// host name the certificate is checked against:
//   KAVO_TEST_STORE_ADDRESS=IP:PORT  every connection goes straight to that address (no proxy);
//   KAVO_TEST_STORE_CA_FILE=PATH     the certificates in that PEM file are the only trusted roots.
// Both still verify the server's certificate and host name; neither can turn verification off.
// Each one in use writes a log line on standard error, so it cannot act unnoticed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/http_client.h"

typedef struct _SoupSession SoupSession;

namespace kavo {

class SoupHttpClient : public HttpClient {
 public:
  struct Options {
    unsigned ioTimeoutSeconds = 15;        // connect, handshake, or one read or write
    unsigned transferTimeoutSeconds = 20;  // the whole request, from send() to its end
  };

  SoupHttpClient();
  explicit SoupHttpClient(Options options);
  ~SoupHttpClient() override;

  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;

  // Starts `request` and returns at once. `done` runs exactly once, on a later turn of the main
  // loop. The status is 0 when no HTTP response arrived (a URL libsoup cannot parse, a refused
  // connection, a TLS failure, a time-out); otherwise it is the response's status and the body is
  // the first bytes of the reply, at most `bodyLimit` of them. Reading stops at the limit and the
  // connection is dropped, so an oversized reply costs no more than the limit. A GET or HEAD never
  // carries a body, whatever `request.body` holds. Requests still in flight when the client is
  // destroyed run to their end and are answered as usual.
  void send(const HttpRequest& request, size_t bodyLimit,
            std::function<void(HttpResult)> done) override;

 private:
  struct SessionUnref {
    void operator()(SoupSession* session) const noexcept;
  };

  SoupSession* session();

  Options options_;
  std::unique_ptr<SoupSession, SessionUnref> session_;
};

}  // namespace kavo
