// The updater's feed client: https (and http) on a libsoup 3 session of its own, file: URLs
// through GIO (libsoup has no file support). Either way the first FeedRequest::bodyLimit bytes are
// read, in chunks, and one more byte tells whether the document goes on past the limit; reading
// then stops and the connection is dropped, so an oversized or endless answer costs no more than
// the limit.
//
// The session keeps nothing between requests (no cookie jar, no cache) and has no content
// decoder, so it sends no Accept-Encoding and the bytes read are the bytes served. Besides the
// request's own headers libsoup adds only Host and Connection. Certificates are verified against
// the system's trust store.
//
// Time-outs: connecting, the TLS handshake and every single read or write may wait at most the
// request's time-out (libsoup's I/O time-out), and the whole request, send and body together,
// ends after the same time in all: a server that trickles its answer cannot hold it open longer.
// A request that runs out of time is answered with the error "The request timed out." and what
// had arrived by then.
//
// Test hook (builds with KAVO_TEST_HOOKS only): KAVO_TEST_UPDATE_CA_FILE=PATH makes the
// certificates in that PEM file the only trusted roots of the session, so the end-to-end tests
// can serve the feed over HTTPS under a CA made at test time. Verification itself stays on; a
// line on standard error says the hook is in use.
//
// Thread rules: main thread only; every answer comes on a later turn of the main loop.
#pragma once

#include "desktop/feed_client.h"
#include "gtk/gobject_ptr.h"

typedef struct _SoupSession SoupSession;

namespace kavo {

class SoupFeedClient final : public FeedClient {
 public:
  SoupFeedClient() = default;
  SoupFeedClient(const SoupFeedClient&) = delete;
  SoupFeedClient& operator=(const SoupFeedClient&) = delete;

  void fetch(const FeedRequest& request, std::function<void(FeedAnswer)> done) override;

 private:
  SoupSession* session(unsigned timeoutSeconds);

  GObjectPtr<SoupSession> session_;
};

}  // namespace kavo
