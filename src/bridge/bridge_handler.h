// The receiving end of the page's "kavo" message channel. It holds the application delegate
// weakly and hands it each message body; once the delegate is gone, messages are dropped.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavo {

class AppDelegate;

class BridgeHandler {
 public:
  BridgeHandler() = default;
  BridgeHandler(const BridgeHandler&) = delete;
  BridgeHandler& operator=(const BridgeHandler&) = delete;

  // `bodyJson` is the posted value as compact JSON text, or nothing when it has no JSON form.
  void didReceiveScriptMessage(const std::optional<std::string>& bodyJson) const;
  // A message that the platform layer has already recognised as a plain save, {cmd: "save", json:
  // <text>} with no member that could change how it reads: `json` is the "json" text as UTF-8.
  // Behaves exactly as didReceiveScriptMessage would with the whole body, without the body.
  void didReceiveSave(std::string_view json) const;

  std::weak_ptr<AppDelegate> app;
};

}  // namespace kavo
