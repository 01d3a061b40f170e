/*
 * Builds one prefixed line from a bridge message and picks its stream, both from the same
 * lower-cased level.
 */
#include "bridge/game_log.h"

#include <optional>
#include <string_view>

namespace kavo {

GameLogLine gameLogLine(const BridgeMessage& message) {
  std::string level = BridgeMessage::text(message.member("level")).value_or("log");
  for (char& c : level) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string text = BridgeMessage::textualForm(message.member("msg"));

  // Must follow the lower-casing: "WARN" matches only as "warn".
  GameLogLine result{std::string(), level == "error" || level == "warn" || level == "warning"};
  // 7 counts "[game] " and 2 counts ": ", slightly too much when the level is omitted.
  result.line.reserve(7 + level.size() + 2 + text.size());
  result.line.append("[game] ");
  if (level != "log" && level != "info") {
    result.line.append(level);
    result.line.append(": ");
  }
  result.line.append(text);
  return result;
}

}  // namespace kavo
