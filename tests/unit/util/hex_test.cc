/*
 * Checks the hex helpers over all byte values and with a bad character at each digit position; -1
 * is the answer for whatever is not entirely hex digits.
 */
#include "util/hex.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(HexTest, DigitsOfEitherCaseAndNothingElse) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    int expected = -1;
    if (c >= '0' && c <= '9') expected = c - '0';
    if (c >= 'a' && c <= 'f') expected = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') expected = c - 'A' + 10;
    EXPECT_EQ(hexDigitValue(ch), expected) << c;
  }
}

TEST(HexTest, BytesAndUnitsNeedEveryDigit) {
  EXPECT_EQ(hexByteValue("2F"), 0x2F);
  EXPECT_EQ(hexByteValue("ff"), 0xFF);
  EXPECT_EQ(hexByteValue("g0"), -1);
  EXPECT_EQ(hexByteValue("0g"), -1);
  EXPECT_EQ(hexUnitValue("00e9"), 0xE9);
  EXPECT_EQ(hexUnitValue("FFFF"), 0xFFFF);
  EXPECT_EQ(hexUnitValue("d83D"), 0xD83D);
  // Puts x at each position in turn, then tries a space and a minus sign. A lenient parser such as
  // strtol() would accept 0x00 and -123.
  for (const char* bad : {"x000", "0x00", "00x0", "000x", "12 4", "-123"}) {
    EXPECT_EQ(hexUnitValue(bad), -1) << bad;
  }
}

}  // namespace
}  // namespace kavo
