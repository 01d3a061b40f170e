/*
 * Exercises a JSON validator, the readers that share its scanner, and the helpers that turn pieces
 * of JSON text into values. validate() gives the first byte of the document's value, or nullopt
 * when the text breaks the JSON grammar or the UTF-8 rules. readObject() and readArray() hand out
 * views into the caller's text, still escaped and unparsed, and kindOf(), decodeString(),
 * compact(), numberValue() and integerPart() work on such pieces. Tables pair inputs with expected
 * results, while loops move one detail across positions, lengths and nesting depths, where the
 * fast paths hand over to the slow ones.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::json {
namespace {

using namespace std::string_literals;

// text is a std::string so that it can hold NUL bytes; why appears only in the output of a failed
// check.
struct Case {
  std::string text;
  const char* why;
};

// Texts the way a page's JSON.stringify (or a person's editor) writes them.
TEST(JsonValidate, AcceptsValidDocumentsAndGivesTheirFirstByte) {
  // first is the byte that opens the value, not the text: the third case begins with a space and
  // still gives '{'.
  const struct {
    std::string text;
    char first;
  } cases[] = {
      {"{}", '{'},
      {"[]", '['},
      {" \t\r\n{ \"a\" : [ 1 , 2 , { \"b\" : null } ] , \"c\" : { } }\n ", '{'},
      {"[true,false,null,\"\",0,-0,{},[]]", '['},
      {"\"text\"", '"'},
      {"0", '0'},
      {"-1", '-'},
      {"true", 't'},
      {"false", 'f'},
      {"null", 'n'},
      // JSON.stringify(2**64) and numbers no machine type can hold are still numbers.
      {"18446744073709552000", '1'},
      {"[" + std::string(1000, '9') + "." + std::string(1000, '0') + "e+" + std::string(500, '7') +
           "]",
       '['},
      {"[0.5,-0.0,1e5,1E5,1e+5,1e-5,-12.25E-0,1e400]", '['},
      {R"(["\"\\\/\b\f\n\r\t","\u00e9\uD83D\uDE00\u0000","\ud800","\uDFFF\uffff"])", '['},
      // Every boundary of the UTF-8 ranges: U+0080, U+07FF, U+0800, U+D7FF, U+E000, U+FFFF,
      // U+10000, U+10FFFF, and DEL, which needs no escape.
      {"[\"\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
       "\xF4\x8F\xBF\xBF\x7F\"]",
       '['},
      {"{\"name\":\"Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x98\x80\"}", '{'},
  };
  for (const auto& c : cases) {
    // A nullopt equals no character, so this one comparison checks both that the text is accepted
    // and which byte is reported. The cut to 80 bytes keeps the long cases readable in the output.
    EXPECT_EQ(validate(c.text), c.first) << c.text.substr(0, 80);
  }
}

TEST(JsonValidate, RefusesInvalidDocuments) {
  // Entries with a NUL need the s suffix. Without it the string would end at the NUL, and "[1]\0"
  // would turn into the valid document [1].
  const Case cases[] = {
      {"", "empty"},
      {" \n\t", "only white space"},
      {"{", "unclosed object"},
      {"[1,2", "unclosed array"},
      {"]", "close without open"},
      {"[1]]", "extra close"},
      {"[1}", "mismatched close"},
      {"{\"a\":1]", "mismatched close in object"},
      {"[1,]", "trailing comma in array"},
      {"{\"a\":1,}", "trailing comma in object"},
      {"[,1]", "leading comma"},
      {"[1 2]", "missing comma"},
      {"{\"a\" 1}", "missing colon"},
      {"{\"a\";1}", "semicolon for colon"},
      {"{\"a\",1}", "comma for colon"},
      {"{\"a\"}", "key without value"},
      {"{\"a\":}", "colon without value"},
      {"{level:3", "unquoted key, unclosed"},
      {"{'a':1}", "single quotes"},
      {"{1:1}", "number as key"},
      {"[1]x", "garbage after the value"},
      {"[1] [2]", "two values"},
      {"[1]\0"s, "NUL after the value"},
      {"\0[1]"s, "NUL before the value"},
      {"\xEF\xBB\xBF[1]", "byte order mark"},
      {"[1]\f", "form feed is not JSON white space"},
      {"[\xC2\xA0]", "no-break space is not JSON white space"},
      {"01", "leading zero"},
      {"-01", "leading zero after minus"},
      {"-", "minus alone"},
      {"+1", "plus sign"},
      {".5", "no integer part"},
      {"1.", "no fraction digits"},
      {"1.e3", "no fraction digits before exponent"},
      {"1e", "no exponent digits"},
      {"1e+", "no exponent digits after sign"},
      {"0x10", "hex"},
      {"[NaN]", "NaN"},
      {"[Infinity]", "Infinity"},
      {"[-Infinity]", "minus Infinity"},
      {"tru", "cut literal"},
      {"[nul]", "cut literal in array"},
      {"True", "capital literal"},
      {"nulL", "misspelt null"},
      {"[trUe]", "misspelt true"},
      {"fals3", "misspelt false"},
      {"truex", "literal with tail"},
      {"\"abc", "unterminated string"},
      {"\"\\", "backslash at end"},
      {"\"\\x\"", "unknown escape"},
      {"\"\\U0041\"", "capital U escape"},
      {"\"\\u12\"", "short unicode escape"},
      {"\"\\u12G4\"", "non-hex unicode escape"},
      {"\"\\u123g\"", "non-hex last digit of unicode escape"},
      {"\"a\tb\"", "raw tab in string"},
      {"\"a\nb\"", "raw line feed in string"},
      {"\"\x1F\"", "raw unit separator in string"},
      {"\"a\0b\""s, "raw NUL in string"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(validate(c.text).has_value()) << c.why;
  }
}

TEST(JsonValidate, RefusesInvalidUtf8) {
  // The entries sit at the edges of what UTF-8 allows. After E0 the second byte must be at least
  // A0, after ED at most 9F, after F0 at least 90 and after F4 at most 8F. Overlong forms spell a
  // character that fits in fewer bytes: C1 BF would be U+007F, which is one byte.
  const Case cases[] = {
      {"\x80", "lone continuation byte"},
      {"\xBF", "lone continuation byte BF"},
      {"\xC0\x80", "overlong NUL"},
      {"\xC1\xBF", "overlong two-byte"},
      {"\xE0\x80\x80", "overlong three-byte"},
      {"\xE0\x9F\xBF", "overlong U+07FF"},
      {"\xED\xA0\x80", "high surrogate U+D800"},
      {"\xED\xBF\xBF", "low surrogate U+DFFF"},
      {"\xF0\x80\x80\x80", "overlong four-byte"},
      {"\xF0\x8F\xBF\xBF", "overlong U+FFFF"},
      {"\xF4\x90\x80\x80", "past U+10FFFF"},
      {"\xF5\x80\x80\x80", "lead F5"},
      {"\xF8\x88\x80\x80\x80", "five-byte form"},
      {"\xFE", "byte FE"},
      {"\xFF", "byte FF"},
      {"\xC3", "cut two-byte"},
      {"\xE2\x82", "cut three-byte"},
      {"\xF0\x9F\x98", "cut four-byte"},
      {"\xC3\x28", "bad continuation"},
      {"\xE2\x28\xA1", "bad second byte"},
      {"\xE2\x82\x28", "bad third byte"},
      {"\xF0\x9F\x98\x28", "bad fourth byte"},
  };
  for (const auto& c : cases) {
    // Inside a string, where the UTF-8 rules apply; and outside, where no such byte may stand.
    EXPECT_FALSE(validate("[\"" + c.text + "\"]").has_value()) << c.why;
    // Here the text stops right behind the bytes, so a cut sequence has nothing after it and the
    // scanner must not read on past the end.
    EXPECT_FALSE(validate("[\"" + c.text).has_value()) << c.why << " at end of text";
    EXPECT_FALSE(validate("[" + c.text + "]").has_value()) << c.why << " outside a string";
  }
}

// Strings are scanned sixteen bytes at a time while sixteen remain and byte by byte after that.
// Moving one byte of interest across every position of a string checks that both paths, and the
// hand-over between them, agree.
TEST(JsonValidate, StringContentIsJudgedTheSameAtEveryPosition) {
  // valid tells whether the string stays good with insert in it. The plain letters around it are
  // harmless, so the insert alone decides the result.
  const struct {
    std::string insert;
    bool valid;
  } inserts[] = {
      {"\xC3\xA9", true},          // é
      {"\xF0\x9F\x98\x80", true},  // 😀
      {"\\\"", true},              // escaped quote, which must not end the string
      {"\\u00e9", true},
      {"\x7F", true},
      {"\x01", false},
      {"\xC0\x80", false},
      {"\xED\xA0\x80", false},
      {"\\q", false},
      {"\"", false},  // ends the string early, leaving garbage
  };
  for (const auto& in : inserts) {
    // Running to 40 passes two blocks of sixteen, so an insert also falls across a block border:
    // with 14 letters before it, a four-byte character takes bytes 14 to 17 of the string's
    // content.
    for (size_t before = 0; before <= 40; ++before) {
      // The closing quote and bracket add two bytes to this: 7 leaves 9 bytes behind the insert
      // and 15 leaves 17. That puts the insert both where a full block still follows and where it
      // does not.
      for (const size_t after : {0, 1, 7, 15, 16, 17, 33}) {
        // The bare quote fails even with nothing around it: in ["""] the first two quotes make an
        // empty string and the third opens one that has no end.
        const std::string text =
            "[\"" + std::string(before, 'a') + in.insert + std::string(after, 'b') + "\"]";
        EXPECT_EQ(validate(text).has_value(), in.valid)
            << "insert " << in.insert << " after " << before << " bytes, " << after
            << " before end";
      }
    }
  }
}

// Digits are counted eight at a time while eight remain; the same move across positions.
TEST(JsonValidate, NumbersAreJudgedTheSameAtEveryLength) {
  // Forty digits are five groups of eight, so the lengths cover whole groups as well as remainders
  // of 1 to 7.
  for (size_t digits = 1; digits <= 40; ++digits) {
    const std::string run(digits, '7');
    for (const std::string tail : {"", " ", "]", ",1]"}) {
      // Tails with a closing bracket need the opening one. The empty tail and the space test a
      // number at the top level instead, where the run may end with the text itself.
      const std::string open = tail.empty() || tail == " " ? "" : "[";
      EXPECT_TRUE(validate(open + run + tail)) << digits << " digits, tail '" << tail << "'";
      // The same run stands as integer part, fraction and exponent, so the counting is checked in
      // all three places.
      EXPECT_TRUE(validate(open + "-" + run + "." + run + "e-" + run + tail)) << digits;
      // After a leading 0 the integer part is complete, so further digits make the text invalid
      // whatever their number.
      EXPECT_FALSE(validate(open + "0" + run + tail)) << "leading zero, " << digits;
      EXPECT_FALSE(validate(open + run + "." + tail)) << "no fraction digits, " << digits;
      EXPECT_FALSE(validate(open + run + "x" + tail)) << "letter after digits, " << digits;
      // Bytes just past the digit range on both sides ('/' and ':'), and bytes whose high half
      // looks like a digit's, must end the run.
      EXPECT_FALSE(validate(open + run + "/" + tail)) << digits;
      EXPECT_FALSE(validate(open + run + ":" + tail)) << digits;
      EXPECT_FALSE(validate(open + run + "\xFA" + tail)) << digits;
    }
  }
}

TEST(JsonValidate, AcceptsDeepNestingWithoutRecursion) {
  constexpr size_t kDepth = 100000;
  EXPECT_EQ(validate(std::string(kDepth, '[') + std::string(kDepth, ']')), '[');

  // Objects and arrays alternate, so every level's kind must come back right when the levels
  // inside it close, across the stack's 64-bit words and its move to the heap.
  std::string open, close;
  // One array and two objects in turn: a pattern of three does not divide 64, so neighbouring
  // words of the stack hold different bits and a level read from the wrong word would show.
  for (size_t i = 0; i < 5000; ++i) {
    open += i % 3 == 0 ? "[" : "{\"k\":";
    // Closers go in at the front because the last container opened is the first to close.
    close.insert(0, i % 3 == 0 ? "]" : "}");
  }
  // The 1 is needed as the innermost value: the last opener is an object whose key still lacks
  // one.
  const std::string nested = open + "1" + close;
  EXPECT_EQ(validate(nested), nested.front());

  // The same with one closing bracket of the wrong kind deep inside is refused.
  std::string broken = nested;
  // Skips the openers and the 1, then goes 1234 closers in. The first closer belongs to level
  // 4999, so this one belongs to level 3765, an array as 3765 % 3 is 0, and its ] becomes }.
  const size_t at = open.size() + 1 + 1234;
  broken[at] = broken[at] == ']' ? '}' : ']';
  EXPECT_FALSE(validate(broken));
}

TEST(JsonValidate, MaxDepthCountsEveryContainerLevel) {
  const struct {
    std::string text;
    size_t depth;  // the deepest nesting in `text`
  } cases[] = {
      {"1", 0},
      {"[]", 1},
      {"{}", 1},
      {"[[]]", 2},
      {"[1,[2,[3]],{}]", 3},
      {R"({"a":{"b":[{}]},"c":[]})", 4},
      {std::string(3000, '[') + std::string(3000, ']'), 3000},
  };
  for (const auto& c : cases) {
    // The limit is inclusive: a text nested exactly as deep as allowed passes, and one level less
    // refuses it.
    EXPECT_TRUE(validate(c.text, c.depth).has_value()) << c.text.substr(0, 40);
    // A depth of 0 has no smaller limit to try: as size_t, 0 - 1 would wrap around to the largest
    // value.
    if (c.depth > 0) {
      EXPECT_FALSE(validate(c.text, c.depth - 1).has_value()) << c.text.substr(0, 40);
    }
  }
  // Only the deepest branch counts, not the number of containers.
  std::string wide = "[";
  // Together with the outer array this makes 2001 containers, yet the deepest is at level 3, so a
  // counter that did not go down at each close would fail here.
  for (int i = 0; i < 1000; ++i) wide += "[[]],";
  wide += "1]";
  EXPECT_TRUE(validate(wide, 3));
  EXPECT_TRUE(isObjectOrArray(wide, 3));
  EXPECT_FALSE(isObjectOrArray(wide, 2));
}

TEST(JsonValidate, RefusesUnbalancedNestingOfAMillionLevels) {
  constexpr size_t kDepth = 1000000;
  EXPECT_FALSE(validate(std::string(kDepth, '[')));
  // One closer too few, then one too many: both ends of the count must be exact even at this
  // depth.
  EXPECT_FALSE(validate(std::string(kDepth, '[') + std::string(kDepth - 1, ']')));
  EXPECT_FALSE(validate(std::string(kDepth, '[') + std::string(kDepth + 1, ']')));
  std::string objects;
  // Each piece opens two levels, an object and an array, so the 125000 pieces make 250000 open
  // levels.
  for (size_t i = 0; i < kDepth / 8; ++i) objects += "{\"a\":[";
  EXPECT_FALSE(validate(objects));
}

TEST(JsonIsObjectOrArray, AcceptsOnlyObjectsAndArrays) {
  EXPECT_TRUE(isObjectOrArray("{\"level\":1}"));
  EXPECT_TRUE(isObjectOrArray(" [1] "));
  for (const char* scalar : {"42", "\"s\"", "true", "false", "null", "-1.5e3"}) {
    // Scalars are valid documents, so the refusal on the next line is due to their kind and not to
    // their grammar.
    EXPECT_TRUE(validate(scalar).has_value()) << scalar;
    EXPECT_FALSE(isObjectOrArray(scalar)) << scalar;
  }
  EXPECT_FALSE(isObjectOrArray("{level:3"));
  EXPECT_FALSE(isObjectOrArray(""));
}

TEST(JsonScanValue, GivesTheOffsetJustPastTheValueAtPos) {
  // end is an offset in the whole text, not a length: 34 in [12,34] starts at 4 and ends at 6. In
  // the second case the ] inside the string does not close the array. 01 stops after the 0, though
  // validate() refuses it as a document.
  const struct {
    std::string text;
    size_t pos;
    std::optional<size_t> end;
  } cases[] = {
      {"{\"a\":[1,2]} tail", 0, 11},
      {"x = [1, {\"b\": \"]\"}] ; y", 4, 19},
      {"say\"hi \\\"you\\\"\"!", 3, 15},
      {"[12,34]", 1, 3},
      {"[12,34]", 4, 6},
      {"-0.5e+3,", 0, 7},
      {"nullable", 0, 4},  // the value ends where the grammar ends; the rest is the caller's
      {"01", 0, 1},
      {"[1, 2] ", 0, 6},
      {" [1]", 0, std::nullopt},  // no white space is skipped before the value
      {"[1]", 3, std::nullopt},   // at the end
      {"[1]", 99, std::nullopt},  // past the end
      {"[1,]", 0, std::nullopt},
      {"{\"a\":1", 0, std::nullopt},
      {"abc", 0, std::nullopt},
      {"[\"\xC0\x80\"]", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanValue(c.text, c.pos), c.end) << c.text << " at " << c.pos;
  }
}

// The readers share the validator's scanner: each accepts exactly the documents validate()
// accepts with its kind of container at the top.
TEST(JsonReaders, AcceptExactlyWhatValidateAcceptsWithTheirContainerOnTop) {
  const std::string texts[] = {
      "{}",
      " [ ] ",
      "{\"a\":1}",
      "[1,\"two\",[3]]",
      "\n{\"a\" : {\"b\" : [ ]} }\t",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{,\"a\":1}",
      "{1:2}",
      "{'a':1}",
      "{\"a\":1}x",
      "{\"a\":1} {}",
      "[1 2]",
      "[,1]",
      "[1,]",
      "[1]]",
      "{\"a\":[}",
      "[\"\xED\xA0\x80\"]",
      "{\"\xC0\xAF\":1}",
      "{\"a\":1}\0"s,
      "[\"tab\there\"]",
      "\"text\"",
      "42",
      "",
      "{",
      "[" + std::string(3000, '[') + std::string(3000, ']') + "]",
      "{\"big\":" + std::string(400, '9') + "e999}",
  };
  for (const std::string& text : texts) {
    // For an invalid text this is nullopt, which equals neither bracket, so both readers must
    // refuse it. For 42 it is '4', and both must refuse that too.
    const std::optional<char> first = validate(text);
    EXPECT_EQ(readObject(text).has_value(), first == '{') << testing::PrintToString(text);
    EXPECT_EQ(readArray(text).has_value(), first == '[') << testing::PrintToString(text);
  }
}

TEST(JsonReaders, GiveMembersInOrderAsTheyStandInTheText) {
  const std::string text =
      R"( { "a" : [1, 2] , "b\u0041":"x\"y", "a": 18446744073709552000, "":{"e": null} } )";
  const auto members = readObject(text);
  ASSERT_TRUE(members.has_value());
  const std::vector<std::pair<std::string_view, std::string_view>> expected = {
      {"a", "[1, 2]"},
      {R"(b\u0041)", R"("x\"y")"},
      {"a", "18446744073709552000"},  // repeated names are all given; the caller picks
      {"", R"({"e": null})"},
  };
  // Must be an ASSERT: the loop below indexes members by the size of expected.
  ASSERT_EQ(members->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*members)[i].name, expected[i].first) << i;
    EXPECT_EQ((*members)[i].value, expected[i].second) << i;
  }

  // The white space around the elements is not part of them: the first is given as "s" with its
  // quotes and no spaces. White space inside a nested value would stay, as in the [1, 2] above.
  const auto elements = readArray("[ \"s\" ,-0.5e3,true,null, {\"k\":[]} ,[[]]]");
  ASSERT_TRUE(elements.has_value());
  EXPECT_EQ(*elements, (std::vector<std::string_view>{"\"s\"", "-0.5e3", "true", "null",
                                                      "{\"k\":[]}", "[[]]"}));
  EXPECT_EQ(kindOf((*elements)[0]), Kind::kString);
  EXPECT_EQ(kindOf((*elements)[1]), Kind::kNumber);
  EXPECT_EQ(kindOf((*elements)[2]), Kind::kBool);
  EXPECT_EQ(kindOf((*elements)[3]), Kind::kNull);
  EXPECT_EQ(kindOf((*elements)[4]), Kind::kObject);
  EXPECT_EQ(kindOf((*elements)[5]), Kind::kArray);
}

TEST(JsonReaders, KeepDeepNestingAsTheText) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string text = "{\"deep\":" + deep + ",\"after\":1}";
  const auto members = readObject(text);  // the members point into `text`
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);
  // The nested value comes back whole, as one view of 400000 bytes. Finding "after" behind it
  // shows that the reader resumed at the right place.
  EXPECT_EQ((*members)[0].value.size(), deep.size());
  EXPECT_EQ((*members)[1].value, "1");
}

TEST(JsonDecodeString, DecodesEscapesAndReplacesLoneSurrogates) {
  // inner is the text between the quotes, without them. A surrogate pair joins into one character:
  // D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600 in hex, four bytes in UTF-8. A surrogate
  // without its partner becomes U+FFFD, the bytes EF BF BD.
  const struct {
    std::string inner;
    std::string decoded;
  } cases[] = {
      {"", ""},
      {"plain caf\xC3\xA9", "plain caf\xC3\xA9"},
      {R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
      {R"(\u0000\u00e9\u20AC)", "\0\xC3\xA9\xE2\x82\xAC"s},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},                    // a pair
      {R"(\ud800)", "\xEF\xBF\xBD"},                              // high alone at the end
      {R"(\uDE00\uD83D)", "\xEF\xBF\xBD\xEF\xBF\xBD"},            // wrong order
      {R"(\uD83Dx\uDE00)", "\xEF\xBF\xBDx\xEF\xBF\xBD"},          // split by a character
      {R"(\uD83D\uD83D\uDE00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // the second high pairs
      {R"(\uD83D\n)", "\xEF\xBF\xBD\n"},                          // another escape follows
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodeString(c.inner), c.decoded) << c.inner;
  }
}

TEST(JsonCompact, RemovesWhiteSpaceOutsideStringsOnly) {
  // Telling white space inside strings from that outside depends on the escapes. In "x \" y" the
  // middle quote does not end the string, so the space after it stays; in "\\" the backslash is
  // itself escaped, so the next quote does end it and the space after that goes.
  const struct {
    std::string value;
    std::string compacted;
  } cases[] = {
      {"{ \"a b\" :\t[ 1 ,\r\n2 ] }", "{\"a b\":[1,2]}"},
      {R"([ "x \" y" , "\\" , " " ])", R"(["x \" y","\\"," "])"},
      {"\"  \"", "\"  \""},
      {"123", "123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.value), c.compacted) << c.value;
  }
}

TEST(JsonNumbers, ReadFromTheirTextAtAnySize) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // integer is cut towards zero, so -12.9 gives -12, and held within int64_t, so 1e300 gives the
  // largest value. The exponent counts before the cut: 129e-1 is 12.9 and gives 12. With only zero
  // digits the result is 0 however large the exponent.
  const struct {
    std::string text;
    double value;
    int64_t integer;
  } cases[] = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"12.9", 12.9, 12},
      {"-12.9", -12.9, -12},
      {"1.29e1", 12.9, 12},
      {"129e-1", 12.9, 12},
      {"1.9999999999999999999", 2, 1},  // the double rounds, the integer part does not
      {"9223372036854775807", 9223372036854775807.0, std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", 9223372036854775808.0, std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<int64_t>::min()},
      {"1e300", 1e300, std::numeric_limits<int64_t>::max()},
      {"-1e300", -1e300, std::numeric_limits<int64_t>::min()},
      {"1e400", kInf, std::numeric_limits<int64_t>::max()},
      {"-1e400", -kInf, std::numeric_limits<int64_t>::min()},
      {"1e-400", 0, 0},
      {"0.000e999999999999999999", 0, 0},
      {"1e-5", 1e-5, 0},
      {std::string(500, '9'), kInf, std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    // -0.0 compares equal to 0, so the case -0 does not pin the sign of the result.
    EXPECT_EQ(numberValue(c.text), c.value) << c.text.substr(0, 40);
    EXPECT_EQ(integerPart(c.text), c.integer) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace kavo::json
