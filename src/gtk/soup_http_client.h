// The program's HTTP client: libsoup 3 for http and https, GIO for file: URLs (libsoup has no file
// support), both on the GLib main context. It sends each request exactly as the core built it
// (method, URL with its path and query byte for byte, headers in their order, the body of a
// request that may carry one) and reads the body in chunks, into memory or into a file.
//
// Thread rules: construct, send, cancel and destroy on the main thread, the thread whose default
// main context runs the GTK main loop. Progress and the answer run there too, on later turns of the
// loop, never inside send(). Any number of requests may be in flight; each is answered when it
// ends, so answers come in completion order. Requests still in flight when the client is destroyed
// are cancelled: they are never answered.
//
// Sessions are made here only (session()), at the first request that needs one, and kept until the
// client goes: one per service (HttpRequest::service) and idle time-out. They store nothing:
// there is no cookie jar and no HTTP cache, and the authentication manager that libsoup adds by
// default keeps whatever it learns in memory only, for the life of the process. No default
// User-Agent is set, so the request's own header is the only one sent. Redirects, authentication
// challenges and the system's proxy settings get libsoup's default handling. Certificates are
// always verified, against the system's trust store unless a test hook below says otherwise.
//   - Store sessions decode a compressed reply, as a browser would, so libsoup adds Host,
//     Connection, Content-Length and Accept-Encoding; up to six connections per host run at once.
//   - Update sessions have no content decoder, so the bytes read are the bytes served and libsoup
//     adds only Host and Connection (and Content-Length to a request with a body). A request whose
//     body goes to a file always opens a connection of its own.
//
// Time-outs: the request's idle time-out is libsoup's I/O time-out ("timeout"): connecting, the
// TLS handshake, or any single read or write that waits longer ends the request. Its whole
// time-out, when set, cancels the request once it has run that long, and it is answered with
// HttpFailure::kTimedOut. A request that ends before any response arrived is answered with status
// 0; one that ends after the response headers keeps their status and, in memory, the body bytes
// read until then.
//
// Memory output reads at most bodyLimit bytes and one more to tell whether the body goes on;
// reading then stops and the connection is dropped, so an oversized or endless reply costs no
// more than the limit. File output reads on to the end of the body.
//
// Where the store is: Options::storeAddress sends every store connection straight to that address
// (no proxy) while the URL, the Host header and the host name the certificate is checked against
// stay those of the URL; Options::trustedCaFile makes the certificates of that PEM file the only
// trusted roots of the store sessions, and Options::updateCaFile those of the update sessions.
// None can turn verification off. All are empty in the program. Builds configured for tests
// (KAVO_TEST_HOOKS) also fill them, in the default constructor, from the environment variables
// KAVO_TEST_STORE_ADDRESS=IP:PORT, KAVO_TEST_STORE_CA_FILE=PATH and KAVO_TEST_UPDATE_CA_FILE=PATH,
// so the end-to-end tests can run the store and the update server on loopback under certificates
// of their own; each one in use writes a log line on standard error, so it cannot act unnoticed.
// Other builds hold no such hook.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "desktop/http_client.h"
#include "gtk/gobject_ptr.h"

typedef struct _SoupSession SoupSession;

namespace kavo {

class SoupHttpClient final : public HttpClient {
 public:
  struct Options {
    std::string storeAddress;  // "IP:PORT" every store connection goes to; empty: the URL's
    std::string
        trustedCaFile;  // PEM file of the only trusted roots of the store; empty: the system's
    std::string updateCaFile;  // the same for the update server
  };

  SoupHttpClient();
  explicit SoupHttpClient(Options options);
  ~SoupHttpClient() override;

  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;

  uint64_t send(const HttpRequest& request, Progress progress, Done done) override;
  void cancel(uint64_t id) override;

  struct Transfer;
  // Drops a finished request from the running ones.
  void forget(uint64_t id) { running_.erase(id); }

 private:
  // The session for requests to `service` with this I/O time-out, made at its first use; `checked`
  // names what an update CA hook checks, for its log line.
  SoupSession* session(HttpService service, unsigned idleSeconds, const char* checked);

  Options options_;
  std::map<std::pair<HttpService, unsigned>, GObjectPtr<SoupSession>> sessions_;
  uint64_t count_ = 0;
  std::map<uint64_t, Transfer*> running_;
};

}  // namespace kavo
