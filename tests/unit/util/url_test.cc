#include "util/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kavo {
namespace {

using namespace std::string_literals;

// What parseUrl makes of a text; every part as written. The store relay trusts `host`, `port`
// and `userinfo` to pin its requests to one server, and openURL trusts `scheme`.
struct Parts {
  std::string scheme;
  bool hasAuthority;
  std::string userinfo;
  std::string host;
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

TEST(UrlTest, SplitsValidUrlsIntoTheirParts) {
  const std::nullopt_t no = std::nullopt;
  const struct {
    std::string text;
    Parts parts;
  } cases[] = {
      {"https://store.kavo.example/price?item=a1",
       {"https", true, "", "store.kavo.example", no, "/price", "item=a1", no}},
      {"HTTPS://Store.example/", {"HTTPS", true, "", "Store.example", no, "/", no, no}},
      // The host is what follows the last "@": the text before it is user information.
      {"https://store.kavo.example@evil.example/x",
       {"https", true, "store.kavo.example", "evil.example", no, "/x", no, no}},
      {"https://store.kavo.example:8443/",
       {"https", true, "", "store.kavo.example", "8443", "/", no, no}},
      {"https://h:/p", {"https", true, "", "h", "", "/p", no, no}},  // an empty port is a port
      {"https://[::1]:8080/x", {"https", true, "", "[::1]", "8080", "/x", no, no}},
      {"https://[::1]/", {"https", true, "", "[::1]", no, "/", no, no}},
      {"https://h", {"https", true, "", "h", no, "", no, no}},
      {"https://h?q", {"https", true, "", "h", no, "", "q", no}},
      {"https://h/a#f?x/y", {"https", true, "", "h", no, "/a", no, "f?x/y"}},
      {"https://h/a?b#c", {"https", true, "", "h", no, "/a", "b", "c"}},
      {"https://h/%2F%e9", {"https", true, "", "h", no, "/%2F%e9", no, no}},
      {"https://ho%73t/", {"https", true, "", "ho%73t", no, "/", no, no}},  // not decoded
      {"mailto:someone@example.com", {"mailto", false, "", "", no, "someone@example.com", no, no}},
      {"javascript:alert(1)", {"javascript", false, "", "", no, "alert(1)", no, no}},
      {"file:///tmp/feed.json", {"file", true, "", "", no, "/tmp/feed.json", no, no}},
      {"a+b-c.d:x", {"a+b-c.d", false, "", "", no, "x", no, no}},
      // Relative references.
      {"", {"", false, "", "", no, "", no, no}},
      {"index.html?start=1", {"", false, "", "", no, "index.html", "start=1", no}},
      {"/p:q", {"", false, "", "", no, "/p:q", no, no}},  // a ":" after the first "/" is path
      {"//h/p", {"", true, "", "h", no, "/p", no, no}},
      {"#top", {"", false, "", "", no, "", no, "top"}},
  };
  for (const auto& c : cases) {
    const std::optional<Url> url = parseUrl(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->scheme, c.parts.scheme) << c.text;
    EXPECT_EQ(url->hasAuthority, c.parts.hasAuthority) << c.text;
    EXPECT_EQ(url->userinfo, c.parts.userinfo) << c.text;
    EXPECT_EQ(url->host, c.parts.host) << c.text;
    EXPECT_EQ(url->port, c.parts.port) << c.text;
    EXPECT_EQ(url->path, c.parts.path) << c.text;
    EXPECT_EQ(url->query, c.parts.query) << c.text;
    EXPECT_EQ(url->fragment, c.parts.fragment) << c.text;
    EXPECT_EQ(url->text, c.text);
  }
}

TEST(UrlTest, RefusesTextThatIsNoUrl) {
  const std::string cases[] = {
      "https://a b/",           // a blank
      "https://h/a b",          //
      " https://h/",            //
      "https://h/\t",           // a control character
      "https://h/\0x"s,         //
      "https://h/caf\xC3\xA9",  // non-ASCII bytes
      "https://h/%",            // malformed escapes
      "https://h/%4",           //
      "https://h/%zz",          //
      "https://h/?%g1",         //
      "https://h/#%",           //
      "https://h/<script>",     // characters outside every set
      "https://h/\"",           //
      "https://h/a\\b",         //
      "https://h:80a/",         // a port that is not digits
      "https://h:-1/",          //
      "https://[::1/",          // an unclosed IP literal
      "https://[::g]/",         //
      "https://h/p#a#b",        // "#" inside the fragment
      "1https://h/",            // a scheme starts with a letter
      "ht tp://h/",             //
      "://h",                   // an empty scheme
      ":",                      //
      "a_b:c",                  // "_" is no scheme character, and a relative path has no ":"
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(parseUrl(text).has_value()) << testing::PrintToString(text);
  }
}

// The split alone judges no character, so a path that the engine hands over with raw bytes such
// as "[" or "|" keeps them, while parseUrl refuses the same text.
TEST(UrlTest, SplitKeepsWhatParseRefusesAndFindsTheSameParts) {
  const auto raw = splitUrl("kavo://game/a[1]|b.png?x=1#frag");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->scheme, "kavo");
  EXPECT_TRUE(raw->hasAuthority);
  EXPECT_EQ(raw->authority, "game");
  EXPECT_EQ(raw->path, "/a[1]|b.png");
  EXPECT_EQ(raw->query, std::optional<std::string_view>("x=1"));
  EXPECT_EQ(raw->fragment, std::optional<std::string_view>("frag"));
  EXPECT_FALSE(parseUrl("kavo://game/a[1]|b.png?x=1#frag").has_value());

