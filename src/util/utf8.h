// UTF-8 for text that comes from outside: the one rule for what a well-formed sequence is (and,
// for text that breaks it, where each ill-formed part ends), a strict validity test, a
// one-code-point decoder and encoder, and trimming of Unicode white space. Text that fails the
// strict test is never guessed at; callers refuse it, treat it as empty, or replace each
// ill-formed part with U+FFFD. Pure functions; usable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// One step through UTF-8 text: how many bytes the sequence at the current position takes up,
// and whether they are a well-formed sequence.
struct Utf8Step {
  size_t length;  // at least one
  bool valid;     // false: `length` bytes are one maximal ill-formed subpart
};

// Looks at the sequence that starts at p[0]; `available` (at least one) bytes are readable. A
// well-formed sequence follows the table of well-formed byte sequences of the Unicode Standard
// (RFC 3629): no overlong forms, no surrogates (U+D800-U+DFFF), nothing above U+10FFFF, nothing
// cut short. Otherwise the step is the maximal ill-formed subpart, in the sense of the Unicode
// Standard's "best practice for U+FFFD substitution" (the rule browsers' TextDecoder follows): it
// ends before the first byte that cannot continue the sequence, and a byte that cannot start a
// sequence is one part on its own. Inline: the JSON scanner and the script escaper call it on
// every non-ASCII byte.
inline Utf8Step utf8Step(const unsigned char* p, size_t available) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true};
  size_t needed = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead < 0xC2) {
    return {1, false};  // a continuation byte, or the lead of an overlong two-byte form
  } else if (lead < 0xE0) {
    needed = 2;
  } else if (lead < 0xF0) {
    needed = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead < 0xF5) {
    needed = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {1, false};
  }
  if (available < 2 || p[1] < low || p[1] > high) return {1, false};
  size_t length = 2;
  while (length < needed && length < available && (p[length] & 0xC0) == 0x80) ++length;
  return {length, length == needed};
}

// The same step for text[pos].
// REQUIRES: pos < text.size().
inline Utf8Step utf8Step(std::string_view text, size_t pos) {
  return utf8Step(reinterpret_cast<const unsigned char*>(text.data()) + pos, text.size() - pos);
}

// True when `text` is well-formed UTF-8 (every step valid). The empty text is valid.
bool isValidUtf8(std::string_view text);

// Decodes the code point that starts at text[*pos] and moves *pos past it. When the bytes there
// are not a well-formed sequence, gives nothing and moves *pos past one byte only, so a caller
// that keeps going resynchronises on the next byte.
// REQUIRES: *pos < text.size().
std::optional<char32_t> decodeUtf8(std::string_view text, size_t* pos);

// Appends the UTF-8 form of `c` to `out`.
// REQUIRES: c is a Unicode scalar value (at most U+10FFFF and not a surrogate).
void appendUtf8(std::string& out, char32_t c);

// True for the code points that count as white space or a line break: the ASCII ones (tab, line
// feed, vertical tab, form feed, carriage return, blank) and the Unicode ones (U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t c);

// `text` without the white space and line breaks (isUnicodeSpace) at either end. Bytes that are
// not well-formed UTF-8 are kept, as any other non-space character would be.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace kavo
