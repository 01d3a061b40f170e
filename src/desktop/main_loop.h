// The main loop as the core sees it: post work for a later turn, run something after a delay, and
// keep the loop turning for a bounded time. The real one is the GLib main context; FakeMainLoop
// (tests) runs posted work and timers on demand with a virtual clock.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

namespace kavo {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `fn` on a later turn of the main loop, never inside this call.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` once, on the main loop, after `delay`.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // The same, but once due it runs ahead of everything else that is waiting then (input, page
  // messages, posted work): for the few deadlines that must hold whatever the page sends, such as
  // the quit's wait. A loop without priorities runs it as after() does.
  virtual void urgentAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    after(delay, std::move(fn));
  }
  // Runs now the urgent work that is due (urgent timers, and on the real loop the quit signals),
  // also from inside a long run of other work. Whoever acts on the page's messages calls it before
  // each one, so that a page flooding the shell cannot hold a quit back behind its queue.
  virtual void runUrgent() {}
  // Keeps the main loop turning for `duration`, handling whatever arrives, then returns.
  virtual void runFor(std::chrono::milliseconds duration) = 0;
};

}  // namespace kavo
