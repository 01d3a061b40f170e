// When to bring the game back after its web content process ended. A process that ends once in
// a long while (a crash, the out-of-memory killer) is replaced at once, as before. One that ends
// again soon after it was replaced is replaced after a growing delay, 0.5 s, 1 s, 2 s and so on
// up to 10 s, so that a page that crashes its process as it loads cannot keep the machine busy
// starting processes; and after five such quick endings in a row the game is not started again,
// and the player is told instead.
//
// Why no restart is ever made at once after a quick ending: since WebKitGTK 2.46 the UI process
// learns each new auxiliary process's real id from a socket of its own, which the new process
// writes to at the start of its main function (with the sandbox on, only after bubblewrap has
// built the sandbox around it); when that process dies before writing, the UI process ends the
// whole program through g_error ("readPIDFromPeer: Unexpected short read from PID socket",
// SIGTRAP), in 2.50 with no way for the application to catch it. The unsafe moment is thus the
// first part of every launch (about 0.15 s, longer in the sandbox), and only something outside
// the page can end a process that early: a page runs only once its process has written its id.
// The shell cannot shorten that window, so it opens it as rarely as it can: one launch at once
// after a rare ending, and then fewer and fewer launches, never back to back.
//
// Times are what the caller's clock says, so the rule runs on a fake clock in tests.
#pragma once

#include <chrono>
#include <optional>

namespace kavo {

class RestartBackoff {
 public:
  // An ending this soon after the restart before it counts as quick.
  static constexpr std::chrono::milliseconds kQuickWindow{15000};
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  static constexpr std::chrono::milliseconds kLongestDelay{10000};
  // Quick endings in a row after which the game is not started again.
  static constexpr int kGiveUpAfter = 5;

  // What to do about an ending.
  struct Decision {
    bool restart = true;
    std::chrono::milliseconds delay{0};  // how long to wait before the restart
  };

  // The web process ended at `now`.
  Decision ended(std::chrono::milliseconds now);
  // The game was started again at `now` after an ending (a new process is being launched). The
  // launch itself is not one: the first ending of a run is always restarted at once.
  void restarted(std::chrono::milliseconds now) { lastRestart_ = now; }
  // Quick endings in a row so far.
  int quickEndings() const { return quickEndings_; }

 private:
  std::optional<std::chrono::milliseconds> lastRestart_;
  int quickEndings_ = 0;
};

}  // namespace kavo
