/*
 * Checks that a QuitSequence runs its last steps exactly once, whichever of request(), proceed()
 * and endNow() arrive and in whatever order the tests try. Steps supplies the two callbacks and
 * logs them as "ask" and "end", so the order of calls can be compared as a list. A reply of kNow
 * ends at once, while kLater leaves the sequence waiting for proceed(), a second request()
 * answered with kNow, or endNow().
 */
#include "shell/quit_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kavo {
namespace {

using ::testing::ElementsAre;
using Reply = QuitSequence::Reply;

// Records the question and the last steps, answering the question with the replies set, first to
// last ("now" once they are used up).
struct Steps {
  std::vector<std::string> calls;
  std::vector<Reply> replies;
  std::function<void()> onAsk;
  std::function<void()> onEnd;
  int ended = 0;

  // Both callbacks capture this Steps, so it must stay where it is and outlive the sequence it
  // returns.
  QuitSequence sequence() {
    return QuitSequence(
        [this] {
          calls.push_back("ask");
          // Runs before a reply is taken, so a quit nested in onAsk uses up the first reply.
          if (onAsk) onAsk();
          if (replies.empty()) return Reply::kNow;
          const Reply reply = replies.front();
          replies.erase(replies.begin());
          return reply;
        },
        [this] {
          ++ended;
          calls.push_back("end");
          if (onEnd) onEnd();
        });
  }
};

class QuitSequenceTest : public ::testing::Test {
 protected:
  Steps steps;
  QuitSequence quit = steps.sequence();
};

TEST_F(QuitSequenceTest, AnswerNowEndsAtOnce) {
  quit.request();
  EXPECT_THAT(steps.calls, ElementsAre("ask", "end"));
  EXPECT_TRUE(quit.ended());
  quit.request();
  quit.proceed();
  EXPECT_EQ(steps.ended, 1) << "the application ends once";
  EXPECT_EQ(steps.calls.size(), 2u) << "an ended application asks nobody";
}

TEST_F(QuitSequenceTest, AnswerLaterWaitsForTheReply) {
  steps.replies = {Reply::kLater};
  quit.proceed();  // a reply nobody waits for changes nothing
  EXPECT_FALSE(quit.awaitingReply());
  quit.request();
  EXPECT_TRUE(quit.awaitingReply());
  EXPECT_EQ(steps.ended, 0);
  quit.proceed();
  EXPECT_THAT(steps.calls, ElementsAre("ask", "end"));
  quit.proceed();
  EXPECT_EQ(steps.ended, 1);
}

TEST_F(QuitSequenceTest, SecondQuestionDuringTheWaitIsAskedAgainAndEndsOnNow) {
  steps.replies = {Reply::kLater, Reply::kNow};
  quit.request();
  quit.request();
  EXPECT_THAT(steps.calls, ElementsAre("ask", "ask", "end"));
  quit.proceed();  // the wait's own reply arriving afterwards
  EXPECT_EQ(steps.ended, 1);
}

TEST_F(QuitSequenceTest, QuitAskedFromInsideTheLastStepsDoesNotEndTwice) {
  // The nested request() adds no second "ask": the sequence already counts as ended while its last
  // steps run.
  steps.onEnd = [this] { quit.request(); };
  quit.request();
  EXPECT_THAT(steps.calls, ElementsAre("ask", "end"));
}

TEST_F(QuitSequenceTest, EndNowAsksOnceAndEndsWithoutWaiting) {
  struct Case {
    const char* name;
    bool askedBefore;  // a quit was already waiting for its reply
  };
  for (const Case c : {Case{"nothing asked yet", false}, Case{"during the wait", true}}) {
    SCOPED_TRACE(c.name);
    Steps asked;
    // With a quit already waiting, request() takes the first kLater and endNow() asks nothing;
    // otherwise endNow() asks, gets kLater and ends all the same.
    asked.replies = {Reply::kLater, Reply::kLater};
    QuitSequence lost = asked.sequence();
    if (c.askedBefore) lost.request();
    lost.endNow();
    EXPECT_THAT(asked.calls, ElementsAre("ask", "end"))
        << "the quit has begun before its last steps, and is not asked twice";
    EXPECT_TRUE(lost.ended());
    lost.proceed();
    lost.endNow();
    EXPECT_EQ(asked.ended, 1);
  }
}

TEST_F(QuitSequenceTest, AQuitAskedWhileEndNowAsksDoesNotEndTwice) {
  // The question that endNow() asks brings a second quit (a signal handled meanwhile), which is
  // answered with "now".
  bool again = true;
  steps.onAsk = [&] {
    // The flag is cleared before request() asks again, otherwise each question would bring another
    // without end.
    if (std::exchange(again, false)) quit.request();
  };
  // The outer question triggers the inner one, whose kNow ends the sequence; when the outer kNow
  // then returns, nothing is left to end.
  quit.endNow();
  EXPECT_THAT(steps.calls, ElementsAre("ask", "ask", "end"));
  EXPECT_EQ(steps.ended, 1);
  EXPECT_TRUE(quit.ended());
}

TEST(QuitSequenceWithoutQuestionTest, EndsAtOnce) {
  int ended = 0;
  // A null question counts as permission to end, so request() goes straight to the last steps.
  QuitSequence quit(nullptr, [&] { ++ended; });
  quit.request();
  EXPECT_TRUE(quit.ended());
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace kavo
