// Strict RFC 8259 validation in one pass, for text that comes from outside (saves, bridge bodies,
// feeds). Accepts what a page can legitimately produce: numbers of any size (JSON.stringify writes
// 2**64 as 18446744073709552000) and nesting of any depth, without recursion. Refuses what lax
// parsers let through: invalid UTF-8 (overlongs, surrogates, code points past U+10FFFF), raw
// control characters in strings, and any byte (NUL included) after the top-level value other than
// white space. Pure functions; usable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kavo::json {

// Validates `text` as exactly one JSON document: optional white space, one value, optional white
// space, end of text. Gives the first byte of the top-level value ('{', '[', '"', 't', 'f', 'n',
// '-' or a digit), or nothing when the text is not valid JSON.
std::optional<char> validate(std::string_view text);

// True when `text` is a valid JSON document whose top-level value is an object or an array.
inline bool isObjectOrArray(std::string_view text) {
  const auto first = validate(text);
  return first && (*first == '{' || *first == '[');
}

// Validates the one JSON value that starts exactly at text[pos] (no leading white space) and gives
// the offset just past it, or nothing when no valid value starts there.
std::optional<size_t> scanValue(std::string_view text, size_t pos);

}  // namespace kavo::json
