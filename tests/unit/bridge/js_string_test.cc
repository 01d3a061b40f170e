#include "bridge/js_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "bridge/bridge_message.h"
#include "fakes/script_literal.h"
#include "util/json.h"

namespace kavo {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string literal;
};

class JsStringTableTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(JsStringTableTest, GivesTheExpectedLiteral) {
  EXPECT_EQ(jsString(GetParam().input), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsStringTableTest,
    testing::Values(
        // a ' b " c LF U+2028: seven characters in, sixteen out.
        EscapeCase{"SelfCheck", "a'b\"c\n\xE2\x80\xA8", "\"a'b\\\"c\\n\\u2028\""},
        EscapeCase{"Empty", "", "\"\""}, EscapeCase{"Backslash", "a\\b", "\"a\\\\b\""},
        EscapeCase{"ShortEscapes", "\t\r\b\f\n", "\"\\t\\r\\b\\f\\n\""},
        EscapeCase{"OtherControls", std::string("\x01\x1f\x00z", 4), "\"\\u0001\\u001f\\u0000z\""},
        EscapeCase{"DelIsNotEscaped", "\x7f", "\"\x7f\""},
        EscapeCase{"ParagraphSeparator", "x\xE2\x80\xA9y", "\"x\\u2029y\""},
        EscapeCase{"OtherGeneralPunctuationStays", "\xE2\x80\xA7\xE2\x80\xAA",
                   "\"\xE2\x80\xA7\xE2\x80\xAA\""},
        EscapeCase{"ApostropheAndSolidusStay", "it's a/b", "\"it's a/b\""},
        EscapeCase{"NonAsciiAndEmojiStay", "K\xC3\xA4se \xF0\x9F\x8E\xAE \xE6\x97\xA5",
                   "\"K\xC3\xA4se \xF0\x9F\x8E\xAE \xE6\x97\xA5\""},
        EscapeCase{"ClosingScriptTagStaysAString", "</script><script>alert(1)</script>",
                   "\"</script><script>alert(1)</script>\""},
        // Escapes on both sides of a sixteen-byte block boundary, and a run longer than a block.
        EscapeCase{"LongRuns", std::string(15, 'a') + "\"" + std::string(33, 'b') + "\n",
                   "\"" + std::string(15, 'a') + "\\\"" + std::string(33, 'b') + "\\n\""}),
    [](const testing::TestParamInfo<EscapeCase>& param) { return std::string(param.param.name); });

// Each maximal ill-formed subpart becomes one U+FFFD; what follows it is read afresh.
TEST(JsStringTest, ReplacesInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    std::string input;
    std::string literal;
  } cases[] = {
      // clang-format off
      {"a\xFF" "b", "\"a" + fffd + "b\""},                      // never a lead byte
      {"\x80\x80", "\"" + fffd + fffd + "\""},                  // stray continuations
      {"\xC0\xAF", "\"" + fffd + fffd + "\""},                  // overlong: lead never valid
      {"\xE0\x80\x80", "\"" + fffd + fffd + fffd + "\""},       // overlong three-byte form
      {"\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},       // encoded surrogate
      {"\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},  // past U+10FFFF
      {"\xE2\x82" "x", "\"" + fffd + "x\""},                    // cut short: one replacement
      {"\xF0\x9F\x8E\"", "\"" + fffd + "\\\"\""},               // cut short before a quote
      {"\xE2\x80", "\"" + fffd + "\""},                         // cut short by the end
      {"\xF0\x9F\x8E\xAE\xF0", "\"\xF0\x9F\x8E\xAE" + fffd + "\""},
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsString(c.input), c.literal) << testing::PrintToString(c.input);
  }
}

// Long texts are read in blocks and short ones byte by byte; wherever a tricky piece falls
// relative to a block, the result is the same as for the piece alone.
TEST(JsStringTest, SameResultAtEveryOffset) {
  const std::string pieces[] = {"\"",
                                "\\\\",
                                "\n\x01",
                                "\xE2\x80\xA8",
                                "\xE2\x80\xA9\xE2\x80\xA9",
                                "\xC3\xA4",
                                "\xE6\x97\xA5",
                                "\xF0\x9F\x8E\xAE",
                                "\xE2\x82",
                                "\xF0\x9F\x8E",
                                "\xED\xA0\x80",
                                "\xFF\x80",
                                "\xC3\xA4\"\xE6\x97\xA5\\\xF0\x9F\x8E\xAE\x1f\xE2\x80\xA8"};
  for (const std::string& piece : pieces) {
    const std::string alone = jsString(piece);
    const std::string inner = alone.substr(1, alone.size() - 2);
    for (size_t before = 0; before < 140; ++before) {
      for (size_t after : {0, 1, 3, 15, 16, 17, 70, 200}) {
        const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
        ASSERT_EQ(jsString(text),
                  "\"" + std::string(before, 'a') + inner + std::string(after, 'b') + "\"")
            << testing::PrintToString(piece) << " before " << before << " after " << after;
      }
    }
  }
}

TEST(JsStringTest, AppendKeepsWhatIsThere) {
  std::string out = "x = ";
  appendJsString(out, "\"");
  appendJsString(out, "");
  EXPECT_EQ(out, "x = \"\\\"\"\"\"");
}

TEST(JsStringTest, CommandAndRelayReplyScripts) {
  EXPECT_EQ(commandScript("pause"), "window.KavoGame && window.KavoGame.command(\"pause\")");
  EXPECT_EQ(relayReplyScript(7, 0, ""), "window.KavoNet && window.KavoNet.reply(7, 0, \"\")");
  EXPECT_EQ(relayReplyScript(-1, 200, "{\"ok\":true}\n"),
            "window.KavoNet && window.KavoNet.reply(-1, 200, \"{\\\"ok\\\":true}\\n\")");
}

// Random well-formed UTF-8, weighted toward the characters that need care.
std::string randomText(std::mt19937& rng) {
  static constexpr char32_t kInteresting[] = {'"',  '\\',   '\n',   '\r',   '\t',
                                              0,    0x1f,   0x7f,   '/',    '\'',
                                              0xe9, 0x2028, 0x2029, 0xfffd, 0x10ffff};
  // Long enough that many texts are read in blocks rather than byte by byte.
  std::uniform_int_distribution<int> lengthDist(0, 300);
  std::uniform_int_distribution<int> choice(0, 3);
  std::uniform_int_distribution<size_t> pick(0, std::size(kInteresting) - 1);
  std::uniform_int_distribution<uint32_t> anyCodePoint(0, 0x10ffff);
  std::uniform_int_distribution<uint32_t> ascii(0, 0x7f);
  std::string out;
  const int length = lengthDist(rng);
  for (int i = 0; i < length; ++i) {
    char32_t cp;
    switch (choice(rng)) {
      case 0:
        cp = kInteresting[pick(rng)];
        break;
      case 1:
        do cp = anyCodePoint(rng);
        while (cp >= 0xd800 && cp <= 0xdfff);
        break;
      default:
        cp = ascii(rng);
        break;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

// Reading the literal back as JSON gives the text unchanged, and the literal holds no raw byte
// that a script parser would take as a line end or a JSON parser would refuse.
TEST(JsStringTest, ReadsBackAsTheSameText) {
  std::mt19937 rng(20260401);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = randomText(rng);
    const std::string literal = jsString(text);
    ASSERT_EQ(json::validate(literal), std::optional<char>('"')) << literal;
    EXPECT_EQ(literal.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(literal.find("\xE2\x80\xA9"), std::string::npos);
    const std::string body = "{\"t\":" + literal + "}";
    const auto message = BridgeMessage::parse(body);
    ASSERT_TRUE(message.has_value()) << body;
    EXPECT_EQ(BridgeMessage::text(message->member("t")), std::optional<std::string>(text));
  }
}

// The same text in each form, and what each form makes of text that is not UTF-8.
TEST(ScriptLiteralTest, EachFormWritesItsOwnLiteral) {
  const std::string mixed = "a'b\"\\\n\x01\x7f\xC3\xA9\xC4\x80\xE2\x80\xA8\xF0\x9F\x8E\xAE";
  const struct {
    LiteralForm form;
    std::string input;
    std::string literal;
    bool utf8;
  } cases[] = {
      {LiteralForm::kJson, mixed,
       "\"a'b\\\"\\\\\\n\\u0001\x7f\xC3\xA9\xC4\x80\\u2028\xF0\x9F\x8E\xAE\"", true},
      {LiteralForm::kAsciiJson, mixed,
       R"("a'b\"\\\n\u0001)"
       "\x7f"
       R"(\u00e9\u0100\u2028\ud83c\udfae")",
       true},
      {LiteralForm::kSave, mixed,
       R"('a\'b"\\\n\x01)"
       "\x7f"
       R"(\xe9\u0100\u2028\ud83c\udfae')",
       true},
      {LiteralForm::kJson, "x\xFFy", "\"x\xEF\xBF\xBDy\"", false},
      {LiteralForm::kAsciiJson, "x\xE2\x80", R"("x\ufffd")", false},
      {LiteralForm::kSave, "\xED\xA0\x80'", R"('\ufffd\ufffd\ufffd\'')", false},
      {LiteralForm::kSave, "", "''", true},
  };
  for (const auto& c : cases) {
    std::string out = "x = ";
    EXPECT_EQ(appendScriptLiteral(out, c.input, c.form), c.utf8) << testing::PrintToString(c.input);
    EXPECT_EQ(out, "x = " + c.literal) << testing::PrintToString(c.input);
  }
}

// The ASCII forms, long texts read in blocks and short ones byte by byte: ASCII throughout, and
// read as a script engine reads it the literal gives the text back.
TEST(ScriptLiteralTest, AsciiFormsReadBackAsTheSameText) {
  std::mt19937 rng(20261216);
  for (const LiteralForm form : {LiteralForm::kAsciiJson, LiteralForm::kSave}) {
    for (int round = 0; round < 2000; ++round) {
      const std::string text = std::string(round % 70, 'a') + randomText(rng);
      std::string literal;
      ASSERT_TRUE(appendScriptLiteral(literal, text, form));
      for (const char c : literal) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << literal;
      }
      EXPECT_EQ(test::readScriptLiteral(literal), std::optional<std::string>(text)) << literal;
    }
  }
}

}  // namespace
}  // namespace kavo
