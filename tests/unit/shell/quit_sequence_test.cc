/*
 * Checks the way from a request to quit to the end of the application, which must be reached only
 * once. request() asks the shell: on kNow the sequence goes straight on to the quitting notice and
 * the finish callback, on kLater it waits for proceed(). endNow() asks too, but does not wait for
 * a later reply. The fixture's callback writes into the shell's own list, so one comparison covers
 * the order of both.
 */
#include "shell/quit_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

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
  // The replies are used up in order: the first request starts the wait, the second one ends it.
  shell.replies = {Reply::kLater, Reply::kNow};
  quit.request();
  quit.request();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitRequested", "quitting", "finish"));
  quit.proceed();  // the wait's own reply arriving afterwards
  EXPECT_EQ(finished, 1);
}

TEST_F(QuitSequenceTest, QuitAskedFromInsideTheLastStepsDoesNotEndTwice) {
  // The nested request adds no second "quitRequested", so the sequence has to count as ended
  // before it gives the quitting notice.
  shell.onQuitting = [this] { quit.request(); };
  quit.request();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitting", "finish"));
}

TEST_F(QuitSequenceTest, EndNowAsksTheShellOnceAndEndsWithoutWaiting) {
  struct Case {
    const char* name;
    bool askedBefore;  // a quit was already waiting for the shell's reply
  };
  for (const Case c : {Case{"nothing asked yet", false}, Case{"during the wait", true}}) {
    SCOPED_TRACE(c.name);
    // Each case needs its own shell and sequence, since an ended sequence stays ended.
    RecordingShell asked;
    asked.replies = {Reply::kLater, Reply::kLater};
    int done = 0;
    QuitSequence lost([&] { ++done; });
    lost.setShell(asked);
    if (c.askedBefore) lost.request();
    lost.endNow();
    EXPECT_THAT(asked.calls, ElementsAre("quitRequested", "quitting"))
        << "the shell hears of the quit before its last steps, and is not asked twice";
    EXPECT_TRUE(lost.ended());
    EXPECT_EQ(done, 1);
    lost.proceed();
    lost.endNow();
    EXPECT_EQ(done, 1);
  }
}

TEST_F(QuitSequenceTest, AQuitAskedWhileEndNowAsksDoesNotEndTwice) {
  // The question that endNow() asks brings a second quit (a signal handled meanwhile), which
  // the shell answers with "now".
  bool again = true;
  shell.onQuitRequested = [&] {
    // The nested request asks the shell again and so re-enters this hook. Clearing the flag before
    // the call stops the recursion at two questions; the second one ends the sequence, and
    // endNow() must notice that when its own question returns.
    if (std::exchange(again, false)) quit.request();
  };
  quit.endNow();
  EXPECT_THAT(shell.calls, ElementsAre("quitRequested", "quitRequested", "quitting", "finish"));
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(quit.ended());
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
