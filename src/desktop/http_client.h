// An HTTPS client as the core sees it: one request in, one status and body out, later, on the main
// loop. The real client (platform/gtk) is libsoup 3 on the GLib main context; tests use a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavo {

struct HttpRequest {
  std::string method;  // "GET" or "POST", upper case
  std::string url;     // absolute https URL
  // In the order they are sent.
  std::vector<std::pair<std::string, std::string>> headers;
  // Bytes to send; never set for a GET.
  std::optional<std::string> body;
  // The request's I/O time-out: connecting, the TLS handshake, or any single wait for the server
  // longer than this ends the request.
  double timeoutSeconds = 60;
  // Never answered from a local cache; the reply comes from the server.
  bool ignoreLocalCache = true;

  const std::string* header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

struct HttpResult {
  int status = 0;                   // 0 when no HTTP response arrived
  std::optional<std::string> body;  // the delivered body bytes (possibly capped), if any
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Starts the request and returns at once. `done` runs exactly once, on the main loop.
  // `bodyLimit` caps how many body bytes are read; the rest is not read.
  virtual void send(const HttpRequest& request, size_t bodyLimit,
                    std::function<void(HttpResult)> done) = 0;
};

}  // namespace kavo
