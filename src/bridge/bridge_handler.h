// The receiving end of the page's "kavo" message channel. It holds the sink that acts on the
// messages (the application delegate) weakly and hands it each message body; once the sink is
// gone, messages are dropped. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// Whoever acts on the page's messages.
class BridgeSink {
 public:
  virtual ~BridgeSink() = default;
  // Dispatches one message body: the compact JSON text of the posted value.
  virtual void handle(std::string_view bodyJson) = 0;
};

class BridgeHandler {
 public:
  BridgeHandler() = default;
  BridgeHandler(const BridgeHandler&) = delete;
  BridgeHandler& operator=(const BridgeHandler&) = delete;

  // `bodyJson` is the posted value as compact JSON text, or nothing when it has no JSON form.
  void didReceiveScriptMessage(const std::optional<std::string>& bodyJson) const;

  std::weak_ptr<BridgeSink> sink;
};

}  // namespace kavo
