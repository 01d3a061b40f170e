#include "shell/quit_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_shell.h"

namespace kavo {
namespace {

using ::testing::ElementsAre;
using Reply = ApplicationDelegate::TerminateReply;

class QuitSequenceTest : public ::testing::Test {
 protected:
  QuitSequenceTest() { quit.setDelegate(delegate); }
  RecordingShell delegate;
  int finished = 0;
  QuitSequence quit{[this] {
    ++finished;
    delegate.calls.push_back("finish");
  }};
};

TEST_F(QuitSequenceTest, AnswerNowEndsAtOnceWithWillTerminateBeforeTheDesktopsLastStep) {
  quit.terminate();
  EXPECT_THAT(delegate.calls, ElementsAre("shouldTerminate", "willTerminate", "finish"));
  EXPECT_TRUE(quit.ended());
  quit.terminate();
  quit.reply();
  EXPECT_EQ(finished, 1) << "the application ends once";
  EXPECT_EQ(delegate.calls.size(), 3u) << "an ended application asks nobody";
}

TEST_F(QuitSequenceTest, AnswerLaterWaitsForTheReply) {
  delegate.replies = {Reply::kLater};
  quit.reply();  // a reply nobody waits for changes nothing
  EXPECT_FALSE(quit.awaitingReply());
  quit.terminate();
  EXPECT_TRUE(quit.awaitingReply());
  EXPECT_EQ(finished, 0);
  quit.reply();
  EXPECT_THAT(delegate.calls, ElementsAre("shouldTerminate", "willTerminate", "finish"));
  quit.reply();
  EXPECT_EQ(finished, 1);
}

TEST_F(QuitSequenceTest, SecondQuestionDuringTheWaitIsAskedAgainAndEndsOnNow) {
  delegate.replies = {Reply::kLater, Reply::kNow};
  quit.terminate();
  quit.terminate();
  EXPECT_THAT(delegate.calls,
              ElementsAre("shouldTerminate", "shouldTerminate", "willTerminate", "finish"));
  quit.reply();  // the wait's own reply arriving afterwards
  EXPECT_EQ(finished, 1);
}

TEST_F(QuitSequenceTest, QuitAskedFromInsideTheLastStepsDoesNotEndTwice) {
  delegate.onWillTerminate = [this] { quit.terminate(); };
  quit.terminate();
  EXPECT_THAT(delegate.calls, ElementsAre("shouldTerminate", "willTerminate", "finish"));
}

TEST(QuitSequenceWithoutDelegateTest, EndsAtOnce) {
  int finished = 0;
  QuitSequence quit([&] { ++finished; });
  quit.terminate();
  EXPECT_TRUE(quit.ended());
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace kavo
