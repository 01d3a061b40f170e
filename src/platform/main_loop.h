// The main loop as the core sees it: post work for a later turn, run something after a delay, and
// keep the loop turning for a bounded time. The real one is the GLib main context; FakeMainLoop
// (tests) runs posted work and timers on demand with a virtual clock.
#pragma once

#include <chrono>
#include <functional>

namespace kavo {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs `fn` on a later turn of the main loop, never inside this call.
  virtual void post(std::function<void()> fn) = 0;
  // Runs `fn` once, on the main loop, after `delay`.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Keeps the main loop turning for `duration`, handling whatever arrives, then returns.
  virtual void runFor(std::chrono::milliseconds duration) = 0;
};

}  // namespace kavo
