/*
 * Checks how UpdateFeed::fromJson turns JSON text into a feed, and which texts it refuses. The
 * tests pass literal JSON in and compare the fields that come out. A text that isn't strict JSON,
 * or isn't an object with a "version" key, gives an empty result. Once a version is there, an
 * unusable value in another key falls back to that field's default and the feed is still accepted.
 * Results are tested with ASSERT_TRUE before a field is read, because an empty one has no fields
 * to read.
 */
#include "updater/update_feed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kavo {
namespace {

// The two ends of the size field's range, where numbers too large or too small for it are expected
// to stop.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(UpdateFeedTest, ReadsAConformingFeed) {
  const auto feed = UpdateFeed::fromJson(R"({
    "version": "1.4.0",
    "url": "https://updates.tollwick.example/updates/KavoDash-1.4.0.dmg",
    "sha256": "AB12cd34EF",
    "size": 48211337,
    "notes": ["Faster loading.", "New level: the Quarry."],
    "major": 1,
    "signature": "c2lnbmF0dXJl\/+=="
  })");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->version, "1.4.0");
  EXPECT_EQ(feed->url, "https://updates.tollwick.example/updates/KavoDash-1.4.0.dmg");
  // The hash is lowered to one case while the signature below keeps its own. Ten digits are enough
  // here, so the reader doesn't insist on a hash of full length.
  EXPECT_EQ(feed->sha256, "ab12cd34ef");
  EXPECT_EQ(feed->size, 48211337);
  EXPECT_EQ(feed->notes, (std::vector<std::string>{"Faster loading.", "New level: the Quarry."}));
  EXPECT_EQ(feed->major, 1);
  EXPECT_EQ(feed->signature, "c2lnbmF0dXJl/+==");  // decoded, case kept
}

// The version is a bare number here, which also shows that it needn't be a string. A missing major
// stays unset, so it can be told apart from a major of 0.
TEST(UpdateFeedTest, OnlyVersionGivesDefaults) {
  const auto feed = UpdateFeed::fromJson(R"({"version":2})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->version, "2");
  EXPECT_EQ(feed->url, "");
  EXPECT_EQ(feed->sha256, "");
  EXPECT_EQ(feed->size, 0);
  EXPECT_TRUE(feed->notes.empty());
  EXPECT_FALSE(feed->major);
  EXPECT_EQ(feed->signature, "");
}

// Each text is either broken JSON or sound JSON of the wrong shape. Keys are case-sensitive, so
// "Version" doesn't count, and an array around a good feed isn't unwrapped.
TEST(UpdateFeedTest, RejectsWhatIsNoFeed) {
  const char* cases[] = {
      "",
      "[]",
      R"([{"version":"1"}])",
      "{}",
      R"({"Version":"1"})",
      R"({"url":"https://x.example/a.dmg"})",
      "2",
      R"("1.2.3")",
      "null",
      R"({"version":"1")",              // cut short
      R"({"version":"1"} x)",           // text after the document
      R"({"version":"1",})",            // trailing comma
      R"({"version":01})",              // leading zero
      R"({"version":"1", "x": [1,]})",  // broken in a key nobody reads
      R"({'version':'1'})",
      "{\"version\":\"a\tb\"}",          // raw control character in a string
      "{\"version\":\"\xC0\xAF\"}",      // overlong UTF-8
      "{\"version\":\"\xED\xA0\x80\"}",  // encoded surrogate
      R"({"version":"\x"})",             // unknown escape
      R"({"version":"\u12"})",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(UpdateFeed::fromJson(text)) << text;
  }
  // A NUL byte after the document is text after the document.
  EXPECT_FALSE(UpdateFeed::fromJson(std::string("{\"version\":\"1\"}\0", 16)));
}

struct TextCase {
  const char* json;  // the value of "version"
  const char* text;
};

// Plain integers keep their source digits, even "-0". Numbers with a fraction or an exponent are
// rewritten in their short form: 2.0 gives "2", 1.25e2 gives "125", 1e20 is written out and 1e21
// keeps an exponent. Arrays and objects come back as compact JSON, with blanks inside strings
// kept.
TEST(UpdateFeedTest, VersionOfAnyTypeBecomesText) {
  const TextCase cases[] = {
      {R"("1.4.0")", "1.4.0"},
      {"2", "2"},
      {"-0", "-0"},
      {"12345678901234567890123", "12345678901234567890123"},  // no digit lost
      {"1.5", "1.5"},
      {"2.0", "2"},
      {"0.1", "0.1"},
      {"1.25e2", "125"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"1.5e-8", "1.5e-8"},
      {"1e400", "1e400"},  // beyond a double: the source text
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {R"([ 1, { "a" : "b c" } ])", R"([1,{"a":"b c"}])"},
      {R"("caf\u00e9 \ud83d\ude00")", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},  // a lone surrogate becomes U+FFFD
      {R"("a\"\\\/\b\f\n\r\t")", "a\"\\/\b\f\n\r\t"},
  };
  for (const auto& c : cases) {
    // The value is pasted in unquoted, so a row for a JSON string has to bring its own quotes.
    const std::string json = std::string(R"({"version":)") + c.json + "}";
    const auto feed = UpdateFeed::fromJson(json);
    ASSERT_TRUE(feed) << json;
    EXPECT_EQ(feed->version, c.text) << json;
  }
}

