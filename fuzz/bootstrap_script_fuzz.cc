// Feeds arbitrary bytes as the save to the bootstrap script and checks the save's literal on its
// third line: for valid UTF-8 the whole script is ASCII and the literal, read as a script engine
// reads it, gives the save back; for anything else the literal is exactly jsString's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bootstrap_scripts.h"
#include "bridge/js_string.h"
#include "fakes/script_literal.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view save(reinterpret_cast<const char*>(data), size);
  const std::string script = kavo::bootstrapScript(save, "1.0", false);

  constexpr std::string_view kBefore = "(function () {\n  var save = null;\n  var raw = ";
  if (script.compare(0, kBefore.size(), kBefore) != 0) std::abort();
  const size_t end = script.find(";\n  try {", kBefore.size());
  if (end == std::string::npos) std::abort();
  const std::string literal = script.substr(kBefore.size(), end - kBefore.size());

  if (!kavo::isValidUtf8(save)) {
    if (literal != kavo::jsString(save)) std::abort();
    return 0;
  }
  for (const char c : script) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  if (kavo::test::readScriptLiteral(literal) != std::optional<std::string>(save)) std::abort();
  return 0;
}
