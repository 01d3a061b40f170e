#include "util/utf8.h"

#include <cstdint>

namespace kavo {
namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The length of the well-formed sequence starting at text[pos], or 0 when there is none. The
// ranges of the second byte are those of RFC 3629's table: they rule out overlong forms,
// surrogates and code points above U+10FFFF without decoding.
size_t sequenceLength(std::string_view text, size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return 1;
  size_t length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[pos + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(static_cast<unsigned char>(text[pos + i]))) return 0;
  }
  return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    // Plain ASCII is by far the most common content; skip it eight bytes at a time.
    while (text.size() - pos >= 8) {
      std::uint64_t word = 0;
      for (size_t i = 0; i < 8; ++i) {
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[pos + i])) << (8 * i);
      }
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    if (pos >= text.size()) break;
    const size_t length = sequenceLength(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::optional<char32_t> decodeUtf8(std::string_view text, size_t* pos) {
  const size_t length = sequenceLength(text, *pos);
  if (length == 0) {
    ++*pos;
    return std::nullopt;
  }
  const auto b0 = static_cast<unsigned char>(text[*pos]);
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

bool isUnicodeSpace(char32_t c) {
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
    if (c && isUnicodeSpace(*c)) continue;
    if (begin == text.size()) begin = start;
    end = pos;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

}  // namespace kavo
