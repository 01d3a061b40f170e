// Reads a JavaScript string literal, delimited by quotation marks or apostrophes, back into the
// UTF-8 text of the string it denotes, the way a script engine would. Covers the escapes the shell
// writes (one-letter escapes, \xhh, \uhhhh with UTF-16 pairs) and refuses anything else, so a
// literal the shell writes wrongly fails the reading instead of reading as something else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace kavo::test {

inline std::optional<std::string> readScriptLiteral(std::string_view literal) {
  if (literal.size() < 2) return std::nullopt;
  const char quote = literal.front();
  if ((quote != '"' && quote != '\'') || literal.back() != quote) return std::nullopt;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  auto hexValue = [&](size_t at, size_t digits) -> std::optional<unsigned> {
    if (at + digits > body.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t k = 0; k < digits; ++k) {
      const char h = body[at + k];
      const int digit = h >= '0' && h <= '9'   ? h - '0'
                        : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  std::string text;
  unsigned pendingHigh = 0;  // a high surrogate waiting for its low half
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == quote || c == '\n' || c == '\r') return std::nullopt;  // ends or breaks the literal
    if (c != '\\') {
      if (pendingHigh) return std::nullopt;
      text += c;
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    i += 2;
    unsigned unit = 0;
    switch (e) {
      case '"':
      case '\'':
      case '\\':
        unit = static_cast<unsigned char>(e);
        break;
      case 'b':
        unit = '\b';
        break;
      case 'f':
        unit = '\f';
        break;
      case 'n':
        unit = '\n';
        break;
      case 'r':
        unit = '\r';
        break;
      case 't':
        unit = '\t';
        break;
      case 'x': {
        const auto v = hexValue(i, 2);
        if (!v) return std::nullopt;
        unit = *v;
        i += 2;
        break;
      }
      case 'u': {
        const auto v = hexValue(i, 4);
        if (!v) return std::nullopt;
        unit = *v;
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
    if (unit >= 0xD800 && unit < 0xDC00) {
      if (pendingHigh) return std::nullopt;
      pendingHigh = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit < 0xE000) {
      if (!pendingHigh) return std::nullopt;
      appendUtf8(text, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
      pendingHigh = 0;
      continue;
    }
    if (pendingHigh) return std::nullopt;
    appendUtf8(text, unit);
  }
  if (pendingHigh) return std::nullopt;
  return text;
}

}  // namespace kavo::test
