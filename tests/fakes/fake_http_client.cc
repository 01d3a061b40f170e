/*
 * Records each request in order and lets the caller answer it by hand, with no network involved. A
 * request can get a whole result at once, chosen by index or as the oldest one waiting, or be fed
 * chunk by chunk through write() and closed with finish(), which act only on the newest request.
 * Both routes end in answer(), which settles the request, applies the body rules and runs the
 * callback through the loop or directly. Entries stay in the list after they are answered or
 * cancelled, so indexes keep their meaning.
 */
#include "fakes/fake_http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kavo {

uint64_t FakeHttpClient::send(const HttpRequest& request, Progress progress, Done done) {
  Sent s;
  // Ids start at 1 and follow the list, so the request at index 0 has id 1.
  s.id = ++count_;
  s.request = request;
  s.progress = std::move(progress);
  s.done = std::move(done);
  sent_.push_back(std::move(s));
  return count_;
}

void FakeHttpClient::cancel(uint64_t id) {
  for (Sent& s : sent_) {
    // An unknown id, or a request that was already answered, is left as it is.
    if (s.id == id && !s.answered) s.cancelled = true;
  }
}

size_t FakeHttpClient::unansweredCount() const {
  size_t count = 0;
  for (const Sent& s : sent_) count += s.answered || s.cancelled ? 0 : 1;
  return count;
}

bool FakeHttpClient::running() const {
  return !sent_.empty() && !sent_.back().answered && !sent_.back().cancelled;
}

bool FakeHttpClient::answer(Sent& sent, HttpResult result) {
  if (sent.answered || sent.cancelled) return false;
  // Set before the callback runs, so a callback that tries to answer or cancel this request again
  // changes nothing.
  sent.answered = true;
  if (!sent.request.saveTo.empty()) {
    result.body.reset();  // a body that goes to a file is never kept
  } else if (result.body) {
    // With a limit of 4, "abcdef" becomes "abcd" and is marked oversized, while "abcd" passes
    // unmarked.
    if (result.body->size() > sent.request.bodyLimit) {
      result.body->resize(sent.request.bodyLimit);
      result.oversized = true;
    }
    // For a body in memory this replaces whatever count the caller had put in the result.
    result.received = static_cast<int64_t>(result.body->size());
  }
  // The callback leaves the table before it runs, so it may send more requests.
  Done done = std::exchange(sent.done, nullptr);
  if (loop_ != nullptr) {
    loop_->post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  } else {
    done(std::move(result));
  }
  return true;
}

bool FakeHttpClient::complete(size_t index, HttpResult result) {
  if (index >= sent_.size()) return false;
  return answer(sent_[index], std::move(result));
}

bool FakeHttpClient::completeNext(HttpResult result) {
  for (Sent& s : sent_) {
    if (!s.answered && !s.cancelled) return answer(s, std::move(result));
  }
  return false;
}

bool FakeHttpClient::failNext() {
  HttpResult refused;
  refused.failure = HttpFailure::kNoResponse;
  return completeNext(std::move(refused));
}

bool FakeHttpClient::answerBody(std::string body, int status) {
  HttpResult result;
  result.status = status;
  result.body = std::move(body);
  return completeNext(std::move(result));
}

bool FakeHttpClient::write(const std::string& bytes, int64_t expected) {
  if (!running()) return false;
  Sent& s = sent_.back();
  const std::string& file = s.request.saveTo;
  // Status 0 means no chunk has come yet, so the file is created only once, and O_EXCL makes a
  // path that already exists fail as not saved.
  if (s.status == 0) {
    s.status = 200;
    if (!file.empty()) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        HttpResult result;
        result.status = s.status;
        result.failure = HttpFailure::kNotSaved;
        result.error = std::string("The download couldn't be saved: ") + std::strerror(errno);
        answer(s, std::move(result));
        return false;
      }
      ::close(fd);
    }
  }
  if (file.empty()) {
    s.body += bytes;
    if (s.body.size() > s.request.bodyLimit) {
      s.body.resize(s.request.bodyLimit);
      s.received = static_cast<int64_t>(s.body.size());
      if (s.progress) s.progress(s.received, expected);
      HttpResult result;
      result.status = s.status;
      result.body = s.body;
      if (running()) answer(s, std::move(result));  // marked oversized there
      return true;
    }
    s.received = static_cast<int64_t>(s.body.size());
  } else {
    // Opened without O_CREAT, so a file removed between two chunks ends the request instead of
    // being started again with its beginning missing.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0) ::close(fd);
    if (!written) {
      HttpResult result;
      result.status = s.status;
      result.failure = HttpFailure::kNotSaved;
      result.error = "The download couldn't be saved: the file went away";
      answer(s, std::move(result));
      return false;
    }
    s.received += static_cast<int64_t>(bytes.size());
  }
  if (s.progress) s.progress(s.received, expected);
  return true;
}

bool FakeHttpClient::finish(std::optional<int> status, std::string error) {
  if (!running()) return false;
  Sent& s = sent_.back();
  HttpResult result;
  // Once a chunk came, the response's status stays whatever follows.
  result.status = s.status != 0 ? s.status : status.value_or(0);
  const bool gotBody = s.status != 0;
  if (!error.empty()) {
    // An error after a chunk, or with a status such as 404, counts as interrupted; with no status
    // at all it means no response.
    result.failure = result.status != 0 ? HttpFailure::kInterrupted : HttpFailure::kNoResponse;
    result.error = std::move(error);
  }
  if (s.request.saveTo.empty()) {
    // A response without chunks gives an empty body rather than none.
    if (result.status != 0) result.body = s.body;
  } else if (!gotBody && result.failure == HttpFailure::kNone && result.status >= 200 &&
             result.status <= 299) {
    // An empty body still makes its file, as the real client does.
    const int fd = ::open(s.request.saveTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      result.failure = HttpFailure::kNotSaved;
      result.error = std::string("The download couldn't be saved: ") + std::strerror(errno);
    } else {
      ::close(fd);
    }
  }
  // This count matters for downloads to a file, since answer() recounts a body held in memory.
  result.received = s.received;
  return answer(s, std::move(result));
}

}  // namespace kavo
