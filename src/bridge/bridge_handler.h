// The receiving end of the page's "kavo" message channel. It holds the sink that acts on the
// messages (the shell) weakly and hands it each message body; once the sink is
// gone, messages are dropped. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "save/save_text.h"

namespace kavo {

// Whoever acts on the page's messages.
class BridgeSink {
 public:
  virtual ~BridgeSink() = default;
  // Dispatches one message body: the compact JSON text of the posted value.
  virtual void handle(std::string_view bodyJson) = 0;
  // Dispatches a "save" message whose save text the platform already took out of the message.
  virtual void handleSaveText(std::string_view text) = 0;
  // The same, with the text still unread: a sink that would replace the save before writing it
  // may keep it unread. By default it is read at once.
  virtual void handleSave(std::shared_ptr<SaveText> save) { handleSaveText(save->read()); }
  // Called before each message is read: runs what must go ahead of it, and tells whether the
  // sink still acts on messages (an application that is ending does not).
  virtual bool readyForMessage() { return true; }
};

class BridgeHandler {
 public:
  BridgeHandler() = default;
  BridgeHandler(const BridgeHandler&) = delete;
  BridgeHandler& operator=(const BridgeHandler&) = delete;

  // Asked before a message is read (turned into JSON text): false when nobody would act on it, so
  // the message is dropped unread.
  bool readyForMessage() const;
  // `bodyJson` is the posted value as compact JSON text, or nothing when it has no JSON form.
  void messageReceived(const std::optional<std::string>& bodyJson) const;
  // A message that the platform layer has already recognised as a plain save, {cmd: "save", json:
  // <text>} with no member that could change how it reads: `json` is the "json" text as UTF-8.
  // Behaves exactly as messageReceived would with the whole body, without the body.
  void saveReceived(std::string_view json) const;
  // The same, with the text read only if and when the sink asks for it.
  void saveReceived(std::shared_ptr<SaveText> json) const;

  std::weak_ptr<BridgeSink> sink;
};

}  // namespace kavo
