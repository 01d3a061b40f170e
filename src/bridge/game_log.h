// The game's own log lines. The page sends them as bridge "log" messages with an optional text
// "level" and a "msg" of any kind; the shell writes them as "[game] " lines, with the level shown
// unless it is plain "log" or "info", and on standard error for the error and warning levels.
// Building the line is kept apart from writing it so that the rule can be tested without streams.
// Pure function; usable from any thread.
#pragma once

#include <string>

#include "bridge/bridge_message.h"

namespace kavo {

struct GameLogLine {
  std::string line;  // without the final line feed
  bool toStderr;     // true: standard error; false: standard output
};

// Builds the line for a "log" message. The level is the "level" member when it is text, else
// "log", lower-cased. Only ASCII letters are lower-cased: the levels a game uses are ASCII words,
// and a level in another script is shown as written. The message part is the textual form of the
// "msg" member (BridgeMessage::textualForm), empty when there is none.
GameLogLine gameLogLine(const BridgeMessage& message);

}  // namespace kavo