struct SizeCase {
  const char* json;  // the value of "size"
  int64_t size;
};

// Numbers are cut toward zero after the exponent is applied, so 0.0001e4 gives 1, and they stop at
// the ends of the range. Strings are stricter: an optional sign and decimal digits that fit, or
// else 0. That is why 9223372036854775808 gives kMax as a number but 0 in quotes.
TEST(UpdateFeedTest, SizeTable) {
  const SizeCase cases[] = {
      {"1234", 1234},
      {R"("1234")", 1234},
      {R"("+7")", 7},
      {R"("-7")", -7},
      {"12.9", 12},
      {"-12.9", -12},
      {"1.5e3", 1500},
      {"0.0001e4", 1},
      {"1e-5", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},  // saturates
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"123456789012345678901234567890", kMax},
      {"1e300", kMax},
      {"-1e300", kMin},
      {"1e999999999999999999999", kMax},
      {"1e-999999999999999999999", 0},
      {R"("1234 ")", 0},  // no blanks around
      {R"(" 1234")", 0},
      {R"("12a")", 0},
      {R"("1.5")", 0},
      {R"("0x10")", 0},
      {R"("")", 0},
      {R"("+")", 0},
      {R"("+-1")", 0},
      {R"("9223372036854775808")", 0},  // a string that does not fit
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"({"version":"1","size":)") + c.json + "}";
    const auto feed = UpdateFeed::fromJson(json);
    ASSERT_TRUE(feed) << json;
    EXPECT_EQ(feed->size, c.size) << json;
  }
}

TEST(UpdateFeedTest, NotesKeepTextAndNumbersAndDropEmptyLines) {
  auto feed = UpdateFeed::fromJson(R"({"version":"1","notes":["a","",3]})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->notes, (std::vector<std::string>{"a", "3"}));

  // Entries become text by the same rules as the version, so 2.50 turns into "2.5" and "{ }" into
  // "{}". Only an entry whose text is empty is dropped; null stays as the word.
  feed = UpdateFeed::fromJson(R"({"version":"1","notes":[true,null,[],{ },2.50,"\u00e9"]})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->notes, (std::vector<std::string>{"true", "null", "[]", "{}", "2.5", "\xC3\xA9"}));

  // A lone string isn't taken as a list of one note.
  feed = UpdateFeed::fromJson(R"({"version":"1","notes":"just one line"})");
  ASSERT_TRUE(feed);
  EXPECT_TRUE(feed->notes.empty());
}

// Unlike version and size, these keys aren't converted from another type: a url of 5 reads as
// empty, and a major of "2" in quotes stays unset.
TEST(UpdateFeedTest, KeysOfAnotherTypeReadAsDefaults) {
  const auto feed = UpdateFeed::fromJson(
      R"({"version":"1","url":5,"sha256":["AB"],"major":"2","notes":{"a":"b"},"signature":7})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->signature, "");
  EXPECT_EQ(feed->url, "");
  EXPECT_EQ(feed->sha256, "");
  EXPECT_FALSE(feed->major);
  EXPECT_TRUE(feed->notes.empty());

  // A number with a fraction is still a number, so major is cut to 2 and not left unset.
  const auto fractional = UpdateFeed::fromJson(R"({"version":"1","major":2.7})");
  ASSERT_TRUE(fractional);
  EXPECT_EQ(fractional->major, 2);
}

TEST(UpdateFeedTest, KeysAreMatchedAfterDecodingAndTheLastOneCounts) {
  const auto feed = UpdateFeed::fromJson(
      R"({"version":"1.0","vers\u0069on":"1.1","url":"a","url":"b","size":1,"size":"x"})");
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->version, "1.1");
  EXPECT_EQ(feed->url, "b");
  // The last "size" wins even though it is unusable; the reader doesn't go back to the earlier 1.
  EXPECT_EQ(feed->size, 0);
}

TEST(UpdateFeedTest, WhatARealFeedMayAlsoHoldIsAccepted) {
  // Huge numbers and deep nesting in keys the reader does not use, a byte order mark, and white
  // space all around.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  const std::string json =
      "\xEF\xBB\xBF \r\n{\"build\":123456789012345678901234567890, "
      "\"stamp\":1e999999, \"extra\":" +
      deep + ", \"version\" : \"1.2\" }\n";
  const auto feed = UpdateFeed::fromJson(json);
  ASSERT_TRUE(feed);
  EXPECT_EQ(feed->version, "1.2");

  // The same depth inside a key that is read, and never closed: it must end in a refusal, not a
  // crash.
  std::string unclosed(100000, '[');
  EXPECT_FALSE(UpdateFeed::fromJson("{\"version\":" + unclosed + "}"));
}

}  // namespace
}  // namespace kavo
