/*
 * Checks how game URLs become files under the game root, how range headers become byte spans, and
 * how extensions, environment variables and start queries become types, paths and addresses. One
 * URL table drives two tests, so GameFiles::resolve and GameSchemeHandler have to agree on each
 * row. Expected paths start from the folder's real path, because resolve returns the root with its
 * links followed. The start address is computed once per process, so its test relies on the
 * variable being unchanged since the first call.
 */
#include "content/game_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "content/game_scheme_handler.h"
#include "game_fixture.h"
#include "util/system.h"

namespace kavo {
namespace {

using content_test::GameFolder;
using content_test::ScopedEnv;

// ---- resolve ---------------------------------------------------------------------------------

struct ResolveCase {
  const char* url;
  std::optional<std::string> expected;  // relative to the real game root; nothing = refused
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ResolveCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.url; }

// Googletest builds a new fixture for each row of each test, so every run has its own GameFolder
// object.
class ResolveTest : public ::testing::TestWithParam<ResolveCase> {
 protected:
  GameFolder folder_;
};

TEST_P(ResolveTest, MapsUrlToOneFileInsideRoot) {
  const ResolveCase& c = GetParam();
  const std::optional<std::string> got = GameFiles::resolve(c.url, folder_.game());
  if (c.expected) {
    EXPECT_EQ(got, folder_.realGame() + "/" + *c.expected);
  } else {
    EXPECT_EQ(got, std::nullopt) << "served " << got.value_or("");
  }
}

// The scheme handler finds its file another way (it opens the located path at once instead of
// asking resolve), so it must answer exactly the file resolve names, and 404 where resolve refuses.
TEST_P(ResolveTest, HandlerServesTheFileResolveNames) {
  const ResolveCase& c = GetParam();
  const GameSchemeHandler handler(folder_.game());
  const std::optional<SchemeResponse> response = handler.respond(c.url, nullptr);
  // A refused URL must still produce a response: the rows with a foreign scheme or an empty URL
  // expect a 404, not an empty optional.
  ASSERT_TRUE(response);
  std::string body;
  ASSERT_TRUE(readBody(*response, body));
  if (c.expected) {
    EXPECT_EQ(response->status, 200);
    std::ifstream file(folder_.realGame() + "/" + *c.expected, std::ios::binary);
    EXPECT_EQ(body, std::string(std::istreambuf_iterator<char>(file), {}));
  } else {
    EXPECT_EQ(response->status, 404) << "served " << body;
  }
}

const std::optional<std::string> kRefused;

// Each row runs once per TEST_P and is named by its index, so inserting a row renumbers those
// after it. Escapes are decoded before dot segments are folded, which is why %2e%2e%2fsaves fails
// just as ../saves does. In /src/../../saves/save.json the first .. cancels src and the second
// leaves the root, so it is refused. A bare / gives index.html, but /. and /index.html/.. are
// refused although they fold to the root too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    ::testing::Values(
        // Plain files and folders.
        ResolveCase{"kavo://game/src/main.js", "src/main.js"},
        ResolveCase{"kavo://game/", "index.html"}, ResolveCase{"kavo://game", "index.html"},
        ResolveCase{"kavo://game/empty.txt", "empty.txt"},
        ResolveCase{"kavo://game/levels", "levels/index.html"},
        ResolveCase{"kavo://game/levels/", "levels/index.html"},
        ResolveCase{"kavo://game/src", kRefused}, ResolveCase{"kavo://game/src/", kRefused},
        ResolveCase{"kavo://game/odd", kRefused},   // its "index.html" is a folder
        ResolveCase{"kavo://game/odd/", kRefused},  // likewise, one level down
        ResolveCase{"kavo://game/missing.png", kRefused},
        // Case: scheme and host ignore it, the path keeps it.
        ResolveCase{"KAVO://GAME/index.html", "index.html"},
        ResolveCase{"Kavo://Game/src/main.js", "src/main.js"},
        ResolveCase{"kavo://game/INDEX.HTML", kRefused},
        // Query, fragment, user information and port play no part.
        ResolveCase{"kavo://game/index.html?level=3#x", "index.html"},
        ResolveCase{"kavo://game/?level=3", "index.html"},
        ResolveCase{"kavo://game#top", "index.html"},
        ResolveCase{"kavo://game/src/main.js#a?b", "src/main.js"},
        ResolveCase{"kavo://player:pw@game:8080/index.html", "index.html"},
        // Decoding and lexical normalisation.
        ResolveCase{"kavo://game/src/%6Dain.js", "src/main.js"},
        ResolveCase{"kavo://game/src%2Fmain.js", "src/main.js"},
        ResolveCase{"kavo://game/src%2F", kRefused},  // a decoded trailing slash names the folder
        ResolveCase{"kavo://game/src/../index.html", "index.html"},
        ResolveCase{"kavo://game/./src//main.js", "src/main.js"},
        ResolveCase{"kavo://game//index.html", "index.html"},
        // Leaving the root, written or encoded, and the root itself.
        ResolveCase{"kavo://game/../saves/save.json", kRefused},
        ResolveCase{"kavo://game/%2E%2E/saves/save.json", kRefused},
        ResolveCase{"kavo://game/%2e%2e%2fsaves%2fsave.json", kRefused},
        ResolveCase{"kavo://game/src/../../saves/save.json", kRefused},
        ResolveCase{"kavo://game/../../../../../../../../etc/passwd", kRefused},
        ResolveCase{"kavo://game/..", kRefused}, ResolveCase{"kavo://game/.", kRefused},
        ResolveCase{"kavo://game/index.html/..", kRefused},
        // Containment is judged on the normalised text: a detour that comes back in is inside.
        ResolveCase{"kavo://game/../game/index.html", "index.html"},
        // A link inside the root is followed: the game's author placed it there.
        ResolveCase{"kavo://game/outside/save.json", "outside/save.json"},
        // Bad escapes and NUL bytes.
        ResolveCase{"kavo://game/index.html%00", kRefused},
        ResolveCase{"kavo://game/index.html%00.png", kRefused},
        ResolveCase{"kavo://game/%zzindex.html", kRefused},
        ResolveCase{"kavo://game/index.html%", kRefused},
        ResolveCase{"kavo://game/index.html%2", kRefused},
        // Foreign hosts and schemes, and URLs without an authority.
        ResolveCase{"kavo://other/index.html", kRefused},
        ResolveCase{"kavo://gamex/index.html", kRefused},
        ResolveCase{"kavo:///index.html", kRefused},
        ResolveCase{"http://game/index.html", kRefused},
        ResolveCase{"kavox://game/index.html", kRefused},
        ResolveCase{"file:///etc/passwd", kRefused}, ResolveCase{"kavo:game/index.html", kRefused},
        ResolveCase{"kavo:/game/index.html", kRefused}, ResolveCase{"//game/index.html", kRefused},
        ResolveCase{"/index.html", kRefused}, ResolveCase{"", kRefused}));

