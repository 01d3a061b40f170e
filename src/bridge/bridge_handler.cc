#include "bridge/bridge_handler.h"

#include "main/app_delegate.h"

namespace kavo {

void BridgeHandler::didReceiveScriptMessage(const std::optional<std::string>& bodyJson) const {
  const std::shared_ptr<AppDelegate> delegate = app.lock();
  if (!delegate || !bodyJson) return;
  delegate->handle(*bodyJson);
}

void BridgeHandler::didReceiveSave(std::string_view json) const {
  const std::shared_ptr<AppDelegate> delegate = app.lock();
  if (!delegate) return;
  delegate->handleSaveText(json);
}

}  // namespace kavo
