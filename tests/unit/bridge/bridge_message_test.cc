/*
 * Feeds JSON texts to the message parser and checks what it keeps of them. Parsing validates the
 * whole text but stores the member values undecoded, as views into the caller's buffer with a
 * kind. Decoding happens later, in static readers that take the pointer from member(), which is
 * null for an absent name. So the buffer has to outlive the message, and the readers have to cope
 * with null.
 */
#include "bridge/bridge_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kavo {
namespace {

using Kind = BridgeValue::Kind;

// Besides texts that aren't objects, this covers near misses that lenient readers take: trailing
// commas, single quotes, unquoted names, a leading zero, a byte order mark, and "/" as the
// overlong UTF-8 pair C0 AF.
TEST(BridgeMessageTest, RefusesEverythingButAValidObject) {
  // clang-format off
  const char* refused[] = {
      "",           "  ",          "\"save\"",     "5",          "null",
      "[{\"cmd\":\"save\"}]",      "{",            "{\"cmd\":}", "{\"cmd\" \"x\"}",
      "{\"cmd\":\"x\",}",          "{,}",          "{cmd:\"x\"}", "{'cmd':'x'}",
      "{\"cmd\":\"x\"} {}",        "{\"cmd\":\"x\"}x", "{\"a\":[1,2}", "{\"a\":01}",
      "{\"a\":\"\x01\"}",          "{\"a\":\"\xC0\xAF\"}", "{\"a\":\"\\x\"}", "\xEF\xBB\xBF{}",
  };
  // clang-format on
  for (const char* body : refused) {
    // PrintToString escapes the control characters and broken bytes in the failure message.
    EXPECT_FALSE(BridgeMessage::parse(body).has_value()) << testing::PrintToString(body);
  }
  // Built with a length of 3, since a plain C string would end before the zero byte and be just
  // "{}".
  EXPECT_FALSE(BridgeMessage::parse(std::string("{}\0", 3)).has_value());
}

TEST(BridgeMessageTest, RecordsMembersWithTheirKindAndText) {
  // White space around values is dropped, but inside a value it is kept: "[ ]" stays three
  // characters. The named string keeps the buffer alive for the views compared below.
  const std::string body =
      " \r\n{ \"s\" : \"a\\\"b\" ,\"n\":-1.5e3,\"t\":true,\"f\":false,\"z\":null,"
      "\"o\":{\"k\": [1, {}]},\"a\":[ ]}\t";
  const auto message = BridgeMessage::parse(body);
  ASSERT_TRUE(message.has_value());
  const struct {
    const char* name;
    Kind kind;
    const char* raw;
  } expected[] = {
      {"s", Kind::kString, "\"a\\\"b\""}, {"n", Kind::kNumber, "-1.5e3"},
      {"t", Kind::kBool, "true"},         {"f", Kind::kBool, "false"},
      {"z", Kind::kNull, "null"},         {"o", Kind::kObject, "{\"k\": [1, {}]}"},
      {"a", Kind::kArray, "[ ]"},
  };
  for (const auto& e : expected) {
    const BridgeValue* value = message->member(e.name);
    ASSERT_NE(value, nullptr) << e.name;
    EXPECT_EQ(value->kind, e.kind) << e.name;
    EXPECT_EQ(value->raw, e.raw) << e.name;
  }
  // Names are case-sensitive, and an empty name is found only when the object has one.
  EXPECT_EQ(message->member("S"), nullptr);
  EXPECT_EQ(message->member(""), nullptr);
  EXPECT_TRUE(BridgeMessage::parse("{}").has_value());
}

TEST(BridgeMessageTest, ComparesDecodedNamesAndTheLastDuplicateWins) {
  const auto message = BridgeMessage::parse(
      "{\"cmd\":\"first\",\"\\u0063md\":\"save\",\"caf\\u00e9\":1,\"a\\\"b\":2,\"\":3,"
      "\"x\\ud83c\\udfae\":4}");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(BridgeMessage::text(message->member("cmd")), "save");
  EXPECT_EQ(BridgeMessage::number(message->member("caf\xC3\xA9")), 1.0);
  EXPECT_EQ(BridgeMessage::number(message->member("a\"b")), 2.0);
  EXPECT_EQ(BridgeMessage::number(message->member("")), 3.0);
  EXPECT_EQ(BridgeMessage::number(message->member("x\xF0\x9F\x8E\xAE")), 4.0);
  // The escaped spelling is no name of its own: lookups use the decoded form.
  EXPECT_EQ(message->member("\\u0063md"), nullptr);
}

TEST(BridgeMessageTest, NumericCmdIsNotText) {
  const auto message = BridgeMessage::parse("{\"cmd\":5}");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(BridgeMessage::text(message->member("cmd")), std::nullopt);
  EXPECT_EQ(BridgeMessage::text(message->member("missing")), std::nullopt);
}

// A save can be nested far deeper than any recursive reader would survive.
TEST(BridgeMessageTest, DeeplyNestedValueStaysText) {
  // 100000 levels would overflow the stack of a parser that calls itself for each bracket.
  constexpr size_t kDepth = 100000;
  const std::string nested = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string body = "{\"cmd\":\"save\",\"json\":" + nested + "}";
  const auto message = BridgeMessage::parse(body);
  ASSERT_TRUE(message.has_value());
  const BridgeValue* json = message->member("json");
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->kind, Kind::kArray);
  EXPECT_EQ(json->raw.size(), nested.size());
  EXPECT_EQ(json->raw.data(), body.data() + body.find('['));  // not copied
  // With one closing bracket too many the text is refused, so the nested part is really matched
  // and not just skipped.
  EXPECT_FALSE(BridgeMessage::parse("{\"json\":" + nested + "]}").has_value());
}

