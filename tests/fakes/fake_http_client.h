// An HttpClient for tests: it sends nothing, keeps every request it is given, and answers only when
// the test says so. It keeps the real client's rules where a test could tell them apart: a body
// kept in memory is cut at the request's bodyLimit and marked oversized; a body that goes to a
// file lands in a file created afresh (mode 0600, never over an existing one) once a status in
// 200-299 arrived, and nothing is made for any other status; a cancelled request never answers;
// a request is answered at most once. Answers go through the MainLoop given at construction (so
// they arrive on a later turn), or, without one, at once inside the call that gives them. Progress
// is reported at once, as each chunk is given. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/http_client.h"
#include "desktop/main_loop.h"

namespace kavo {

class FakeHttpClient : public HttpClient {
 public:
  struct Sent {
    uint64_t id = 0;
    HttpRequest request;
    // The callbacks as given; `done` is taken when the request is answered. A test may call them
    // itself to act as a misbehaving client would.
    Progress progress;
    Done done;
    bool answered = false;
    bool cancelled = false;
    // What arrived so far through write(): the status (set by the first chunk), the body kept in
    // memory, the bytes kept or written.
    int status = 0;
    std::string body;
    int64_t received = 0;
  };

  explicit FakeHttpClient(MainLoop* loop = nullptr) : loop_(loop) {}

  uint64_t send(const HttpRequest& request, Progress progress, Done done) override;
  void cancel(uint64_t id) override;

  // Every request sent so far, in order, answered or not.
  const std::vector<Sent>& sent() const { return sent_; }
  // The last request sent; there must be one.
  Sent& last() { return sent_.back(); }
  // How many requests still wait for their answer (cancelled ones do not wait).
  size_t unansweredCount() const;
  // Whether the last request still waits for its answer.
  bool running() const;

  // Answers request number `index` (in sending order) with `result`; a body kept in memory is cut
  // to the request's body limit (and marked oversized when it went past it). False when there is
  // no such request, or it was answered or cancelled already.
  bool complete(size_t index, HttpResult result);
  // Answers the oldest request still waiting; false when there is none.
  bool completeNext(HttpResult result);
  // Answers the oldest waiting request as a refused connection would: status 0, no body.
  bool failNext();
  // Answers the oldest waiting request with `status` and the whole `body`.
  bool answerBody(std::string body, int status = 200);

  // One chunk of the last request's body arrives, after a response with status 200 when none came
  // yet: it is kept in memory or appended to the file (made now if it is the first), and progress
  // is reported with `expected` as the announced size. A memory body that goes past its limit
  // ends the request as oversized. False when the last request no longer runs, or its file could
  // not be made (the request is then answered as the real client would).
  bool write(const std::string& bytes, int64_t expected = 0);
  // Ends the last request: with `status` when no chunk came before (nothing: no response), and
  // with `error` as the platform's description of a failure when it is not empty. False when the
  // last request no longer runs.
  bool finish(std::optional<int> status = 200, std::string error = {});

 private:
  bool answer(Sent& sent, HttpResult result);

  MainLoop* loop_;
  std::vector<Sent> sent_;
  uint64_t count_ = 0;
};

}  // namespace kavo
