// The application's way out, as the shell runs it. Every way of quitting (the menu's Quit, the
// window's close button, the game's "quit", the updater, SIGTERM, SIGINT and SIGHUP) calls
// request(), which asks `ask` first:
//   - an answer of "now" ends the application at once;
//   - an answer of "later" waits until proceed() is called, then ends it the same way. A
//     request() during that wait is the same question again, which is answered with "now".
// Ending runs once: `end`, the shell's last steps (the game's last save on disk, the desktop told
// to end its loop).
//
// Thread rules: main thread only.
#pragma once

#include <functional>

namespace kavo {

class QuitSequence {
 public:
  enum class Reply { kNow, kLater };

  QuitSequence(std::function<Reply()> ask, std::function<void()> end);
  QuitSequence(const QuitSequence&) = delete;
  QuitSequence& operator=(const QuitSequence&) = delete;

  // Asks to quit; does nothing once the application has ended.
  void request();
  // Goes on with a quit that was answered "later"; nothing at any other time.
  void proceed();
  // Ends now, whatever the answer: for a desktop whose loop can no longer turn (its display
  // connection is gone), so that no wait could ever end. The question is still asked first,
  // unless it was already, so that the quit has begun and its last steps do not wait for the
  // game; then the application ends as always.
  void endNow();

  bool awaitingReply() const { return state_ == State::kAwaitingReply; }
  bool ended() const { return state_ == State::kEnded; }

 private:
  enum class State { kRunning, kAwaitingReply, kEnded };

  void end();

  std::function<Reply()> ask_;
  std::function<void()> end_;
  State state_ = State::kRunning;
};

}  // namespace kavo
