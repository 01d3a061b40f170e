// Small UTF-8 helpers for text that comes from outside: a strict validity test, a one-code-point
// decoder, and trimming of Unicode white space. Text that fails the strict test is never guessed
// at; callers refuse it or treat it as empty. Pure functions; usable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kavo {

// True when `text` is well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates
// (U+D800-U+DFFF), nothing above U+10FFFF, and no sequence cut short. The empty text is valid.
bool isValidUtf8(std::string_view text);

// Decodes the code point that starts at text[*pos] and moves *pos past it. When the bytes there
// are not a well-formed sequence, gives nothing and moves *pos past one byte only, so a caller
// that keeps going resynchronises on the next byte.
// REQUIRES: *pos < text.size().
std::optional<char32_t> decodeUtf8(std::string_view text, size_t* pos);

// True for the code points that count as white space or a line break: the ASCII ones (tab, line
// feed, vertical tab, form feed, carriage return, blank) and the Unicode ones (U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t c);

// `text` without the white space and line breaks (isUnicodeSpace) at either end. Bytes that are
// not well-formed UTF-8 are kept, as any other non-space character would be.
std::string_view trimUnicodeSpace(std::string_view text);

}  // namespace kavo
