#include "shell/quit_sequence.h"

#include <utility>

namespace kavo {

QuitSequence::QuitSequence(std::function<void()> finish) : finish_(std::move(finish)) {}

void QuitSequence::request() {
  if (state_ == State::kEnded) return;
  if (shell_ == nullptr || shell_->quitRequested() == DesktopEvents::QuitReply::kNow) {
    end();
  } else {
    state_ = State::kAwaitingReply;
  }
}

void QuitSequence::proceed() {
  if (state_ == State::kAwaitingReply) end();
}

void QuitSequence::endNow() {
  if (state_ == State::kRunning && shell_ != nullptr) {
    // A request() from inside the question is the same question again, as during a wait.
    state_ = State::kAwaitingReply;
    shell_->quitRequested();
  }
  end();
}

void QuitSequence::end() {
  // The state changes first, so that a request() from inside the last steps finds the
  // application ended.
  if (state_ == State::kEnded) return;
  state_ = State::kEnded;
  if (shell_ != nullptr) shell_->quitting();
  if (finish_) finish_();
}

}  // namespace kavo
