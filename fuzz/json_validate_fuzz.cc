// Feeds arbitrary bytes to the strict JSON validator and checks it against itself and against
// simdjson:
// - a value that scanValue finds is a valid document on its own, and a document that validate
//   accepts is one scanned value with nothing but white space around it;
// - readObject and readArray accept exactly what validate accepts with their container on top,
//   and every member or element they give is a valid value on its own, whose decoded strings
//   are valid UTF-8 and whose compact form is valid too;
// - simdjson accepting a document means validate accepts it too;
// - validate accepting a document means simdjson accepts it too, unless simdjson refuses it for a
//   reason the validator deliberately does not share: numbers beyond a double or a 64-bit
//   integer, nesting deeper than simdjson's limit, and \u escapes naming lone surrogates.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/utf8.h"

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void check(bool ok) {
  if (!ok) std::abort();
}

bool simdjsonRefusalIsShared(simdjson::error_code error) {
  switch (error) {
    case simdjson::NUMBER_ERROR:
    case simdjson::NUMBER_OUT_OF_RANGE:
    case simdjson::DEPTH_ERROR:
    case simdjson::STRING_ERROR:
    case simdjson::CAPACITY:
    case simdjson::MEMALLOC:
      return false;
    default:
      return true;
  }
}

// A member or element the readers gave: one valid value; a string decodes to valid UTF-8, and
// the compact form of any value is valid and no longer than the value.
void checkValue(std::string_view value) {
  check(kavo::json::validate(value) == std::optional<char>(value.front()));
  if (kavo::json::kindOf(value) == kavo::json::Kind::kString) {
    check(kavo::isValidUtf8(kavo::json::decodeString(value.substr(1, value.size() - 2))));
  }
  const std::string compacted = kavo::json::compact(value);
  check(compacted.size() <= value.size() && kavo::json::validate(compacted).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = kavo::json::validate(text);

  size_t start = 0;
  while (start < size && isSpace(text[start])) ++start;
  const auto end = kavo::json::scanValue(text, start);
  if (first) {
    check(end.has_value() && *first == text[start]);
    size_t rest = *end;
    while (rest < size && isSpace(text[rest])) ++rest;
    check(rest == size);
  }
  if (end) check(kavo::json::validate(text.substr(start, *end - start)).has_value());

  // Any position, not only the start of the document.
  if (size > 0) {
    const size_t pos = data[0] % size;
    if (const auto after = kavo::json::scanValue(text, pos)) {
      check(*after > pos && *after <= size);
      check(kavo::json::validate(text.substr(pos, *after - pos)).has_value());
    }
  }

  const auto members = kavo::json::readObject(text);
  check(members.has_value() == (first == '{'));
  if (members) {
    for (const kavo::json::Member& member : *members) {
      check(kavo::isValidUtf8(kavo::json::decodeString(member.name)));
      checkValue(member.value);
    }
  }
  const auto elements = kavo::json::readArray(text);
  check(elements.has_value() == (first == '['));
  if (elements) {
    for (const std::string_view element : *elements) checkValue(element);
  }

  static simdjson::dom::parser parser;
  const auto result = parser.parse(data, size);
  if (!result.error()) {
    check(first.has_value());
  } else if (first) {
    check(!simdjsonRefusalIsShared(result.error()));
  }
  return 0;
}
