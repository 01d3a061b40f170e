/*
 * Pins down the order and timing FakeMainLoop gives to code under test: work is queued when handed
 * in, runs when the test turns the loop, and sees a virtual clock that the test moves. Where order
 * matters, the lambdas append letters to a string, so comparing the string checks the order of
 * execution. One test posts from a second thread and waits in real time for the work to arrive.
 */
#include "fakes/fake_main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace kavo {
namespace {

using std::chrono::milliseconds;

TEST(FakeMainLoopTest, PostedWorkWaitsForATurnAndRunsInOrder) {
  FakeMainLoop loop;
  std::string log;
  loop.post([&] { log += "a"; });
  loop.post([&] {
    log += "b";
    loop.post([&] { log += "d"; });  // posted while running: same time, after what is queued
  });
  loop.post([&] { log += "c"; });
  EXPECT_EQ(log, "");
  EXPECT_EQ(loop.readyCount(), 3u);
  // The count includes work posted during the run: three queued at the start plus the nested one
  // makes 4.
  EXPECT_EQ(loop.runPending(), 4u);
  EXPECT_EQ(log, "abcd");
  EXPECT_TRUE(loop.idle());
  EXPECT_EQ(loop.now(), milliseconds(0));
}

TEST(FakeMainLoopTest, OneTurnLeavesWorkPostedDuringIt) {
  FakeMainLoop loop;
  std::string log;
  loop.post([&] {
    log += "a";
    loop.post([&] { log += "b"; });
  });
  // A turn covers what was ready when it began, so the nested post has to wait for the next one.
  EXPECT_EQ(loop.runOneTurn(), 1u);
  EXPECT_EQ(log, "a");
  EXPECT_EQ(loop.readyCount(), 1u);
  EXPECT_EQ(loop.runOneTurn(), 1u);
  EXPECT_EQ(log, "ab");
}

TEST(FakeMainLoopTest, TimersFireAtTheirVirtualTime) {
  FakeMainLoop loop;
  std::string log;
  loop.after(milliseconds(200), [&] { log += "2"; });
  loop.after(milliseconds(100), [&] {
    log += "1";
    // Set from inside a timer: due 100 ms after this timer's own time, at 200, after "2".
    loop.after(milliseconds(100), [&] { log += "3"; });
    loop.post([&] { log += "p"; });
  });
  loop.after(milliseconds(-5), [&] { log += "0"; });  // a negative delay is no delay
  EXPECT_EQ(loop.runPending(), 1u);
  EXPECT_EQ(log, "0");

  loop.advance(milliseconds(99));
  EXPECT_EQ(log, "0");
  EXPECT_EQ(loop.now(), milliseconds(99));
  loop.advance(milliseconds(1));
  // At 100 the timer adds "1", and what it posts runs within the same advance; "3" is due at 100 +
  // 100 = 200.
  EXPECT_EQ(log, "01p");
  loop.runFor(milliseconds(150));
  EXPECT_EQ(log, "01p23");
  EXPECT_EQ(loop.now(), milliseconds(250));
  EXPECT_TRUE(loop.idle());
}

TEST(FakeMainLoopTest, SameTimeRunsInTheOrderHandedIn) {
  FakeMainLoop loop;
  std::string log;
  loop.after(milliseconds(0), [&] { log += "t"; });
  loop.post([&] { log += "p"; });
  loop.after(milliseconds(10), [&] { log += "x"; });
  loop.advance(milliseconds(10));
  EXPECT_EQ(log, "tpx");
}

TEST(FakeMainLoopTest, UrgentTimerGoesAheadOfOtherReadyWork) {
  FakeMainLoop loop;
  std::string log;
  loop.after(milliseconds(10), [&] { log += "t"; });  // handed in first, ready at the same time
  loop.urgentAfter(milliseconds(10), [&] { log += "U"; });
  loop.post([&] { log += "p"; });
  loop.runUrgent();
  EXPECT_EQ(log, "") << "nothing urgent is due yet";
  loop.advance(milliseconds(10));
  // "p" was ready at 0 and comes first; at 10, "U" overtakes "t".
  EXPECT_EQ(log, "pUt");
}

TEST(FakeMainLoopTest, RunUrgentRunsOnlyTheUrgentWorkThatIsDue) {
  FakeMainLoop loop;
  std::string log;
  loop.post([&] {
    loop.urgentAfter(milliseconds(0), [&] { log += "U"; });
    loop.urgentAfter(milliseconds(5), [&] { log += "W"; });
    loop.post([&] { log += "p"; });
    loop.runUrgent();  // from inside other work, as before a page message
    log += "|";
  });
  loop.runPending();
  // The nested call ran "U" alone: "p" is ordinary work and "W" is not due until 5.
  EXPECT_EQ(log, "U|p");
  loop.advance(milliseconds(5));
  EXPECT_EQ(log, "U|pW");
}

TEST(FakeMainLoopTest, AdvanceToNextTimer) {
  FakeMainLoop loop;
  EXPECT_FALSE(loop.advanceToNextTimer());
  int fired = 0;
  loop.after(std::chrono::hours(24), [&] { ++fired; });
  EXPECT_TRUE(loop.advanceToNextTimer());
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(loop.now(), std::chrono::hours(24));
}

TEST(FakeMainLoopTest, WorkPostedFromAnotherThreadRunsOnTheTestThread) {
  FakeMainLoop loop;
  std::thread::id ranOn;
  std::thread worker([&] { loop.post([&] { ranOn = std::this_thread::get_id(); }); });
  // Waiting does not run the lambda; that happens in runPending(), on this thread.
  EXPECT_TRUE(loop.waitForReady(milliseconds(5000)));
  worker.join();
  loop.runPending();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(loop.waitForReady(milliseconds(1)));
}

TEST(FakeMainLoopTest, RunawayLoopStops) {
  FakeMainLoop loop;
  std::function<void()> again = [&] { loop.post(again); };
  loop.post(again);
  // Each run posts itself again, so the queue never empties; the limit ends the run with one copy
  // still waiting.
  EXPECT_EQ(loop.runPending(), FakeMainLoop::kRunawayLimit);
  EXPECT_EQ(loop.readyCount(), 1u);
}

}  // namespace
}  // namespace kavo
