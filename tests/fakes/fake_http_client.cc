#include "fakes/fake_http_client.h"

#include <utility>

namespace kavo {

void FakeHttpClient::send(const HttpRequest& request, size_t bodyLimit,
                          std::function<void(HttpResult)> done) {
  sent_.push_back(Sent{request, bodyLimit, false});
  callbacks_.push_back(std::move(done));
}

size_t FakeHttpClient::unansweredCount() const {
  size_t count = 0;
  for (const auto& s : sent_) count += s.answered ? 0 : 1;
  return count;
}

bool FakeHttpClient::complete(size_t index, HttpResult result) {
  if (index >= sent_.size() || sent_[index].answered) return false;
  sent_[index].answered = true;
  if (result.body && result.body->size() > sent_[index].bodyLimit) {
    result.body->resize(sent_[index].bodyLimit);
  }
  // The callback leaves the table before it runs, so it may send more requests.
  auto done = std::exchange(callbacks_[index], nullptr);
  if (loop_ != nullptr) {
    loop_->post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  } else {
    done(std::move(result));
  }
  return true;
}

bool FakeHttpClient::completeNext(HttpResult result) {
  for (size_t i = 0; i < sent_.size(); ++i) {
    if (!sent_[i].answered) return complete(i, std::move(result));
  }
  return false;
}

}  // namespace kavo
