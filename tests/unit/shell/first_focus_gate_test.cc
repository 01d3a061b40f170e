#include "shell/first_focus_gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "fakes/fake_main_loop.h"
#include "fakes/recording_shell.h"

namespace kavo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class FirstFocusGateTest : public ::testing::Test {
 protected:
  FirstFocusGateTest() { gate->setDelegate(delegate); }
  FakeMainLoop loop;
  RecordingShell delegate;
  bool active = false;
  std::unique_ptr<FirstFocusGate> gate =
      std::make_unique<FirstFocusGate>(loop, [this] { return active; });
};

TEST_F(FirstFocusGateTest, NothingIsPassedOnBeforeObserving) {
  active = true;
  gate->visibilityChanged();
  gate->willResignActive();
  loop.advance(FirstFocusGate::kGrace * 2);
  EXPECT_THAT(delegate.calls, IsEmpty());
}

TEST_F(FirstFocusGateTest, NoticesBeforeTheFirstFocusAreHeldBack) {
  gate->observe();
  gate->visibilityChanged();  // mapped, exposed, configured: no focus yet
  gate->willResignActive();
  gate->visibilityChanged();
  EXPECT_THAT(delegate.calls, IsEmpty());
  EXPECT_FALSE(gate->settled());

  active = true;  // the window manager hands the window the focus
  gate->visibilityChanged();
  EXPECT_TRUE(gate->settled());
  gate->willResignActive();
  active = false;
  gate->visibilityChanged();
  EXPECT_THAT(delegate.calls, ElementsAre("visibility", "willResignActive", "visibility"));

  loop.advance(FirstFocusGate::kGrace);
  EXPECT_EQ(delegate.calls.size(), 3u) << "the grace time ending changes nothing once settled";
}

TEST_F(FirstFocusGateTest, WindowNeverFocusedIsReportedOnceTheGraceTimeHasPassed) {
  gate->observe();
  loop.advance(FirstFocusGate::kGrace - 1ms);
  EXPECT_THAT(delegate.calls, IsEmpty());
  loop.advance(1ms);
  EXPECT_THAT(delegate.calls, ElementsAre("visibility"));
  gate->visibilityChanged();  // unfocused, but settled now
  EXPECT_THAT(delegate.calls, ElementsAre("visibility", "visibility"));
}

TEST_F(FirstFocusGateTest, GateGoneBeforeItsGraceTimeEnds) {
  gate->observe();
  gate.reset();
  loop.advance(FirstFocusGate::kGrace);
  EXPECT_THAT(delegate.calls, IsEmpty());
}

}  // namespace
}  // namespace kavo
