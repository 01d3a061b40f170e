/*
 * Compares the scripts injected into the page with text written by hand, and reads the embedded
 * save back to see that it survives. Most tests split the script into lines and look at fixed
 * indexes: 2 holds the save, 6 the version and 17 the context menu handler. These indexes hold
 * because line breaks inside the save or version are escaped, so a line added to the script or
 * moved means changing them here.
 */
#include "bridge/bootstrap_scripts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/js_string.h"
#include "fakes/script_literal.h"

namespace kavo {
namespace {

// Keeps empty lines, also a last one: "a\n" gives "a" and "", and an empty text gives one empty
// line. On the last line `end` is npos, and substr cuts the oversized count down to what is left.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// The whole script, written out once by hand, for the common launch: no save, debug off.
TEST(BootstrapScriptTest, NoSaveDebugOffIsExact) {
  const std::string expected =
      "(function () {\n"
      "  var save = null;\n"
      "  var raw = null;\n"
      "  try { save = raw === null ? null : JSON.parse(raw); } catch (e) { save = null; }\n"
      "  window.KavoNative = {\n"
      "    platform: 'mac',\n"
      "    appVersion: \"1.4.2\",\n"
      "    initialSave: save,\n"
      "    post: function (msg) { try { window.webkit.messageHandlers.kavo.postMessage(msg); } "
      "catch (e) {} }\n"
      "  };\n"
      "  function fwd(msg) { try { window.webkit.messageHandlers.kavo.postMessage({ cmd: 'log', "
      "level: 'error', msg: String(msg) }); } catch (e) {} }\n"
      "  window.addEventListener('error', function (e) {\n"
      "    var t = e.target;\n"
      "    if (t && t !== window && (t.src || t.href)) fwd('failed to load ' + (t.src || "
      "t.href));\n"
      "    else fwd((e.message || 'error') + (e.filename ? ' @ ' + e.filename + ':' + e.lineno : "
      "''));\n"
      "  }, true);\n"
      "  window.addEventListener('unhandledrejection', function (e) { fwd('unhandled rejection: ' "
      "+ (e.reason && (e.reason.stack || e.reason))); });\n"
      "  document.addEventListener('contextmenu', function (e) { e.preventDefault(); }, true);\n"
      "})();";
  EXPECT_EQ(bootstrapScript(std::nullopt, "1.4.2", false), expected);
}

TEST(BootstrapScriptTest, SaveAndDebugChangeOnlyTheirLines) {
  const std::string plain = bootstrapScript(std::nullopt, "1.4.2", false);
  // The save holds an escaped quotation mark, a closing script tag and U+2028, which older
  // JavaScript takes for a line end inside a string.
  const std::string withSave = bootstrapScript(
      std::string_view("{\"name\":\"</script>\\\"\",\"sep\":\"\xE2\x80\xA8\"}"), "1.4.2", true);
  const std::vector<std::string> plainLines = splitLines(plain);
  const std::vector<std::string> lines = splitLines(withSave);
  // Checked before indexing, so a change in the number of lines stops the test here and not with a
  // read past the end.
  ASSERT_EQ(lines.size(), 19u);
  ASSERT_EQ(plainLines.size(), 19u);
  EXPECT_EQ(lines[2], R"(  var raw = '{"name":"</script>\\"","sep":"\u2028"}';)");
  // With debug on, the line that blocks the context menu shrinks to its indentation. It isn't
  // removed, so the line numbers stay the same.
  EXPECT_EQ(lines[17], "  ");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 2 && i != 17) {
      EXPECT_EQ(lines[i], plainLines[i]) << "line " << i + 1;
    }
  }
}

TEST(BootstrapScriptTest, EmptySaveTextIsAStringNotNull) {
  // An empty save differs from no save: `raw` is '' and not null. JSON.parse then throws in the
  // page, and the catch sets the save to null.
  EXPECT_EQ(splitLines(bootstrapScript(std::string_view(), "0.0.0", false))[2], "  var raw = '';");
}

