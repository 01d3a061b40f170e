// Feeds arbitrary bytes, valid UTF-8 or not, to jsString and checks that the literal is always
// safe to place into script: one valid JSON string literal (which also rules out raw control
// characters and invalid UTF-8), with no raw U+2028 or U+2029. The literal must read back as the
// input with each maximal ill-formed subpart (utf8Step) replaced by one U+FFFD, which for valid
// UTF-8 is the input itself; the escaper's own short ways for common sequences must agree. The
// ASCII forms of the same writer must be ASCII throughout, read back (as a script engine reads
// them) as the same text, and say whether the input was UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridge_message.h"
#include "bridge/js_string.h"
#include "fakes/script_literal.h"
#include "util/json.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string literal = kavo::jsString(text);

  if (kavo::json::validate(literal) != std::optional<char>('"')) std::abort();
  for (const char c : literal) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  if (literal.find("\xE2\x80\xA8") != std::string::npos) std::abort();
  if (literal.find("\xE2\x80\xA9") != std::string::npos) std::abort();

  // Appending keeps what the buffer held and adds the same literal.
  std::string appended = "x";
  kavo::appendJsString(appended, text);
  if (std::string_view(appended).substr(1) != literal) std::abort();

  std::string expected;
  for (size_t pos = 0; pos < text.size();) {
    const kavo::Utf8Step step = kavo::utf8Step(text, pos);
    expected.append(step.valid ? text.substr(pos, step.length) : "\xEF\xBF\xBD");
    pos += step.length;
  }
  const bool utf8 = kavo::isValidUtf8(text);
  for (const kavo::LiteralForm form : {kavo::LiteralForm::kAsciiJson, kavo::LiteralForm::kSave}) {
    std::string ascii;
    if (kavo::appendScriptLiteral(ascii, text, form) != utf8) std::abort();
    for (const char c : ascii) {
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    if (kavo::test::readScriptLiteral(ascii) != std::optional<std::string>(expected)) std::abort();
  }

  const std::string body = "{\"t\":" + literal + "}";
  const auto message = kavo::BridgeMessage::parse(body);
  if (!message) std::abort();
  if (kavo::BridgeMessage::text(message->member("t")) != std::optional<std::string>(expected)) {
    std::abort();
  }
  return 0;
}
