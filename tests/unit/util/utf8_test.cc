#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace kavo
