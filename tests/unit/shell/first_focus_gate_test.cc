/*
 * Drives a FirstFocusGate on a fake main loop, so the grace time passes only when a test advances
 * the clock. The tests send notices while `active` plays the window's focus, then read from
 * shell.calls what came out and in which order. Nothing comes out until observe() has been called
 * and either visibilityChanged() finds the window active or kGrace runs out.
 */
#include "shell/first_focus_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_main_loop.h"

namespace kavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class FirstFocusGateTest : public ::testing::Test {
 protected:
  FakeMainLoop loop;
  // What the gate passed on, in order.
  struct {
    std::vector<std::string> calls;
  } shell;
  bool active = false;
  // Declared last, so it is destroyed before the loop it refers to and the members its callbacks
  // use.
  std::unique_ptr<FirstFocusGate> gate = std::make_unique<FirstFocusGate>(
      loop, [this] { return active; },
      FirstFocusGate::Listener{[this] { shell.calls.push_back("focusLost"); },
                               [this] { shell.calls.push_back("visibility"); }});
};

TEST_F(FirstFocusGateTest, NothingIsPassedOnBeforeObserving) {
  active = true;
  gate->visibilityChanged();
  gate->focusLost();
  // Twice the grace time, to show that the wait does not start at construction.
  loop.advance(FirstFocusGate::kGrace * 2);
  EXPECT_THAT(shell.calls, IsEmpty());
}

TEST_F(FirstFocusGateTest, NoticesBeforeTheFirstFocusAreHeldBack) {
  gate->observe();
  gate->visibilityChanged();  // mapped, exposed, configured: no focus yet
  gate->focusLost();
  gate->visibilityChanged();
  EXPECT_THAT(shell.calls, IsEmpty());
  EXPECT_FALSE(gate->settled());

  active = true;  // the window manager hands the window the focus
  gate->visibilityChanged();
  EXPECT_TRUE(gate->settled());
  gate->focusLost();
  active = false;
  // Once settled, losing the focus no longer holds a notice back.
  gate->visibilityChanged();
  EXPECT_THAT(shell.calls, ElementsAre("visibility", "focusLost", "visibility"));

  loop.advance(FirstFocusGate::kGrace);
  EXPECT_EQ(shell.calls.size(), 3u) << "the grace time ending changes nothing once settled";
}

TEST_F(FirstFocusGateTest, WindowNeverFocusedIsReportedOnceTheGraceTimeHasPassed) {
  gate->observe();
  loop.advance(FirstFocusGate::kGrace - 1ms);
  EXPECT_THAT(shell.calls, IsEmpty());
  loop.advance(1ms);
  EXPECT_THAT(shell.calls, ElementsAre("visibility"));
  gate->visibilityChanged();  // unfocused, but settled now
  EXPECT_THAT(shell.calls, ElementsAre("visibility", "visibility"));
}

TEST_F(FirstFocusGateTest, GateGoneBeforeItsGraceTimeEnds) {
  gate->observe();
  // Whatever observe() left on the loop must not reach the listener afterwards.
  gate.reset();
  loop.advance(FirstFocusGate::kGrace);
  EXPECT_THAT(shell.calls, IsEmpty());
}

}  // namespace
}  // namespace kavo