// A linked root, a detour through saves/.. and doubled slashes are three spellings of one folder
// and must all give the same path, so callers may pass the root in any of these forms.
TEST(ResolveRootTest, RootIsNormalisedAndItsLinksResolved) {
  GameFolder folder;
  const std::string expected = folder.realGame() + "/index.html";
  EXPECT_EQ(GameFiles::resolve("kavo://game/", folder.base() + "/link-to-game"), expected);
  EXPECT_EQ(GameFiles::resolve("kavo://game/", folder.base() + "/saves/../game/./"), expected);
  EXPECT_EQ(GameFiles::resolve("kavo://game/", folder.base() + "//game//"), expected);
  // Through a linked root the saves folder is still a sibling, out of reach.
  EXPECT_EQ(GameFiles::resolve("kavo://game/../saves/save.json", folder.base() + "/link-to-game"),
            std::nullopt);
}

// A missing root is reported as an ordinary refusal, with an empty result and no exception.
TEST(ResolveRootTest, MissingRootResolvesNothing) {
  GameFolder folder;
  EXPECT_EQ(GameFiles::resolve("kavo://game/index.html", folder.base() + "/no-such-game"),
            std::nullopt);
}

TEST(RootProblemTest, NamesWhatKeepsTheFolderFromServingAGame) {
  GameFolder folder;
  // The messages quote the root exactly as it was passed in, so the expected texts are built from
  // base() and not from the real path.
  const std::string base = folder.base();
  // An empty problem means the folder can serve a game. The checks go from existence to being a
  // folder to having an index.html, and only the first failure is named. A path that runs through
  // a regular file, such as save.json/game, counts as not existing. The levels folder passes
  // because it has an index.html of its own.
  const struct {
    std::string root;
    std::optional<std::string> problem;
  } cases[] = {
      {base + "/game", std::nullopt},
      {base + "/link-to-game", std::nullopt},
      {base + "/game/levels", std::nullopt},
      {base + "/no-such-game", base + "/no-such-game does not exist"},
      {base + "/saves/save.json/game", base + "/saves/save.json/game does not exist"},
      {base + "/saves/save.json", base + "/saves/save.json is not a folder"},
      {base + "/game/src", base + "/game/src has no index.html at its top"},
      // An index.html that is a folder is no page.
      {base + "/game/odd", base + "/game/odd has no index.html at its top"},
  };
  for (const auto& c : cases) EXPECT_EQ(GameFiles::rootProblem(c.root), c.problem) << c.root;
}

