#include "shell/quit_sequence.h"

#include <utility>

namespace kavo {

QuitSequence::QuitSequence(std::function<void()> finish) : finish_(std::move(finish)) {}

void QuitSequence::terminate() {
  if (state_ == State::kEnded) return;
  if (delegate_ == nullptr ||
      delegate_->applicationShouldTerminate() == ApplicationDelegate::TerminateReply::kNow) {
    end();
  } else {
    state_ = State::kAwaitingReply;
  }
}

void QuitSequence::reply() {
  if (state_ == State::kAwaitingReply) end();
}

void QuitSequence::end() {
  // The state changes first, so that a terminate() from inside the last steps finds the
  // application ended.
  if (state_ == State::kEnded) return;
  state_ = State::kEnded;
  if (delegate_ != nullptr) delegate_->applicationWillTerminate();
  if (finish_) finish_();
}

}  // namespace kavo
