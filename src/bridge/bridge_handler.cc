#include "bridge/bridge_handler.h"

namespace kavo {

void BridgeHandler::didReceiveScriptMessage(const std::optional<std::string>& bodyJson) const {
  const std::shared_ptr<BridgeSink> target = sink.lock();
  if (!target || !bodyJson) return;
  target->handle(*bodyJson);
}

}  // namespace kavo
