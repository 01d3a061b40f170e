/*
 * Forwards page messages to the sink, each call holding its own strong reference so that the sink
 * cannot be destroyed midway.
 */
#include "bridge/bridge_handler.h"

#include <utility>

namespace kavo {

bool BridgeHandler::readyForMessage() const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  return target && target->readyForMessage();
}

void BridgeHandler::messageReceived(const std::optional<std::string>& bodyJson) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  if (!target || !bodyJson) return;
  target->handle(*bodyJson);
}

void BridgeHandler::saveReceived(std::string_view json) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  // Empty text is still passed on.
  if (!target) return;
  target->handleSaveText(json);
}

void BridgeHandler::saveReceived(std::shared_ptr<SaveText> json) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  // A null text stops here, because the default BridgeSink::handleSave dereferences it unchecked.
  if (!target || !json) return;
  target->handleSave(std::move(json));
}

}  // namespace kavo
