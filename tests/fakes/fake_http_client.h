// An HttpClient for tests: it sends nothing, keeps every request it is given, and answers only when
// the test says so, with the result the test chooses. Like the real client it keeps at most
// `bodyLimit` bytes of a body and answers on the main loop: through the MainLoop given at
// construction (so the answer arrives on a later turn), or, without one, at once inside
// complete(). Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/http_client.h"
#include "desktop/main_loop.h"

namespace kavo {

class FakeHttpClient : public HttpClient {
 public:
  struct Sent {
    HttpRequest request;
    size_t bodyLimit = 0;
    bool answered = false;
  };

  explicit FakeHttpClient(MainLoop* loop = nullptr) : loop_(loop) {}

  void send(const HttpRequest& request, size_t bodyLimit,
            std::function<void(HttpResult)> done) override;

  // Every request sent so far, in order, answered or not.
  const std::vector<Sent>& sent() const { return sent_; }
  // How many requests still wait for their answer.
  size_t unansweredCount() const;

  // Answers request number `index` (in sending order) with `result`, its body cut to the request's
  // body limit. Gives false when there is no such request or it was answered already.
  bool complete(size_t index, HttpResult result);
  // Answers the oldest unanswered request; false when there is none.
  bool completeNext(HttpResult result);
  // Answers the oldest unanswered request as a transport failure would: status 0, no body.
  bool failNext() { return completeNext(HttpResult{}); }

 private:
  MainLoop* loop_;
  std::vector<Sent> sent_;
  std::vector<std::function<void(HttpResult)>> callbacks_;
};

}  // namespace kavo
