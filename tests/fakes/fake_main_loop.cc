#include "fakes/fake_main_loop.h"

#include <algorithm>
#include <limits>

namespace kavo {

void FakeMainLoop::post(std::function<void()> fn) {
  if (!fn) return;
  std::lock_guard lock(mutex_);
  tasks_.emplace(Key{now_, nextSeq_++}, Task{std::move(fn), false});
  readyChanged_.notify_all();
}

void FakeMainLoop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  addTimer(delay, std::move(fn), false);
}

void FakeMainLoop::urgentAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  addTimer(delay, std::move(fn), true);
}

void FakeMainLoop::addTimer(std::chrono::milliseconds delay, std::function<void()> fn,
                            bool urgent) {
  if (!fn) return;
  const int64_t ms = std::max<int64_t>(0, delay.count());
  std::lock_guard lock(mutex_);
  const int64_t readyAt = ms > std::numeric_limits<int64_t>::max() - now_
                              ? std::numeric_limits<int64_t>::max()
                              : now_ + ms;
  tasks_.emplace(Key{readyAt, nextSeq_++}, Task{std::move(fn), urgent});
  readyChanged_.notify_all();
}

bool FakeMainLoop::takeReady(uint64_t seqLimit, std::function<void()>* fn, bool urgentOnly) {
  std::lock_guard lock(mutex_);
  // Only the earliest entries can be ready; within them the one handed in first comes first, but
  // when a turn is limited, a later-handed entry may sit before an earlier one of a later time.
  auto chosen = tasks_.end();
  for (auto it = tasks_.begin(); it != tasks_.end() && it->first.first <= now_; ++it) {
    if (it->first.second >= seqLimit) continue;
    if (chosen == tasks_.end() && !urgentOnly) chosen = it;
    if (it->second.urgent) {
      chosen = it;
      break;
    }
  }
  if (chosen == tasks_.end()) return false;
  *fn = std::move(chosen->second.fn);
  tasks_.erase(chosen);
  return true;
}

size_t FakeMainLoop::runPending() {
  size_t count = 0;
  std::function<void()> fn;
  while (count < kRunawayLimit && takeReady(std::numeric_limits<uint64_t>::max(), &fn)) {
    ++count;
    // The task is out of the queue before it runs, so it may turn the loop itself.
    std::exchange(fn, nullptr)();
  }
  return count;
}

void FakeMainLoop::runUrgent() {
  std::function<void()> fn;
  size_t count = 0;
  while (count++ < kRunawayLimit &&
         takeReady(std::numeric_limits<uint64_t>::max(), &fn, /*urgentOnly=*/true)) {
    std::exchange(fn, nullptr)();
  }
}

size_t FakeMainLoop::runOneTurn() {
  uint64_t limit = 0;
  {
    std::lock_guard lock(mutex_);
    limit = nextSeq_;
  }
  size_t count = 0;
  std::function<void()> fn;
  while (takeReady(limit, &fn)) {
    ++count;
    std::exchange(fn, nullptr)();
  }
  return count;
}

void FakeMainLoop::advance(std::chrono::milliseconds duration) {
  int64_t target = 0;
  {
    std::lock_guard lock(mutex_);
    const int64_t ms = std::max<int64_t>(0, duration.count());
    target = ms > std::numeric_limits<int64_t>::max() - now_ ? std::numeric_limits<int64_t>::max()
                                                             : now_ + ms;
  }
  if (runPending() >= kRunawayLimit) return;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty() || tasks_.begin()->first.first > target) {
        now_ = target;
        break;
      }
      now_ = std::max(now_, tasks_.begin()->first.first);
    }
    // A loop that never goes idle would keep the clock from ever reaching the target; stop there
    // and let the test see the runaway through readyCount().
    if (runPending() >= kRunawayLimit) return;
  }
}

bool FakeMainLoop::advanceToNextTimer() {
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    now_ = std::max(now_, tasks_.begin()->first.first);
  }
  runPending();
  return true;
}

bool FakeMainLoop::waitForReady(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return readyChanged_.wait_for(
      lock, timeout, [this] { return !tasks_.empty() && tasks_.begin()->first.first <= now_; });
}

std::chrono::milliseconds FakeMainLoop::now() const {
  std::lock_guard lock(mutex_);
  return std::chrono::milliseconds(now_);
}

size_t FakeMainLoop::readyCount() const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (auto it = tasks_.begin(); it != tasks_.end() && it->first.first <= now_; ++it) ++count;
  return count;
}

size_t FakeMainLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace kavo
