// How a download is getting on: the bytes that arrived over the last minute, from which the
// progress panel's rate and time left are told, and the decision to give up on a download that
// creeps. A server that keeps a connection alive with a trickle of bytes never trips the client's
// no-data time-out; this catches it. Time is handed in by the caller (a steady clock in the
// program, a virtual one in tests). A plain value; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace kavo {

class DownloadPace {
 public:
  using Clock = std::chrono::steady_clock;

  // The span the rate is taken over, and the least average rate over it that a download may keep
  // once it has run that long.
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr int64_t kMinimumRate = 1024;  // bytes per second
  // The span the overall bound takes its rate over, and the longest a download may be expected
  // to take: past it nobody waits for an update, and a server that trickles just above the
  // minimum rate would otherwise hold a player's download open for days.
  static constexpr std::chrono::seconds kBoundWindow{300};
  static constexpr std::chrono::hours kLongest{6};

  explicit DownloadPace(Clock::time_point start);

  // Notes that `total` bytes have arrived in all by `now` (never less than before).
  void record(Clock::time_point now, int64_t total);

  // True once the download has run for a whole window and the bytes that arrived within the last
  // window average less than kMinimumRate per second.
  bool tooSlow(Clock::time_point now) const;

  // True once the download has run for a whole window and would still take longer than kLongest:
  // the bytes left of `expected`, at the average rate over the last kBoundWindow (or since the
  // start, when that is shorter), or, with no size known (`expected` <= 0), the time it has run.
  bool tooLong(Clock::time_point now, int64_t expected) const;

  // The average rate over the last window (or since the start, when that is shorter), in bytes
  // per second; 0 before a second has passed.
  double rate(Clock::time_point now) const;

  // The panel's line: "1.2 MB of 5.0 MB · 300 KB/s · 14 s left"; without a known `expected`
  // size "1.2 MB · 300 KB/s"; the rate left out until one can be told, the time left when the
  // rate is 0.
  std::string describe(Clock::time_point now, int64_t expected) const;

  // The reason a download given up on shows in the failure alert.
  static std::string tooSlowReason();
  static std::string tooLongReason();

 private:
  // The total at the latest sample taken at or before `when` (the start's 0 when none is).
  int64_t totalAt(Clock::time_point when) const;
  // The average rate over the last `span` (or since the start when shorter); 0 before a second.
  double rateOver(Clock::time_point now, Clock::duration span) const;

  Clock::time_point start_;
  int64_t total_ = 0;
  // (time, total) samples, oldest first; one sample older than the longer window (kBoundWindow) is
  // kept as its base.
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

}  // namespace kavo
