// How the updater fetches its feed: one GET of an https (or, for testing, file:) URL, with a
// time-out and a cap on the bytes read, answered later on the main loop with what arrived and why
// it stopped. The real client is libsoup 3 for HTTP and GIO for files
// (gtk/feed_fetcher.h); FakeFeedClient (tests) records requests and lets the test answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavo {

struct FeedRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // exactly these, in order
  std::chrono::seconds timeout{15};  // the whole request, from start to its last byte
  size_t bodyLimit = 0;              // read at most this many body bytes
};

struct FeedAnswer {
  // The platform's description of what went wrong (refused connection, TLS failure, time-out,
  // missing file); empty when nothing did.
  std::string error;
  // The HTTP status, when an HTTP response arrived; never set for a file.
  std::optional<int> httpStatus;
  // The body bytes read, when a body was read at all (possibly partly, see `error`).
  std::optional<std::string> body;
  // The body went on past bodyLimit; `body` then holds only the first bodyLimit bytes.
  bool oversized = false;
};

class FeedClient {
 public:
  virtual ~FeedClient() = default;
  // Starts the request and returns at once; `done` runs exactly once, on a later turn of the
  // main loop, at the latest shortly after `request.timeout`.
  virtual void fetch(const FeedRequest& request, std::function<void(FeedAnswer)> done) = 0;
};

}  // namespace kavo
