// The receiving end of the page's "kavo" message channel. It holds the application delegate
// weakly and hands it each message body; once the delegate is gone, messages are dropped.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kavo {

class AppDelegate;

class BridgeHandler {
 public:
  BridgeHandler() = default;
  BridgeHandler(const BridgeHandler&) = delete;
  BridgeHandler& operator=(const BridgeHandler&) = delete;

  // `bodyJson` is the posted value as compact JSON text, or nothing when it has no JSON form.
  void didReceiveScriptMessage(const std::optional<std::string>& bodyJson) const;

  std::weak_ptr<AppDelegate> app;
};

}  // namespace kavo
