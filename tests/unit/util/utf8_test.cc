#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavo {
namespace {

TEST(Utf8Test, ValidityTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII, long enough for the eight-byte path", true},
      {std::string("nul\0inside", 10), true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
      {"\xEF\xBF\xBD", true},       // U+FFFD
      {"\x80", false},              // a lone continuation byte
      {"\xC3", false},              // cut short
      {"abcdefgh\xE2\x82", false},  // cut short after the fast path
      {"\xC0\xAF", false},          // overlong "/"
      {"\xC1\xBF", false},
      {"\xE0\x80\xAF", false},      // overlong, three bytes
      {"\xF0\x80\x80\xAF", false},  // overlong, four bytes
      {"\xED\xA0\x80", false},      // U+D800, a surrogate
      {"\xED\xBF\xBF", false},      // U+DFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},  // five-byte form
      {"\xFE", false},
      {"\xE2\x28\xA1", false},  // bad second byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Test, DecodeStepsOverBadBytesOneAtATime) {
  const std::string text = "a\xC3\xA9\xFF\xF0\x9F\x98\x80";
  size_t pos = 0;
  EXPECT_EQ(decodeUtf8(text, &pos), U'a');
  EXPECT_EQ(decodeUtf8(text, &pos), U'\u00E9');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(decodeUtf8(text, &pos), std::nullopt);
  EXPECT_EQ(pos, 4u);
  EXPECT_EQ(decodeUtf8(text, &pos), U'\U0001F600');
  EXPECT_EQ(pos, text.size());
}

TEST(Utf8Test, TrimTable) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {" a b ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},              // NO-BREAK SPACE, IDEOGRAPHIC SPACE
      {"\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"},  // LINE/PARAGRAPH SEPARATOR, NEXT LINE
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // ZERO WIDTH SPACE is not white space
      {" \xFF ", "\xFF"},                          // a bad byte is kept like any character
      {"\xC2 ", "\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimUnicodeSpace(c.text), c.trimmed) << testing::PrintToString(c.text);
  }
}

// Replaces every ill-formed step with "?" and keeps the rest, so a case shows where each maximal
// ill-formed subpart ends.
std::string stepsShown(const std::string& bytes) {
  std::string shown;
  for (size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = utf8Step(bytes, pos);
    EXPECT_GE(step.length, 1u);
    shown += step.valid ? bytes.substr(pos, step.length) : "?";
    pos += step.length;
  }
  return shown;
}

TEST(Utf8Test, IllFormedPartsEndWhereTheSequenceCannotContinue) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      // The Unicode Standard's own example for U+FFFD substitution (table 3-8).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a???b?c??d"},
      {"\xC0\xAF", "??"},            // never a lead byte: each byte alone
      {"\xE0\x80\xAF", "???"},       // overlong: the second byte is out of range
      {"\xED\xA0\x80", "???"},       // a surrogate, the same way
      {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
      {"\xF0\x9F\x98", "?"},         // cut short at the end: one part
      {"\xF0\x9F\x98x", "?x"},       // cut short by a character
      {"\xE2\x82\xE2\x82\xAC", "?\xE2\x82\xAC"},
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stepsShown(c.bytes), c.shown) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Test, EncodesEveryBoundaryCodePointSoThatItDecodesBack) {
  for (const uint32_t u : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu, 0xFFFFu,
                           0x10000u, 0x10FFFFu}) {
    const char32_t c = u;
    std::string text;
    appendUtf8(text, c);
    EXPECT_TRUE(isValidUtf8(text)) << std::hex << u;
    size_t pos = 0;
    EXPECT_EQ(decodeUtf8(text, &pos), c) << std::hex << u;
    EXPECT_EQ(pos, text.size()) << std::hex << u;
  }
}

}  // namespace
}  // namespace kavo
