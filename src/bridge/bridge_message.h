// A message that the page posts to the shell on the "kavo" channel. The web engine hands the shell
// the posted value as compact JSON text; BridgeMessage reads that text once and records where each
// top-level member of the object is, without building a tree: bodies can be megabytes long (a save
// travels inside one) and nested arbitrarily deep, so nested values stay as their JSON text until
// someone asks for them, and nothing here recurses.
//
// A BridgeMessage refers into the body text it was parsed from and never copies it.
// REQUIRES: the body text outlives the message and every BridgeValue taken from it.
//
// A message is immutable once parsed; it may be read from several threads at once, though the
// shell only ever uses it on the main thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// One top-level member's value.
struct BridgeValue {
  enum class Kind { kString, kNumber, kBool, kNull, kObject, kArray };
  Kind kind;
  // The value's JSON text as it stands in the body, for example "\"save\"" or "[1,2]".
  std::string_view raw;
};

class BridgeMessage {
 public:
  // Reads `bodyJson`. Gives nothing unless the whole text is one valid JSON document (strict
  // RFC 8259, white space allowed around it) whose top-level value is an object. Member names may
  // be written with escapes; they are recorded decoded. When a name occurs twice, the last one
  // counts, as it does for the page's own JSON parser.
  static std::optional<BridgeMessage> parse(std::string_view bodyJson);

  // Gives the member named exactly `name` (compared byte for byte after decoding), or null when
  // there is none. The pointer stays valid as long as the message.
  const BridgeValue* member(std::string_view name) const;

  // The decoded text when `value` is a string; nothing when it is missing or of another kind.
  // Escapes are decoded, surrogate pairs included; a \u escape of a lone surrogate, which UTF-8
  // cannot hold, becomes U+FFFD.
  static std::optional<std::string> text(const BridgeValue* value);

  // The number when `value` is a number; 1 or 0 when it is true or false; nothing otherwise.
  // Numbers are read independently of the locale; magnitudes beyond the range of double give
  // plus or minus infinity, and those too small for it give zero.
  static std::optional<double> number(const BridgeValue* value);

  // A message id: a number cut toward zero and held at the limits of long long (so 1e300 gives
  // the largest value), true 1, false 0, and -1 for anything else, a missing member included.
  static long long toId(const BridgeValue* value);

  // The form of a value in log lines: a string decoded, without quotation marks; any other value
  // as its compact JSON text (white space outside strings removed); the empty text when missing.
  static std::string textualForm(const BridgeValue* value);

 private:
  struct Member {
    std::string_view rawName;  // between the quotation marks, escapes still written out
    size_t decodedName;        // index into decodedNames_, or kRawName when rawName has no escape
    BridgeValue value;
  };
  static constexpr size_t kRawName = static_cast<size_t>(-1);

  BridgeMessage() = default;

  std::vector<Member> members_;            // in the order of the body
  std::vector<std::string> decodedNames_;  // only for names written with escapes
};

}  // namespace kavo
