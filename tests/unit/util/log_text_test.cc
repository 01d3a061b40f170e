#include "util/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

TEST(LogTextTest, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text \xC3\xA9 \xF0\x9F\x8E\xAE stays", "plain text \xC3\xA9 \xF0\x9F\x8E\xAE stays"},
      {"tab\tstays", "tab\tstays"},
      // A page cannot start a line of the shell's own...
      {"ok\n[native] update installed", "ok\\n[native] update installed"},
      {"a\r\nb", "a\\r\\nb"},
      // ...nor reach the terminal with an escape sequence (clear screen, retitle, bell).
      {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      // C1 controls in their UTF-8 form: U+0085 (next line) and U+009B (CSI).
      {"a\xC2\x85z\xC2\x9B"
       "31m",
       "a\\u0085z\\u009b31m"},
      // Neighbours of the C1 range are printable and stay: U+00A0, U+00BF.
      {"\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
      // Bytes that are not UTF-8 pass through, also a 0xC2 at the very end.
      {"\x85\x9B\xFF", "\x85\x9B\xFF"},
      {"end\xC2", "end\xC2"},
      // A backslash already in the text is left alone.
      {"C:\\games\\n", "C:\\games\\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeLogText(c.text), c.logged) << testing::PrintToString(c.text);
  }
}

TEST(LogTextTest, AppendsAfterWhatIsThere) {
  std::string line = "[game] ";
  appendEscapedLogText(line, "x\ny");
  EXPECT_EQ(line, "[game] x\\ny");
}

}  // namespace
}  // namespace kavo
