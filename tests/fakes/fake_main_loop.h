// A main loop for tests: work posted to it and timers set on it wait in one queue until the test
// turns the loop by hand, and time is a virtual clock that moves only when the test says so. This
// makes every "later, on the main loop" of the code under test visible and deterministic: a test
// can check that nothing happened yet, then run what is pending, then move the clock to the next
// timer.
//
// Order. Every task becomes ready at a virtual time: a posted task at the time it was posted, a
// timer at its due time. Ready tasks run in the order of that time, and tasks ready at the same
// time in the order they were handed in, whether posted or set as timers; except that a ready
// urgent timer (urgentAfter) runs before every other ready task, as a higher priority would.
//
// Threads. post() and after() may be called from any thread (a worker finishing its job posts its
// result back, as it would to the real loop). Everything else, and the tasks themselves, runs on
// the thread that turns the loop, the test's thread. No lock is held while a task runs, so a task
// may post more work, set timers, or turn the loop itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/main_loop.h"

namespace kavo {

class FakeMainLoop : public MainLoop {
 public:
  // How many tasks runPending() runs at most in one call before it gives up on a loop that never
  // goes idle (a task that keeps posting itself). Far above anything a test needs.
  static constexpr size_t kRunawayLimit = 1'000'000;

  FakeMainLoop() = default;
  FakeMainLoop(const FakeMainLoop&) = delete;
  FakeMainLoop& operator=(const FakeMainLoop&) = delete;

  // MainLoop. post() queues `fn` to run at the current virtual time; after() at now + `delay` (a
  // negative delay counts as 0). runFor() is advance().
  void post(std::function<void()> fn) override;
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void urgentAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void runFor(std::chrono::milliseconds duration) override { advance(duration); }
  // Runs the urgent timers that are ready at the current virtual time, and nothing else.
  void runUrgent() override;

  // Runs every task that is ready at the current virtual time, including those that the tasks it
  // runs post for the same time, until none is left (or kRunawayLimit tasks have run). The clock
  // does not move. Gives the number of tasks run.
  size_t runPending();

  // Runs only the tasks that were ready when it was called: one turn of the loop. Work they post
  // waits for the next turn. Gives the number of tasks run.
  size_t runOneTurn();

  // Moves the virtual clock forward by `duration`, stopping at each task's ready time on the way to
  // run everything ready then, as a real loop would over that much time. Work that is pending at
  // the start runs first. Ends with the clock exactly `duration` later, unless a runaway loop
  // (kRunawayLimit tasks at one time) stops it early.
  void advance(std::chrono::milliseconds duration);

  // Moves the clock to the next timer's due time and runs what is ready then. Gives false, and
  // changes nothing, when no task is waiting at all.
  bool advanceToNextTimer();

  // Waits in real time, up to `timeout`, until some task is ready at the current virtual time;
  // for tests whose work posts back from another thread. Gives whether one is ready.
  bool waitForReady(std::chrono::milliseconds timeout);

  // Virtual time since the loop was made.
  std::chrono::milliseconds now() const;
  // Tasks ready at the current virtual time.
  size_t readyCount() const;
  // All tasks waiting, ready or not.
  size_t pendingCount() const;
  // True when no task waits at all.
  bool idle() const { return pendingCount() == 0; }

 private:
  // Ordered by (ready time in milliseconds, order handed in).
  using Key = std::pair<int64_t, uint64_t>;

  struct Task {
    std::function<void()> fn;
    bool urgent = false;
  };

  void addTimer(std::chrono::milliseconds delay, std::function<void()> fn, bool urgent);
  // Takes the next task to run among those ready at `now_` and handed in before `seqLimit`: the
  // first urgent one, else (unless `urgentOnly`) the first one.
  bool takeReady(uint64_t seqLimit, std::function<void()>* fn, bool urgentOnly = false);

  mutable std::mutex mutex_;
  std::condition_variable readyChanged_;
  std::map<Key, Task> tasks_;
  int64_t now_ = 0;
  uint64_t nextSeq_ = 0;
};

}  // namespace kavo