TEST(ResolveRootTest, SiblingWithRootAsNamePrefixIsOutside) {
  // "game-extra" starts with the text "game" but not with "game/".
  GameFolder folder;
  // The sibling folder and its file have to exist on disk. Otherwise the refusal could come from a
  // missing file and would say nothing about the containment check.
  std::filesystem::create_directory(folder.base() + "/game-extra");
  folder.write("game-extra/secret.txt", "x");
  EXPECT_EQ(GameFiles::resolve("kavo://game/../game-extra/secret.txt", folder.game()),
            std::nullopt);
}

TEST(ResolveRootTest, EncodedBlanksAndNonAsciiNames) {
  GameFolder folder;
  // Names on disk are written in their decoded form: %20 in the URL must match the blank, and
  // %C3%A9 must match the two UTF-8 bytes of one letter.
  folder.write("game/my level.json", "{}");
  folder.write("game/caf\xC3\xA9.png", "x");
  EXPECT_EQ(GameFiles::resolve("kavo://game/my%20level.json", folder.game()),
            folder.realGame() + "/my level.json");
  EXPECT_EQ(GameFiles::resolve("kavo://game/caf%C3%A9.png", folder.game()),
            folder.realGame() + "/caf\xC3\xA9.png");
}

// ---- root and indexURL -----------------------------------------------------------------------

