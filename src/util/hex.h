// Hexadecimal digits as they appear in JSON \u escapes and URL percent escapes. Header only, so
// the scanners that test digits byte by byte keep them inline. Pure functions.
#pragma once

#include <array>
#include <cstdint>

namespace kavo {

namespace hex_detail {
// The value of every byte read as a hex digit, 0xFF for bytes that are not one.
inline constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = 0xFF;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();
}  // namespace hex_detail

// The value 0-15 of one hex digit of either case, or -1 when `c` is not one.
constexpr int hexDigitValue(char c) {
  const std::uint8_t v = hex_detail::kValues[static_cast<unsigned char>(c)];
  return v == 0xFF ? -1 : v;
}

// The value of the two hex digits at p[0] and p[1] (one byte, as in "%2F"), or -1 when either is
// not a hex digit.
// REQUIRES: two bytes are readable at p.
constexpr int hexByteValue(const char* p) {
  const int hi = hexDigitValue(p[0]);
  const int lo = hexDigitValue(p[1]);
  return (hi | lo) < 0 ? -1 : hi << 4 | lo;
}

// The value of the four hex digits at p[0] to p[3] (a UTF-16 unit, as in "\u00e9"), or -1 when
// any of them is not a hex digit.
// REQUIRES: four bytes are readable at p.
constexpr int hexUnitValue(const char* p) {
  const int a = hexDigitValue(p[0]);
  const int b = hexDigitValue(p[1]);
  const int c = hexDigitValue(p[2]);
  const int d = hexDigitValue(p[3]);
  return (a | b | c | d) < 0 ? -1 : a << 12 | b << 8 | c << 4 | d;
}

}  // namespace kavo
