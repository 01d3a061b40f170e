#include "updater/download_pace.h"

#include <gtest/gtest.h>

#include <functional>

namespace kavo {
namespace {

using std::chrono::seconds;
using Clock = DownloadPace::Clock;

const Clock::time_point kStart{seconds(1000)};

// Feeds a pace second by second from the start: `bytesAt(t)` is the total at second t (from 1 on).
// Gives the first second at which it is too slow, or 0 when it never is within `length` seconds.
int firstTooSlow(const std::function<int64_t(int)>& bytesAt, int length) {
  DownloadPace pace(kStart);
  for (int t = 1; t <= length; ++t) {
    pace.record(kStart + seconds(t), bytesAt(t));
    if (pace.tooSlow(kStart + seconds(t))) return t;
  }
  return 0;
}

TEST(DownloadPaceTest, GivesUpOnlyOnAWholeWindowBelowTheMinimumRate) {
  const struct {
    const char* what;
    std::function<int64_t(int)> bytesAt;
    int expected;  // first second found too slow; 0: never in 300 s
  } cases[] = {
      {"one byte a second", [](int t) { return t; }, 60},
      {"nothing at all", [](int) { return 0; }, 60},
      {"just the minimum", [](int t) { return int64_t{1024} * t; }, 0},
      {"a little under it", [](int t) { return int64_t{1000} * t; }, 60},
      {"a fast start, then a trickle", [](int t) { return t <= 10 ? 100000 * t : 1000000 + t; },
       70},
      {"64 KiB every 50 s keeps it alive", [](int t) { return int64_t{64 * 1024} * (t / 50); }, 0},
      {"64 KiB at once, then every 70 s", [](int t) { return int64_t{64 * 1024} * (1 + t / 70); },
       61},
      {"a burst every 30 s averaging 2 KB/s", [](int t) { return int64_t{61440} * (t / 30); }, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstTooSlow(c.bytesAt, 300), c.expected) << c.what;
  }
}

TEST(DownloadPaceTest, AStallAfterAFastStartIsSeenOnlyFromTheClockWithoutNewBytes) {
  DownloadPace pace(kStart);
  pace.record(kStart + seconds(5), 5'000'000);
  EXPECT_FALSE(pace.tooSlow(kStart + seconds(64)));
  EXPECT_TRUE(pace.tooSlow(kStart + seconds(66)));  // nothing arrived since second 5
}

TEST(DownloadPaceTest, ThePanelLineTellsBytesRateAndTimeLeft) {
  DownloadPace pace(kStart);
  EXPECT_EQ(pace.describe(kStart, 5'000'000), "0 bytes of 5.0 MB");
  pace.record(kStart + seconds(10), 1'500'000);
  EXPECT_EQ(pace.describe(kStart + seconds(10), 5'000'000),
            "1.5 MB of 5.0 MB \u00b7 150 KB/s \u00b7 24 s left");
  EXPECT_EQ(pace.describe(kStart + seconds(10), 0), "1.5 MB \u00b7 150 KB/s");
  EXPECT_EQ(pace.describe(kStart + seconds(10), 2'000'000'000),
            "1.5 MB of 2.00 GB \u00b7 150 KB/s \u00b7 3 h 43 min left");
  // The rate is taken over the last minute only.
  pace.record(kStart + seconds(100), 1'560'000);
  EXPECT_EQ(pace.describe(kStart + seconds(100), 0), "1.6 MB \u00b7 1 KB/s");
}

// The overall bound: the time left at the rate of the last minutes, against six hours.
TEST(DownloadPaceTest, GivesUpWhenTheTimeLeftAtTheRecentRateExceedsSixHours) {
  const struct {
    const char* what;
    int64_t expected;                     // the size; 0: unknown
    std::function<int64_t(int)> bytesAt;  // total at second t
    int length;                           // seconds fed
    int firstTooLong;                     // 0: never
  } cases[] = {
      {"1 GB at 1.1 KB/s (11 days)", 1'000'000'000, [](int t) { return int64_t{1100} * t; }, 120,
       60},
      {"100 MB at 10 KB/s (under 3 hours)", 100'000'000, [](int t) { return int64_t{10000} * t; },
       600, 0},
      {"100 MB at 4 KB/s (7 hours)", 100'000'000, [](int t) { return int64_t{4000} * t; }, 600, 60},
      {"no size, within six hours", 0, [](int t) { return int64_t{2000} * t; }, 3600, 0},
  };
  for (const auto& c : cases) {
    DownloadPace pace(kStart);
    int found = 0;
    for (int t = 1; t <= c.length && found == 0; ++t) {
      pace.record(kStart + seconds(t), c.bytesAt(t));
      if (pace.tooLong(kStart + seconds(t), c.expected)) found = t;
    }
    EXPECT_EQ(found, c.firstTooLong) << c.what;
  }
  // A fast start counts while it is within the last five minutes, and is forgotten after.
  DownloadPace pace(kStart);
  for (int t = 1; t <= 1200; ++t) {
    if (t == 400) {
      EXPECT_FALSE(pace.tooLong(kStart + seconds(t - 1), 1'000'000'000));
    }
    pace.record(kStart + seconds(t),
                t <= 300 ? int64_t{1'000'000} * t : 300'000'000 + (t - 300) * int64_t{2000});
  }
  EXPECT_TRUE(pace.tooLong(kStart + seconds(1200), 1'000'000'000));
  // Without a size, only the time run counts.
  DownloadPace unsized(kStart);
  unsized.record(kStart + std::chrono::hours(6), 1);
  EXPECT_FALSE(unsized.tooLong(kStart + std::chrono::hours(6), 0));
  EXPECT_TRUE(unsized.tooLong(kStart + std::chrono::hours(6) + seconds(1), 0));
}

}  // namespace
}  // namespace kavo