TEST(GameRootTest, FollowsKavoGameDir) {
  // A relative setting such as rel/game is anchored at the working directory, so the expected path
  // needs it.
  char cwd[PATH_MAX];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Both an unset and an empty variable fall back to this folder.
  const std::string resourceGame = sys::joinPath(sys::resourcesDir(), "game");
  struct Case {
    const char* value;  // null = unset
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"~/dev/game", sys::joinPath(sys::homeDir(), "dev/game")},
      {"/opt/kavo/game", "/opt/kavo/game"},
      {"rel/game", std::string(cwd) + "/rel/game"},
      {"", resourceGame},
      {nullptr, resourceGame},
  };
  for (const Case& c : cases) {
    // The variable changes on each pass, so the rows hold only if root() reads it on every call
    // and does not keep its first answer, as indexURL does.
    ScopedEnv env("KAVO_GAME_DIR", c.value);
    EXPECT_EQ(GameFiles::root(), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(IndexUrlTest, EncodesStartQuery) {
  struct Case {
    std::optional<std::string> query;
    std::string expected;
  };
  // An unset and an empty query both leave out the question mark. A # has to be escaped or it
  // would start a fragment and cut the query short, so "a b#c" becomes a%20b%23c. Characters that
  // may stand in a query, such as & and =, stay as they are, and non-ASCII text is escaped byte by
  // byte.
  const std::vector<Case> cases = {
      {std::nullopt, "kavo://game/index.html"},
      {"", "kavo://game/index.html"},
      {"level=3&lang=en", "kavo://game/index.html?level=3&lang=en"},
      {"a b#c", "kavo://game/index.html?a%20b%23c"},
      {"100%", "kavo://game/index.html?100%25"},
      {"%41", "kavo://game/index.html?%2541"},  // already encoded text is encoded again
      {"x=[1]", "kavo://game/index.html?x=%5B1%5D"},
      {"caf\xC3\xA9", "kavo://game/index.html?caf%C3%A9"},
      {"a/b?c:d@e!$'()*+,;-._~", "kavo://game/index.html?a/b?c:d@e!$'()*+,;-._~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GameFiles::indexURLFor(c.query), c.expected) << c.query.value_or("(unset)");
  }
}

TEST(IndexUrlTest, ComputedOnceFromEnvironment) {
  // This call has to come before the variable is changed below, because the first call in the
  // process fixes the value.
  const std::string& first = GameFiles::indexURL();
  EXPECT_EQ(first, GameFiles::indexURLFor(sys::getEnv("KAVO_START_QUERY")));
  ScopedEnv env("KAVO_START_QUERY", "changed=1");
  EXPECT_EQ(&GameFiles::indexURL(), &first);
  // An equal address alone would also hold for a string rewritten in place, so the content is
  // checked as well.
  EXPECT_EQ(GameFiles::indexURL().find("changed"), std::string::npos);
}

// ---- parseRange ------------------------------------------------------------------------------

struct RangeCase {
  std::string header;
  int64_t count;
  // The lower end is included and the upper end is not, while the header names its last byte:
  // "bytes=0-9" becomes {0, 10}.
  std::optional<GameFiles::ByteRange> expected;
};

// PrintToString quotes and escapes the header, so blanks and stray bytes can be told apart in a
// failure message.
void PrintTo(const RangeCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.header) << " count " << c.count;
}

class ParseRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ParseRangeTest, GivesFirstSatisfiableRange) {
  const RangeCase& c = GetParam();
  const auto got = GameFiles::parseRange(c.header, c.count);
  // Once both sides agree on having a value, testing got alone is enough before c.expected is
  // dereferenced.
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (got) {
    EXPECT_EQ(got->lower, c.expected->lower);
    EXPECT_EQ(got->upper, c.expected->upper);
  }
}

using Range = GameFiles::ByteRange;
const std::optional<Range> kNone;
// The largest possible count tests the arithmetic at its edge. In "bytes=0-9223372036854775807"
// the last byte is kMax itself, so adding one before clamping would overflow; the expected upper
// end is kMax.
constexpr int64_t kMax = INT64_MAX;

// An end that cannot be read counts as open, so "0-abc" gives {0, 100}, but an unreadable start or
// suffix length refuses the header. A readable end below the start, as in "5-3", is refused too. A
// suffix counts back from the end: "-5" of 100 gives 100 - 5 = 95, and "-200" is clamped to 0.
// Only the first non-empty piece between commas is judged, so "200-300,0-9" gives nothing although
// its second range would fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRangeTest,
    ::testing::Values(
        // The three forms.
        RangeCase{"bytes=0-9", 100, Range{0, 10}}, RangeCase{"bytes=90-", 100, Range{90, 100}},
        RangeCase{"bytes=-5", 100, Range{95, 100}}, RangeCase{"bytes=99-", 100, Range{99, 100}},
        RangeCase{"bytes=1-1", 100, Range{1, 2}}, RangeCase{"bytes=0-0", 1, Range{0, 1}},
        // Clamping and open ends.
        RangeCase{"bytes=0-999", 100, Range{0, 100}}, RangeCase{"bytes=-200", 100, Range{0, 100}},
        RangeCase{"bytes=-100", 100, Range{0, 100}}, RangeCase{"bytes=0-abc", 100, Range{0, 100}},
        RangeCase{"bytes=5-+", 100, Range{5, 100}},
        // Unsatisfiable or malformed.
        RangeCase{"bytes=200-", 100, kNone}, RangeCase{"bytes=100-", 100, kNone},
        RangeCase{"bytes=5-3", 100, kNone}, RangeCase{"bytes=-0", 100, kNone},
        RangeCase{"bytes=-", 100, kNone}, RangeCase{"bytes=5", 100, kNone},
        RangeCase{"bytes=1-2-3", 100, kNone}, RangeCase{"bytes=x-5", 100, kNone},
        RangeCase{"bytes=-x", 100, kNone}, RangeCase{"bytes=--5", 100, kNone},
        RangeCase{"items=0-9", 100, kNone}, RangeCase{"bytes 0-9", 100, kNone},
        RangeCase{"bytes =0-9", 100, kNone}, RangeCase{"bytes=", 100, kNone},
        RangeCase{"bytes=,,,", 100, kNone}, RangeCase{"bytes=++5-", 100, kNone},
        RangeCase{"bytes=0x5-", 100, kNone}, RangeCase{"", 100, kNone},
        // Signs: only "+" can reach a number.
        RangeCase{"bytes=+5-+9", 100, Range{5, 10}}, RangeCase{"bytes=-+5", 100, Range{95, 100}},
        // Case and blanks.
        RangeCase{"BYTES=0-9", 100, Range{0, 10}}, RangeCase{"Bytes=0-9", 100, Range{0, 10}},
        RangeCase{" bytes=0-9 ", 100, Range{0, 10}}, RangeCase{"\t bytes=0-9\t", 100, Range{0, 10}},
        RangeCase{"bytes= 0 - 9 ", 100, Range{0, 10}},
        RangeCase{"\xC2\xA0"
                  "bytes=0-9"
                  "\xE3\x80\x80",
                  100, Range{0, 10}},
        RangeCase{"\xE1\x9A\x80"
                  "bytes=0"
                  "\xE2\x80\x8A"
                  "-"
                  "\xE2\x80\xAF"
                  "9"
                  "\xE2\x81\x9F",
                  100, Range{0, 10}},
        RangeCase{"bytes="
                  "\xE2\x80\x80"
                  "-5",
                  100, Range{95, 100}},
        // Bytes that only look like part of a blank are not trimmed, so the end is unreadable.
        RangeCase{"bytes=0-9\xA0", 100, Range{0, 100}},
        RangeCase{"bytes=0-9\xE2\x80", 100, Range{0, 100}},
        RangeCase{"bytes=0-9\xE2\x80\x8B", 100, Range{0, 100}},  // U+200B is not a space
        RangeCase{"\xA0"
                  "bytes=0-9",
                  100, kNone},
        RangeCase{"\xE2"
                  "bytes=0-9",
                  100, kNone},
        RangeCase{"bytes=0-9\n", 100, Range{0, 100}},  // a line feed is no blank here
        // Several ranges: the first non-empty one wins.
        RangeCase{"bytes=0-9,20-29", 100, Range{0, 10}}, RangeCase{"bytes=,0-9", 100, Range{0, 10}},
        RangeCase{"bytes=200-300,0-9", 100, kNone},
        // Empty or impossible files.
        RangeCase{"bytes=0-9", 0, kNone}, RangeCase{"bytes=-5", 0, kNone},
        RangeCase{"bytes=0-", -1, kNone},
        // Overflow: numbers outside 64 bits are not integers.
        RangeCase{"bytes=0-99999999999999999999", 100, Range{0, 100}},
        RangeCase{"bytes=99999999999999999999-", 100, kNone},
        RangeCase{"bytes=-99999999999999999999", 100, kNone},
        RangeCase{"bytes=9223372036854775808-", kMax, kNone},
        RangeCase{"bytes=9223372036854775807-", 100, kNone},
        RangeCase{"bytes=9223372036854775806-", kMax, Range{kMax - 1, kMax}},
        RangeCase{"bytes=0-9223372036854775807", kMax, Range{0, kMax}},
        RangeCase{"bytes=-9223372036854775807", kMax, Range{0, kMax}},
        RangeCase{"bytes=-9223372036854775807", 100, Range{0, 100}},
        RangeCase{"bytes=-1", kMax, Range{kMax - 1, kMax}},
        RangeCase{"bytes=00000000000000000000000000005-000000000000000000000000009", 100,
                  Range{5, 10}}));

