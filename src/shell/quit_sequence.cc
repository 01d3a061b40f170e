#include "shell/quit_sequence.h"

#include <utility>

namespace kavo {

QuitSequence::QuitSequence(std::function<Reply()> ask, std::function<void()> end)
    : ask_(std::move(ask)), end_(std::move(end)) {}

void QuitSequence::request() {
  if (state_ == State::kEnded) return;
  if (!ask_ || ask_() == Reply::kNow) {
    end();
  } else {
    state_ = State::kAwaitingReply;
  }
}

void QuitSequence::proceed() {
  if (state_ == State::kAwaitingReply) end();
}

void QuitSequence::endNow() {
  if (state_ == State::kRunning && ask_) {
    // A request() from inside the question is the same question again, as during a wait.
    state_ = State::kAwaitingReply;
    ask_();
  }
  end();
}

void QuitSequence::end() {
  // The state changes first, so that a request() from inside the last steps finds the
  // application ended.
  if (state_ == State::kEnded) return;
  state_ = State::kEnded;
  if (end_) end_();
}

}  // namespace kavo
