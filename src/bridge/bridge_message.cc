#include "bridge/bridge_message.h"

#include <limits>

#include "util/json.h"

namespace kavo {
namespace {

BridgeValue::Kind kindOf(std::string_view value) {
  switch (json::kindOf(value)) {
    case json::Kind::kString:
      return BridgeValue::Kind::kString;
    case json::Kind::kNumber:
      return BridgeValue::Kind::kNumber;
    case json::Kind::kBool:
      return BridgeValue::Kind::kBool;
    case json::Kind::kNull:
      return BridgeValue::Kind::kNull;
    case json::Kind::kObject:
      return BridgeValue::Kind::kObject;
    case json::Kind::kArray:
      break;
  }
  return BridgeValue::Kind::kArray;
}

}  // namespace

std::optional<BridgeMessage> BridgeMessage::parse(std::string_view body) {
  // The JSON reader checks the whole body in one pass and gives the members as text; only names
  // written with escapes are decoded here, and values stay as their text until asked for.
  std::optional<std::vector<json::Member>> members = json::readObject(body);
  if (!members) return std::nullopt;
  BridgeMessage message;
  message.members_.reserve(members->size());
  for (const json::Member& m : *members) {
    size_t decodedName = kRawName;
    if (m.name.find('\\') != std::string_view::npos) {
      decodedName = message.decodedNames_.size();
      message.decodedNames_.push_back(json::decodeString(m.name));
    }
    message.members_.push_back({m.name, decodedName, {kindOf(m.value), m.value}});
  }
  return message;
}

const BridgeValue* BridgeMessage::member(std::string_view name) const {
  // Searching from the end makes the last of several members with one name count.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    const std::string_view memberName = it->decodedName == kRawName
                                            ? it->rawName
                                            : std::string_view(decodedNames_[it->decodedName]);
    if (memberName == name) return &it->value;
  }
  return nullptr;
}

std::optional<std::string> BridgeMessage::text(const BridgeValue* value) {
  if (value == nullptr || value->kind != BridgeValue::Kind::kString) return std::nullopt;
  return json::decodeString(value->raw.substr(1, value->raw.size() - 2));
}

std::optional<double> BridgeMessage::number(const BridgeValue* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind == BridgeValue::Kind::kBool) return value->raw[0] == 't' ? 1.0 : 0.0;
  if (value->kind != BridgeValue::Kind::kNumber) return std::nullopt;
  return json::numberValue(value->raw);
}

long long BridgeMessage::toId(const BridgeValue* value) {
  const std::optional<double> n = number(value);
  if (!n) return -1;
  // 2^63 is exact in a double; the comparisons keep the conversion below within range, where it
  // cuts the fraction toward zero.
  constexpr double kLimit = 9223372036854775808.0;
  if (*n >= kLimit) return std::numeric_limits<long long>::max();
  if (*n <= -kLimit) return std::numeric_limits<long long>::min();
  if (*n != *n) return -1;  // not a number; JSON cannot write one, kept for safety
  return static_cast<long long>(*n);
}

std::string BridgeMessage::textualForm(const BridgeValue* value) {
  if (value == nullptr) return std::string();
  if (value->kind == BridgeValue::Kind::kString) return *text(value);
  return json::compact(value->raw);
}

}  // namespace kavo