TEST(BridgeMessageTest, DecodesStringEscapes) {
  // `decoded` is a std::string because one case holds a zero byte. EF BF BD is U+FFFD, which
  // replaces each surrogate without a partner. One expected text is split before "A", as "\xBDA"
  // would be read as a single hex escape.
  const struct {
    const char* literal;
    std::string decoded;
  } cases[] = {
      {"\"\"", ""},
      {"\"plain K\xC3\xA4se\"", "plain K\xC3\xA4se"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"\\u0041\\u00E9\\u2028\"", "A\xC3\xA9\xE2\x80\xA8"},
      {"\"\\u0000\"", std::string(1, '\0')},
      {"\"\\ud83c\\udfae\"", "\xF0\x9F\x8E\xAE"},
      {"\"\\uD83C\\uDFAE\"", "\xF0\x9F\x8E\xAE"},
      {"\"\\ud83c\"", "\xEF\xBF\xBD"},                     // lone high surrogate at the end
      {"\"\\ud83cx\"", "\xEF\xBF\xBDx"},                   // followed by a plain character
      {"\"\\udfae\\ud83c\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // pair in the wrong order
      {"\"\\ud83c\\u0041\"",
       "\xEF\xBF\xBD"
       "A"},  // next escape read on its own
      {"\"\\ud83c\\ud83c\\udfae\"", "\xEF\xBF\xBD\xF0\x9F\x8E\xAE"},
      {"\"\\ud83c\\n\"", "\xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    const std::string body = std::string("{\"v\":") + c.literal + "}";
    const auto message = BridgeMessage::parse(body);
    ASSERT_TRUE(message.has_value()) << body;
    EXPECT_EQ(BridgeMessage::text(message->member("v")), c.decoded) << body;
  }
}

// The text goes into the caller's `storage` and not into a local, because the message points into
// it. `storage` must stay alive and unchanged while the message is used.
std::optional<BridgeMessage> valueMessage(const std::string& valueJson, std::string& storage) {
  storage = "{\"v\":" + valueJson + "}";
  return BridgeMessage::parse(storage);
}

TEST(BridgeMessageTest, Numbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Numbers too large for a double become infinity, and those too small become zero with their
  // sign kept. The exponent alone doesn't decide: 12345678901234567890e300 is about 1.2e319,
  // beyond the largest double of about 1.8e308.
  const struct {
    const char* json;
    std::optional<double> number;
  } cases[] = {
      {"5", 5.0},
      {"-0.25", -0.25},
      {"1E3", 1000.0},
      {"2e-1", 0.2},
      {"18446744073709552000", 18446744073709552000.0},
      {"true", 1.0},
      {"false", 0.0},
      {"1e400", inf},
      {"-1e400", -inf},
      {"12345678901234567890e300", inf},
      {"0.00000000000000000001e-400", 0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
      {"[5]", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string storage;
    const auto message = valueMessage(c.json, storage);
    ASSERT_TRUE(message.has_value()) << c.json;
    const std::optional<double> n = BridgeMessage::number(message->member("v"));
    EXPECT_EQ(n, c.number) << c.json;
    // -0.0 and 0.0 compare equal, so the check above can't tell them apart; the sign bit can.
    if (n && *n == 0.0) {
      EXPECT_EQ(std::signbit(*n), std::signbit(*c.number)) << c.json;
    }
  }
  EXPECT_EQ(BridgeMessage::number(nullptr), std::nullopt);
}

// Fractions are cut toward zero, booleans count as 1 and 0, and values that are no number give -1.
// Numbers beyond long long end at its limits, as converting such a double directly would be
// undefined.
TEST(BridgeMessageTest, ToId) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // The id passes through a double: 9007199254740993 is 2^53 + 1, which a double can't hold, so it
  // comes out one lower.
  const struct {
    const char* json;
    long long id;
  } cases[] = {
      {"5", 5},
      {"5.9", 5},
      {"-5.9", -5},
      {"0", 0},
      {"-0.5", 0},
      {"\"5\"", -1},
      {"true", 1},
      {"false", 0},
      {"null", -1},
      {"{}", -1},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"1e400", kMax},
      {"9223372036854775807", kMax},  // rounds up to 2^63
      {"-9223372036854775808", kMin},
      {"9007199254740993", 9007199254740992},
  };
  for (const auto& c : cases) {
    std::string storage;
    const auto message = valueMessage(c.json, storage);
    ASSERT_TRUE(message.has_value()) << c.json;
    EXPECT_EQ(BridgeMessage::toId(message->member("v")), c.id) << c.json;
  }
  EXPECT_EQ(BridgeMessage::toId(nullptr), -1);
}

TEST(BridgeMessageTest, TextualForm) {
  const struct {
    const char* json;
    const char* form;
  } cases[] = {
      {"\"low \\\"memory\\\"\"", "low \"memory\""},
      {"42", "42"},
      {"-1.5e3", "-1.5e3"},
      {"true", "true"},
      {"null", "null"},
      {"{ \"a\" : [ 1 , \"x y\\\" \" ] }", "{\"a\":[1,\"x y\\\" \"]}"},
      {"[]", "[]"},
  };
  for (const auto& c : cases) {
    std::string storage;
    const auto message = valueMessage(c.json, storage);
    ASSERT_TRUE(message.has_value()) << c.json;
    EXPECT_EQ(BridgeMessage::textualForm(message->member("v")), c.form) << c.json;
  }
  // A missing member gives an empty text, while a JSON null gives "null".
  EXPECT_EQ(BridgeMessage::textualForm(nullptr), "");
}

}  // namespace
}  // namespace kavo
