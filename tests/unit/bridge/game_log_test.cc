/*
 * Feeds raw log command bodies through BridgeMessage::parse and gameLogLine, then compares the
 * finished line and the stream choice with a table.
 */
#include "bridge/game_log.h"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

TEST(GameLogLineTest, LevelDecidesPrefixAndStream) {
  // Warn, warning and error levels go to stderr. An absent or non-string level, "info" and "log"
  // leave out the level prefix, while an empty level still gives ": ". Lower-casing touches ASCII
  // letters alone: the two bytes of U+00C9 stay as they are while RROR becomes rror.
  const struct {
    const char* body;
    const char* line;
    bool toStderr;
  } cases[] = {
      {R"({"cmd":"log","level":"WARN","msg":"low memory"})", "[game] warn: low memory", true},
      {R"({"cmd":"log","msg":"low memory"})", "[game] low memory", false},
      {R"({"cmd":"log","level":"info","msg":"hi"})", "[game] hi", false},
      {R"({"cmd":"log","level":"Log","msg":"hi"})", "[game] hi", false},
      {R"({"cmd":"log","level":"error","msg":"boom"})", "[game] error: boom", true},
      {R"({"cmd":"log","level":"Warning","msg":"w"})", "[game] warning: w", true},
      {R"({"cmd":"log","level":"debug","msg":"d"})", "[game] debug: d", false},
      {R"({"cmd":"log","level":"","msg":"e"})", "[game] : e", false},
      {R"({"cmd":"log","level":7,"msg":"n"})", "[game] n", false},
      {R"({"cmd":"log","level":"\u00c9RROR","msg":"x"})", "[game] \xC3\x89rror: x", false},
      {R"({"cmd":"log"})", "[game] ", false},
      {R"({"cmd":"log","level":"error"})", "[game] error: ", true},
      {R"({"cmd":"log","msg":42})", "[game] 42", false},
      {R"({"cmd":"log","msg":{"a": [1, null]}})", "[game] {\"a\":[1,null]}", false},
      {R"({"cmd":"log","msg":"line\nbreak \"q\""})", "[game] line\nbreak \"q\"", false},
  };
  for (const auto& c : cases) {
    const auto message = BridgeMessage::parse(c.body);
    // Stops the test on a failed parse, since the next line dereferences the message.
    ASSERT_TRUE(message.has_value()) << c.body;
    const GameLogLine out = gameLogLine(*message);
    EXPECT_EQ(out.line, c.line) << c.body;
    EXPECT_EQ(out.toStderr, c.toStderr) << c.body;
  }
}

}  // namespace
}  // namespace kavo
