// Feeds arbitrary bytes to the bridge message reader as a message body and exercises every
// accessor and the game log line on what it accepts. A body is accepted exactly when it is valid
// JSON with an object at the top; accepted string members decode to valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_message.h"
#include "bridge/game_log.h"
#include "util/json.h"
#include "util/utf8.h"

namespace {

void exercise(const kavo::BridgeMessage& message, std::string_view name) {
  const kavo::BridgeValue* value = message.member(name);
  const std::optional<std::string> text = kavo::BridgeMessage::text(value);
  if (text && !kavo::isValidUtf8(*text)) std::abort();
  if (text.has_value() != (value != nullptr && value->kind == kavo::BridgeValue::Kind::kString)) {
    std::abort();
  }
  (void)kavo::BridgeMessage::number(value);
  (void)kavo::BridgeMessage::toId(value);
  const std::string form = kavo::BridgeMessage::textualForm(value);
  if (text && form != *text) std::abort();
  if (value != nullptr && !kavo::json::validate(value->raw)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<kavo::BridgeMessage> message = kavo::BridgeMessage::parse(body);
  const std::optional<char> first = kavo::json::validate(body);
  if (message.has_value() != (first == std::optional<char>('{'))) std::abort();
  if (!message) return 0;

  for (const std::string_view name :
       {"cmd", "json", "url", "id", "method", "path", "body", "level", "msg", "", "a"}) {
    exercise(*message, name);
  }
  const kavo::GameLogLine line = kavo::gameLogLine(*message);
  if (line.line.compare(0, 7, "[game] ") != 0) std::abort();
  return 0;
}
