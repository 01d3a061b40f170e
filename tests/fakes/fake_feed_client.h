// A feed client for tests: requests wait in `pending` until the test answers them.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "desktop/feed_client.h"

namespace kavo {

class FakeFeedClient : public FeedClient {
 public:
  struct Pending {
    FeedRequest request;
    std::function<void(FeedAnswer)> done;
  };

  void fetch(const FeedRequest& request, std::function<void(FeedAnswer)> done) override {
    requests.push_back(request);
    pending.push_back(Pending{request, std::move(done)});
  }

  // Answers the oldest pending request; false when none waits.
  bool answer(FeedAnswer answer) {
    if (pending.empty()) return false;
    auto done = std::move(pending.front().done);
    pending.erase(pending.begin());
    done(std::move(answer));
    return true;
  }
  // A 200 response with `body`.
  bool answerBody(std::string body, int status = 200) {
    FeedAnswer a;
    a.httpStatus = status;
    a.body = std::move(body);
    return answer(std::move(a));
  }

  std::vector<FeedRequest> requests;  // every request ever made, in order
  std::vector<Pending> pending;
};

}  // namespace kavo
