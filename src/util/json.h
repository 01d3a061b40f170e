// The one strict JSON reader (RFC 8259) for text that comes from outside: saves, bridge bodies,
// update feeds. One scanner checks a document in a single pass; validate() is its fast path for
// saves, and readObject()/readArray() use the same scanner to also give the members or elements
// of the top-level container, each as its JSON text, so that a caller decodes only what it needs.
// Numbers keep their text until asked for. Accepts what a page can legitimately produce: numbers of
// any size (JSON.stringify writes 2**64 as 18446744073709552000) and nesting of any depth, without
// recursion. Refuses what lax parsers let through: invalid UTF-8 (overlongs, surrogates, code
// points past U+10FFFF), raw control characters in strings, and any byte (NUL included) after the
// top-level value other than white space. Pure functions; usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::json {

// Validates `text` as exactly one JSON document: optional white space, one value, optional white
// space, end of text. Gives the first byte of the top-level value ('{', '[', '"', 't', 'f', 'n',
// '-' or a digit), or nothing when the text is not valid JSON. With `maxDepth`, a document that
// nests containers more than that many levels deep is refused too (the top-level container is
// level 1; an empty container counts as a level): "[[]]" has depth 2. The check costs nothing
// extra: the scan keeps the depth anyway.
std::optional<char> validate(std::string_view text, size_t maxDepth = SIZE_MAX);

// True when `text` is a valid JSON document whose top-level value is an object or an array, nested
// at most `maxDepth` levels deep.
inline bool isObjectOrArray(std::string_view text, size_t maxDepth = SIZE_MAX) {
  const auto first = validate(text, maxDepth);
  return first && (*first == '{' || *first == '[');
}

// Validates the one JSON value that starts exactly at text[pos] (no leading white space) and gives
// the offset just past it, or nothing when no valid value starts there.
std::optional<size_t> scanValue(std::string_view text, size_t pos);

// The kind of a value, told by its first byte.
enum class Kind { kString, kNumber, kBool, kNull, kObject, kArray };

// REQUIRES: `value` is the text of a valid JSON value (as the readers below give it).
Kind kindOf(std::string_view value);

// One member of an object as it stands in the text.
struct Member {
  std::string_view name;   // between the quotation marks, escapes still written out
  std::string_view value;  // the value's JSON text, for example "\"save\"" or "[1, 2]"
};

// Reads `text` as exactly one JSON document, as validate() does, whose top-level value is an
// object, and gives its members in the order of the text, repeated names included. Gives nothing
// when validate() would refuse the text or its top-level value is not an object.
std::optional<std::vector<Member>> readObject(std::string_view text);

// The same for an array: the text of each element, in order.
std::optional<std::vector<std::string_view>> readArray(std::string_view text);

// Decodes the content of a valid JSON string: `inner` is the text between its quotation marks.
// Escapes are decoded, surrogate pairs included; a \u escape of a lone surrogate, which UTF-8
// cannot hold, becomes U+FFFD. Runs between escapes are copied in bulk.
std::string decodeString(std::string_view inner);

// The text of a valid JSON value without the white space between its tokens; strings keep their
// escapes as written.
std::string compact(std::string_view value);

// The number a valid JSON number's text stands for, read independently of the locale, as strtod
// would read it: magnitudes beyond the range of double give plus or minus infinity, and those too
// small for it give zero.
double numberValue(std::string_view number);

// The integer part of a valid JSON number's text (the fraction dropped, toward zero), worked out
// on the decimal text itself and saturated to the signed 64-bit range: 1e300 gives the largest
// value and 1.9999999999999999999 gives 1.
int64_t integerPart(std::string_view number);

}  // namespace kavo::json
