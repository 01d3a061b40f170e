// The application's way out. Every way of quitting (the menu's Quit, the window's close button,
// the game's "quit", the updater, SIGTERM and SIGINT) calls terminate(), which asks the
// application delegate first:
//   - an answer of "now" ends the application at once;
//   - an answer of "later" waits until reply() is called, then ends it the same way. A
//     terminate() during that wait is the same question again, which the delegate answers with
//     "now".
// Ending runs once: the delegate's applicationWillTerminate, then `finish`, the desktop's own last
// step (it writes what it keeps and ends its main loop). Without a delegate the application ends
// at once. Every desktop, the GTK one and the tests' fake, runs this same sequence.
//
// Thread rules: main thread only.
#pragma once

#include <functional>

#include "desktop/desktop.h"

namespace kavo {

class QuitSequence {
 public:
  explicit QuitSequence(std::function<void()> finish);
  QuitSequence(const QuitSequence&) = delete;
  QuitSequence& operator=(const QuitSequence&) = delete;

  // Whom the sequence asks; set once, before the first terminate().
  void setDelegate(ApplicationDelegate& delegate) { delegate_ = &delegate; }

  // Asks to quit; does nothing once the application has ended.
  void terminate();
  // Goes on with a quit that the delegate answered "later"; nothing at any other time.
  void reply();

  bool awaitingReply() const { return state_ == State::kAwaitingReply; }
  bool ended() const { return state_ == State::kEnded; }

 private:
  enum class State { kRunning, kAwaitingReply, kEnded };

  void end();

  std::function<void()> finish_;
  ApplicationDelegate* delegate_ = nullptr;
  State state_ = State::kRunning;
};

}  // namespace kavo
