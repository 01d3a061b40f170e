#include "shell/quit_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/recording_shell.h"

namespace kavo {
namespace {

using ::testing::ElementsAre;
using Reply = DesktopEvents::QuitReply;

class QuitSequenceTest : public ::testing::Test {
 protected:
  QuitSequenceTest() { quit.setShell(shell); }
  RecordingShell shell;
  int finished = 0;
  QuitSequence quit{[this] {
    ++finished;
    shell.calls.push_back("finish");
  }};
};

TEST_F(QuitSequenceTest, AnswerNowEndsAtOnceWithQuittingBeforeTheDesktopsLastStep) {
  quit.request();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitting", "finish"));
  EXPECT_TRUE(quit.ended());
  quit.request();
  quit.proceed();
  EXPECT_EQ(finished, 1) << "the application ends once";
  EXPECT_EQ(shell.calls.size(), 3u) << "an ended application asks nobody";
}

TEST_F(QuitSequenceTest, AnswerLaterWaitsForTheReply) {
  shell.replies = {Reply::kLater};
  quit.proceed();  // a reply nobody waits for changes nothing
  EXPECT_FALSE(quit.awaitingReply());
  quit.request();
  EXPECT_TRUE(quit.awaitingReply());
  EXPECT_EQ(finished, 0);
  quit.proceed();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitting", "finish"));
  quit.proceed();
  EXPECT_EQ(finished, 1);
}

TEST_F(QuitSequenceTest, SecondQuestionDuringTheWaitIsAskedAgainAndEndsOnNow) {
  shell.replies = {Reply::kLater, Reply::kNow};
  quit.request();
  quit.request();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitRequested", "quitting", "finish"));
  quit.proceed();  // the wait's own reply arriving afterwards
  EXPECT_EQ(finished, 1);
}

TEST_F(QuitSequenceTest, QuitAskedFromInsideTheLastStepsDoesNotEndTwice) {
  shell.onQuitting = [this] { quit.request(); };
  quit.request();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitting", "finish"));
}

TEST(QuitSequenceWithoutShellTest, EndsAtOnce) {
  int finished = 0;
  QuitSequence quit([&] { ++finished; });
  quit.request();
  EXPECT_TRUE(quit.ended());
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace kavo