TEST(BootstrapScriptTest, VersionIsEscaped) {
  EXPECT_EQ(splitLines(bootstrapScript(std::nullopt, "1\"\n2", false))[6],
            "    appVersion: \"1\\\"\\n2\",");
}

// The literal on line 3, without "  var raw = " and the closing ";".
std::string saveLiteral(std::string_view save) {
  const std::string line = splitLines(bootstrapScript(save, "1.0", false))[2];
  // "  var raw = " has 12 characters, and the closing ";" makes 13. The line "  var raw = '';" has
  // 15, so 2 are left: ''.
  return line.substr(12, line.size() - 13);
}

TEST(BootstrapScriptTest, ScriptIsAsciiAndThePageReadsTheSameSave) {
  struct Case {
    std::string_view save;
    std::string_view literal;  // empty: only checked by reading it back
  };
  const Case cases[] = {
      // Quotation marks stay as they are; apostrophes and backslashes are escaped.
      {R"({"quote":"say \"hi\"","it's":"C:\\x","tag":"</script>"})",
       R"('{"quote":"say \\"hi\\"","it\'s":"C:\\\\x","tag":"</script>"}')"},
      // Up to U+00FF as \x, beyond as \u, beyond U+FFFF as a UTF-16 pair.
      {"{\"a\":\"\xC2\x80\xC3\xA9\xC3\xBF\xC4\x80\xF0\x9F\x8E\xAE\"}",
       R"('{"a":"\x80\xe9\xff\u0100\ud83c\udfae"}')"},
      {"[\"\xE2\x80\xA8\xE2\x80\xA9\"]", R"('["\u2028\u2029"]')"},
      {"[\"\xE6\x97\xA5\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"]", R"('["\u65e5\uffff\udbff\udfff"]')"},
      {"[\"tab\there\x01\x1F\x7F\",\n\r\b\f 1]", "'[\"tab\\there\\x01\\x1f\x7F\",\\n\\r\\b\\f 1]'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    const std::string script = bootstrapScript(c.save, "1.0", false);
    for (const char ch : script) {
      // The cast matters where char is signed: a byte such as 0xE9 would be negative there and
      // pass as less than 0x80.
      ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << c.save;
    }
    const std::string literal = saveLiteral(c.save);
    if (!c.literal.empty()) {
      EXPECT_EQ(literal, c.literal);
    }
    // The literal has to decode to the very bytes of the save, whatever escapes were chosen.
    EXPECT_EQ(test::readScriptLiteral(literal), std::string(c.save)) << literal;
  }
  // The version keeps jsString's form, with \u beyond ASCII.
  EXPECT_EQ(splitLines(bootstrapScript(std::nullopt, "2.0-\xC3\xA9\xCE\xB2", false))[6],
            R"(    appVersion: "2.0-\u00e9\u03b2",)");
}

TEST(BootstrapScriptTest, TextThatIsNotUtf8KeepsTheJsStringForm) {
  // A byte that UTF-8 doesn't use, a surrogate encoded as three bytes, and a lead byte followed by
  // a quotation mark. The whole literal has to be what jsString makes of the same text.
  for (const std::string_view bad :
       {std::string_view("[\"\xFF\"]"), std::string_view("[\"\xED\xA0\x80\"]"),
        std::string_view("[\"\xC3\"]")}) {
    EXPECT_EQ(saveLiteral(bad), jsString(bad));
  }
  EXPECT_EQ(splitLines(bootstrapScript(std::string_view("[1]"), "\xFF", false))[6],
            "    appVersion: " + jsString("\xFF") + ",");
}

// Exact, including the fallback to the root element for when the document has no head yet.
TEST(StyleScriptTest, IsExact) {
  EXPECT_EQ(styleScript(),
            "(function () {\n"
            "  var s = document.createElement('style');\n"
            "  s.textContent = 'html,body{overscroll-behavior:none;overflow:hidden}';\n"
            "  (document.head || document.documentElement).appendChild(s);\n"
            "})();");
}

}  // namespace
}  // namespace kavo
