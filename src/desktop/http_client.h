// The program's one HTTP client as the core sees it: the store relay's requests, the updater's
// feed check and the update image download all go through it. A request goes in (method, URL,
// headers, body, time-outs, where the body goes); progress reports and one result come out later,
// on the main loop. The real client (gtk/soup_http_client.h) is libsoup 3 for http and https and
// GIO for file: URLs; tests use FakeHttpClient.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavo {

// How long a request may take.
struct HttpTimeouts {
  // The longest single wait: connecting, the TLS handshake, or any wait for the next data. Counted
  // in whole seconds, rounded up, at least one.
  std::chrono::milliseconds idle{std::chrono::seconds(60)};
  // The whole request, from send() to its last byte; zero for no such limit.
  std::chrono::milliseconds whole{0};
};

// Which server a request is for. It picks the session the request goes on, and with it rules that
// hold for every request to that server.
enum class HttpService {
  // The maker's store: compressed replies are decoded (so Accept-Encoding is sent) and up to six
  // connections per host run at once.
  kStore,
  // The update server: the bytes read are the bytes served (no content decoder, no
  // Accept-Encoding), as the published size and digest of an image are those of the served bytes.
  kUpdates,
};

struct HttpRequest {
  std::string method = "GET";  // upper case
  std::string url;             // absolute http(s) URL, or a file: URL
  // Sent exactly as given, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bytes to send; never sent with a GET or HEAD.
  std::optional<std::string> body;
  HttpTimeouts timeouts;
  HttpService service = HttpService::kStore;
  // Never answered from a local cache; the reply comes from the server.
  bool ignoreLocalCache = true;

  // Where the body goes. With `saveTo` empty it is kept in memory, at most `bodyLimit` bytes of it.
  // Otherwise it is written to the file `saveTo`, created afresh (mode 0600, never overwriting an
  // existing file) once a response with a status in 200-299 arrived; any other status ends the
  // request before the file is made. A file that was made stays where it is in every outcome.
  size_t bodyLimit = 0;
  std::string saveTo;

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

// Why a request ended early; kNone when it ran to its end.
enum class HttpFailure {
  kNone,
  kUnusableUrl,  // not sent: not an http, https or file URL the client can use
  kNoResponse,   // no response: a refused connection, a TLS failure, an I/O time-out, no file
  kInterrupted,  // the body stopped before its end (a read error, an I/O time-out)
  kTimedOut,     // the whole request ran out of time (HttpTimeouts::whole)
  kNotSaved,     // the body could not be written to its file
};

struct HttpResult {
  int status = 0;                     // 0 when no HTTP response arrived (always for a file: URL)
  std::optional<std::string> body{};  // memory output: the bytes read, once the body could be read
  // Memory output: the body went on past bodyLimit; `body` then holds its first bodyLimit bytes.
  bool oversized = false;
  HttpFailure failure = HttpFailure::kNone;
  // The platform's description of the failure, when it gave one; empty otherwise.
  std::string error{};
  int64_t received = 0;  // body bytes kept or written
};

class HttpClient {
 public:
  // After each chunk of the body: the bytes kept or written so far, and the size the server
  // announced (0 when it announced none).
  using Progress = std::function<void(int64_t received, int64_t expected)>;
  using Done = std::function<void(HttpResult)>;

  virtual ~HttpClient() = default;
  // Starts the request and returns its number at once. `progress` (may be empty) and `done` run
  // on the main loop, never inside this call; `done` runs exactly once, unless the request is
  // cancelled first.
  virtual uint64_t send(const HttpRequest& request, Progress progress, Done done) = 0;
  // Stops request `id` at once: no more progress, `done` is never called, its file is closed.
  // Nothing when it already ended.
  virtual void cancel(uint64_t id) = 0;
};

}  // namespace kavo
