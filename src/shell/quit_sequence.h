// The application's way out. Every way of quitting (the menu's Quit, the window's close button,
// the game's "quit", the updater, SIGTERM, SIGINT and SIGHUP) calls request(), which asks the shell
// first:
//   - an answer of "now" ends the application at once;
//   - an answer of "later" waits until proceed() is called, then ends it the same way. A
//     request() during that wait is the same question again, which the shell answers with "now".
// Ending runs once: the shell's quitting(), then `finish`, the desktop's own last step (it writes
// what it keeps and ends its main loop). Without a shell the application ends at once. Every
// desktop, the GTK one and the tests' fake, runs this same sequence.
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

  // Whom the sequence asks; set once, before the first request().
  void setShell(DesktopEvents& shell) { shell_ = &shell; }

  // Asks to quit; does nothing once the application has ended.
  void request();
  // Goes on with a quit that the shell answered "later"; nothing at any other time.
  void proceed();
  // Ends now, whatever the shell answers: for a desktop whose loop can no longer turn (its
  // display connection is gone), so that no wait could ever end. The shell is still asked
  // first, unless it was already, so that it knows the quit has begun and does not wait for the
  // game in its last steps; then the application ends as always.
  void endNow();

  bool awaitingReply() const { return state_ == State::kAwaitingReply; }
  bool ended() const { return state_ == State::kEnded; }

 private:
  enum class State { kRunning, kAwaitingReply, kEnded };

  void end();

  std::function<void()> finish_;
  DesktopEvents* shell_ = nullptr;
  State state_ = State::kRunning;
};

}  // namespace kavo