  const auto relative = splitUrl("a/b?q#f?g");
  ASSERT_TRUE(relative.has_value());
  EXPECT_EQ(relative->scheme, "");
  EXPECT_FALSE(relative->hasAuthority);
  EXPECT_EQ(relative->path, "a/b");
  EXPECT_EQ(relative->query, std::optional<std::string_view>("q"));
  EXPECT_EQ(relative->fragment, std::optional<std::string_view>("f?g"));

  EXPECT_EQ(splitUrl("a/b:c")->scheme, "");  // a ":" after a "/" starts no scheme
  EXPECT_FALSE(splitUrl(":x").has_value());
}

TEST(UrlTest, HasDirectoryPathWhenThePathEndsInASlash) {
  EXPECT_TRUE(parseUrl("kavo://game/levels/")->hasDirectoryPath());
  EXPECT_FALSE(parseUrl("kavo://game/levels")->hasDirectoryPath());
  EXPECT_FALSE(parseUrl("kavo://game")->hasDirectoryPath());
  EXPECT_FALSE(parseUrl("kavo://game/levels?x/")->hasDirectoryPath());
}

TEST(UrlTest, PercentDecodeTable) {
  const struct {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"plain/path.js", "plain/path.js"},
      {"a%20b", "a b"},
      {"%2f%2F", "//"},
      {"caf%C3%A9", "caf\xC3\xA9"},
      {"%25zz", "%zz"},  // one pass: the decoded "%" starts no new escape
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%4g", std::nullopt},
      {"%00", std::nullopt},  // NUL never reaches a path
      {"a\0b"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentDecode(c.text), c.decoded) << testing::PrintToString(c.text);
  }
}

TEST(UrlTest, PercentEncodeKeepsItsSetAndMakesValidUrls) {
  const std::string bytes = "a Z0-._~!$&'()*+,;=:@/?#%[]\"<>\\^`{|}\x7F\x01\xC3\xA9";
  const std::string query = percentEncode(bytes, UrlCharset::kQuery);
  EXPECT_EQ(query, "a%20Z0-._~!$&'()*+,;=:@/?%23%25%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A9");
  EXPECT_EQ(percentEncode(bytes, UrlCharset::kFragmentPlusHashPercent),
            "a%20Z0-._~!$&'()*+,;=:@/?#%%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D%7F%01%C3%A9");

  // Encoded text is always a valid query and decodes back to the bytes.
  const auto url = parseUrl("https://h/?" + query);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(percentDecode(*url->query), bytes);
}

TEST(UrlTest, AsciiLowerChangesAsciiLettersOnly) {
  EXPECT_EQ(asciiLower("HTTPS"), "https");
  EXPECT_EQ(asciiLower("AbC-09_[@]"), "abc-09_[@]");
  EXPECT_EQ(asciiLower("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");  // É stays
}

}  // namespace
}  // namespace kavo
