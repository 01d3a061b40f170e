/*
 * Each call locks the weak sink afresh and forwards to it, the local shared pointer keeping the
 * sink alive until the call returns.
 */
#include "bridge/bridge_handler.h"

#include <utility>

namespace kavo {

bool BridgeHandler::readyForMessage() const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  return target && target->readyForMessage();
}

void BridgeHandler::didReceiveScriptMessage(const std::optional<std::string>& bodyJson) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  if (!target || !bodyJson) return;
  target->handle(*bodyJson);
}

void BridgeHandler::didReceiveSave(std::string_view json) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  if (!target) return;
  target->handleSaveText(json);
}

void BridgeHandler::didReceiveSave(std::shared_ptr<SaveText> json) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  if (!target || !json) return;
  // Moving gives the sink this reference, so it may hold the text unread after the call returns.
  target->handleSave(std::move(json));
}

}  // namespace kavo
