/*
 * Checks, decodes, encodes and trims UTF-8 text. isValidUtf8 and decodeUtf8 both leave the
 * judgement of a sequence to utf8Step, so they agree on what is well-formed, and trimUnicodeSpace
 * moves through the text with decodeUtf8. None of them keeps state between calls; the position
 * lives with the caller.
 */
#include "util/utf8.h"

#include <cstdint>

namespace kavo {

bool isValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Plain ASCII is by far the most common content; skip it eight bytes at a time.
    while (text.size() - pos >= 8) {
      std::uint64_t word = 0;
      for (size_t i = 0; i < 8; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[pos + i])) << (8 * i);
      }
      // A set top bit marks a non-ASCII byte somewhere in the eight. The steps below then advance
      // one sequence at a time, and the fast path is tried again after each.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    // The fast path may have used up the text exactly, and utf8Step needs at least one byte.
    if (pos >= text.size()) break;
    const Utf8Step step = utf8Step(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::optional<char32_t> decodeUtf8(std::string_view text, size_t* pos) {
  const Utf8Step step = utf8Step(text, *pos);
  if (!step.valid) {
    // One byte, not step.length: E2 82 41 gives nothing twice, then "A".
    ++*pos;
    return std::nullopt;
  }
  const size_t length = step.length;
  const auto b0 = static_cast<unsigned char>(text[*pos]);
  // Strips the length marker from the lead byte; each later byte adds six bits. E2 82 AC goes from
  // 0x2 through 0x82 to 0x20AC.
  char32_t c = length == 1   ? b0
               : length == 2 ? (b0 & 0x1Fu)
               : length == 3 ? (b0 & 0x0Fu)
                             : (b0 & 0x07u);
  for (size_t i = 1; i < length; ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[*pos + i]) & 0x3Fu);
  }
  *pos += length;
  return c;
}

// Picks the shortest form by range, so overlong output can't arise. The precondition isn't
// checked: a surrogate would come out as three bytes that isValidUtf8 refuses.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 2);
  } else if (c < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (c >> 12)),
                          static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 3);
  } else {
    const char bytes[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(bytes, 4);
  }
}

bool isUnicodeSpace(char32_t c) {
  // Settles everything up to the blank at once; the other control characters, NUL included, aren't
  // space.
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view text) {
  // One forward pass: the first non-space code point starts the result, and the end of the last
  // one ends it. Walking forward keeps multi-byte decoding in one place.
  size_t begin = text.size();
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const auto c = decodeUtf8(text, &pos);
    // An ill-formed byte decodes to nothing and so counts as content, which keeps it in the
    // result.
    if (c && isUnicodeSpace(*c)) continue;
    if (begin == text.size()) begin = start;
    end = pos;
  }
  // With no content found, begin is still the size and end still 0. For " a b " they are 1 and 4,
  // which gives "a b".
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

}  // namespace kavo
