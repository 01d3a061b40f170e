// The HTTPS client of the store relay, on libsoup 3 and the GLib main context. It sends each
// request exactly as the core built it (method, URL, headers in their order, the body of a POST)
// and hands back the HTTP status and at most `bodyLimit` bytes of the reply body.
//
// Thread rules: construct, send and destroy on the main thread, the thread whose default main
// context runs the GTK main loop. Every completion runs there too, on a later turn of the loop,
// never inside send(). Any number of requests may be in flight; each is answered when it ends,
// so answers come in completion order.
//
// Sessions are made at the first send() that needs them and kept until the client goes. They store
// nothing: there is no cookie jar and no HTTP cache, and the authentication manager that libsoup
// adds by default keeps whatever it learns in memory only, for the life of the process. No default
// User-Agent is set, so the request's own header is the only one sent; libsoup adds only Host,
// Connection, Content-Length and Accept-Encoding, and hands back a compressed reply decoded, as
// a browser would. Redirects, authentication challenges and the system's proxy settings get
// libsoup's default handling. Up to six connections per host run at once. Certificates are
// always verified against the system's trust store.
//
// Time-outs: a request's own timeoutSeconds is its I/O time-out (libsoup's "timeout" property):
// connecting, the TLS handshake, or any single read or write that waits longer ends the request.
// Requests with the same time-out share one session and its connections; a request with another
// time-out gets a session of its own, made when it is first needed. Independently, a request that
// has not finished after Options::transferTimeoutSeconds is cancelled. A request that ends before
// any response arrived is answered with status 0 and no body; one that ends after the response
// headers keeps their status and the body bytes read until then.
//
// Caching: no session has an HTTP cache, so every request goes to the server and a request's
// ignoreLocalCache is always met; a request that sets it also has libsoup's cache feature turned
// off for its message, so that stays true should a cache ever be added to the session.
//
// Where the store is: Options::storeAddress sends every connection straight to that address (no
// proxy) while the URL, the Host header and the host name the certificate is checked against stay
// those of the URL; Options::trustedCaFile makes the certificates of that PEM file the only trusted
// roots. Neither can turn verification off. Both are empty in the program. Builds configured for
// tests (KAVO_TEST_HOOKS) also fill them, in the default constructor, from the environment
// variables KAVO_TEST_STORE_ADDRESS=IP:PORT and KAVO_TEST_STORE_CA_FILE=PATH, so the end-to-end
// tests can run the store on a loopback port under a certificate of their own; each one in use
// writes a log line on standard error, so it cannot act unnoticed. Other builds hold no such hook.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "desktop/http_client.h"

typedef struct _SoupSession SoupSession;

namespace kavo {

class SoupHttpClient : public HttpClient {
 public:
  struct Options {
    unsigned transferTimeoutSeconds = 20;  // the whole request, from send() to its end
    std::string storeAddress;              // "IP:PORT" every connection goes to; empty: the URL's
    std::string trustedCaFile;  // PEM file of the only trusted roots; empty: the system's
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

  // The session for requests with this I/O time-out, made at its first use.
  SoupSession* session(unsigned ioTimeoutSeconds);

  Options options_;
  std::map<unsigned, std::unique_ptr<SoupSession, SessionUnref>> sessions_;
};

}  // namespace kavo
