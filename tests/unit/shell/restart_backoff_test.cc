#include "shell/restart_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavo {
namespace {

using std::chrono::milliseconds;

struct Step {
  long long endedAt;  // when the process ends (ms on the test's clock)
  bool restart;       // the decision
  long long delay;    // its delay in ms
};

// Plays endings through the rule; every restart happens when its delay is over.
void play(const std::vector<Step>& steps) {
  RestartBackoff rule;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("ending " + std::to_string(i + 1));
    const auto decision = rule.ended(milliseconds{steps[i].endedAt});
    EXPECT_EQ(decision.restart, steps[i].restart);
    EXPECT_EQ(decision.delay, milliseconds{steps[i].delay});
    if (decision.restart) rule.restarted(milliseconds{steps[i].endedAt} + decision.delay);
  }
}

TEST(RestartBackoff, EndingsLongAfterTheirStartAreRestartedAtOnceForever) {
  play({{60000, true, 0},
        {120000, true, 0},
        {180000, true, 0},
        {240000, true, 0},
        {300000, true, 0},
        {360000, true, 0},
        {420000, true, 0}});
}

// Each quick ending waits twice as long as the one before; the fifth in a row stops the game.
TEST(RestartBackoff, QuickEndingsWaitLongerEachTimeAndTheFifthGivesUp) {
  play({{60000, true, 0},             // a first crash after a minute of play
        {60000 + 150, true, 500},     // again 0.15 s after its restart
        {60650 + 100, true, 1000},    //
        {61750 + 100, true, 2000},    //
        {63850 + 14999, true, 4000},  // just inside the window still counts
        {82849 + 100, false, 0}});    // fifth quick ending in a row
}

TEST(RestartBackoff, APageThatLastsTheWindowStartsTheCountAgain) {
  play({{1000, true, 0},          // the launch is not a restart: at once
        {1000 + 200, true, 500},  //
        {1700 + 15000, true, 0},  // played the whole window: a fresh start
        {16700 + 100, true, 500}});
}

TEST(RestartBackoff, DelayNeverExceedsTheLongest) {
  RestartBackoff rule;
  long long now = 0;
  rule.restarted(milliseconds{now});
  // Without the give-up the delays would keep doubling; they stay within the cap until then.
  for (int i = 0; i < RestartBackoff::kGiveUpAfter - 1; ++i) {
    now += 10;
    const auto decision = rule.ended(milliseconds{now});
    ASSERT_TRUE(decision.restart);
    EXPECT_LE(decision.delay, RestartBackoff::kLongestDelay);
    now += decision.delay.count();
    rule.restarted(milliseconds{now});
  }
  EXPECT_FALSE(rule.ended(milliseconds{now + 10}).restart);
  EXPECT_EQ(rule.quickEndings(), RestartBackoff::kGiveUpAfter);
}

}  // namespace
}  // namespace kavo