// ---- mimeType --------------------------------------------------------------------------------

// A few rows that the page depends on: its documents and scripts, module scripts, WebAssembly
// (streamed compilation needs the exact type) and media the engine sniffs by type.
TEST(MimeTypeTest, TypesThePageDependsOn) {
  const std::pair<const char*, const char*> rows[] = {
      {"html", "text/html; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"mp3", "audio/mpeg"},
      {"webm", "video/webm"},
  };
  for (const auto& [extension, type] : rows) {
    EXPECT_EQ(GameFiles::mimeType(extension), type) << extension;
  }
}

// Properties over the extensions a game ships: each is known, case does not matter, textual
// types say their character set and binary ones do not, and extensions that differ only in
// spelling name the same type.
TEST(MimeTypeTest, EveryKnownTypeFollowsTheRules) {
  const char* known[] = {"html",  "htm",  "js",  "mjs",  "css",  "json", "map", "txt",
                         "md",    "png",  "jpg", "jpeg", "gif",  "webp", "svg", "ico",
                         "woff2", "woff", "ttf", "otf",  "wav",  "mp3",  "ogg", "oga",
                         "m4a",   "aac",  "mp4", "webm", "wasm", "glb",  "gltf"};
  for (const char* extension : known) {
    SCOPED_TRACE(extension);
    const std::string type(GameFiles::mimeType(extension));
    // This is the type that marks an extension as unknown, so a listed extension that lost its
    // entry fails here.
    EXPECT_NE(type, "application/octet-stream");
    std::string upper(extension);
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(GameFiles::mimeType(upper), type);
    // Only these two prefixes count as textual. SVG is XML, yet its type image/svg+xml matches
    // neither, so it must not carry a character set.
    const bool textual = type.starts_with("text/") || type.starts_with("application/json");
    EXPECT_EQ(type.ends_with("; charset=utf-8"), textual);
  }
  const std::pair<const char*, const char*> sameType[] = {{"htm", "html"}, {"mjs", "js"},
                                                          {"map", "json"}, {"jpeg", "jpg"},
                                                          {"oga", "ogg"},  {"aac", "m4a"}};
  for (const auto& [a, b] : sameType) {
    EXPECT_EQ(GameFiles::mimeType(a), GameFiles::mimeType(b)) << a << " / " << b;
  }
}

TEST(PathExtensionTest, TextAfterLastDotOfLastComponent) {
  // A dot in a folder name does not count, so /g/v1.2/README has no extension. The case is kept,
  // as MP3 shows, which leaves folding to mimeType. Unlike std::filesystem, a name that starts
  // with its only dot has an extension: .hidden gives hidden.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/g/index.html", "html"}, {"/g/a.tar.gz", "gz"},
      {"/g/README", ""},         {"/g/v1.2/README", ""},
      {"/g/name.", ""},          {"theme.MP3", "MP3"},
      {"/g/.hidden", "hidden"},  {"", ""},
  };
  for (const auto& [path, extension] : cases) {
    EXPECT_EQ(GameFiles::pathExtension(path), extension) << path;
  }
}

}  // namespace
}  // namespace kavo
