/*
 * Runs groups of fixed-input checks in sequence and turns their tally into the exit status. One
 * Run is passed by reference through every group; a failed check is printed and counted but stops
 * nothing, so later groups still run. The digest, save and resolve groups share one scratch folder
 * and put real files in it, while the others work on values in memory. Group order matters in one
 * place: the path checks aim at a save file that the save group leaves behind.
 */
#include "selftest/self_test.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "bridge/js_string.h"
#include "build_config.h"
#include "content/game_files.h"
#include "relay/store_relay.h"
#include "save/save_store.h"
#include "updater/versions.h"
#include "util/system.h"

namespace kavo::SelfTest {

namespace {

// The name of the maker's release-publishing script (scripts/ in this repository); a version
// label such as "1.0b2" there would be read as 1.2.0, which is what the check guards.
constexpr std::string_view kPublishScript = "publish-release.sh";

class Run {
 public:
  // Prints at once and returns nothing, so a caller that goes on to use a value must guard it in
  // its own condition. The line is written by length because a string_view need not end in a null
  // byte.
  void check(bool ok, std::string_view label) {
    ++total_;
    if (!ok) ++failed_;
    std::string line(ok ? "  ok   " : "  FAIL ");
    line.append(label);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  int total() const { return total_; }
  int failed() const { return failed_; }

 private:
  int total_ = 0;
  int failed_ = 0;
};

// Fixture files are written whole; a failed write only shows up as failing checks.
void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Nothing means the file could not be opened; an empty file gives an empty string, so the two stay
// distinguishable.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void makeDirs(const std::string& path) {
  std::error_code ignored;
  // The error_code overload reports failure without throwing, so a folder that cannot be made
  // shows up as failed checks instead of ending the run.
  std::filesystem::create_directories(path, ignored);
}

// With no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned. An
// unset path gives "", which matches no expected file name.
std::string lastComponent(const std::optional<std::string>& path) {
  if (!path) return "";
  return path->substr(path->rfind('/') + 1);
}

void versionGroup(Run& r) {
  using Versions::isNewer;
  using Versions::parse;
  using T = Versions::Triple;
  r.check(parse("1.2.3") == T{1, 2, 3}, "parse 1.2.3");
  r.check(parse("v2.4") == T{2, 4, 0}, "parse v2.4");
  r.check(parse("1.2.3.4") == T{1, 2, 3}, "parse keeps three parts");
  // The letter is dropped inside its part: "0b2" leaves "02", which reads as 2, hence 1.2.0 and
  // not 1.0.2.
  r.check(parse("1.0b2") == T{1, 2, 0},
          std::string("parse ignores non-digits like ").append(kPublishScript));
  r.check(parse("") == T{0, 0, 0}, "parse empty");
  r.check(isNewer(parse("0.1.1"), parse("0.1.0")), "0.1.1 > 0.1.0");
  r.check(isNewer(T{0, 10, 0}, T{0, 9, 9}), "0.10.0 > 0.9.9 (numeric, not text)");
  r.check(!isNewer(T{0, 1, 0}, T{0, 1, 0}), "equal is not newer");
  r.check(!isNewer(parse("0.0.9"), T{0, 1, 0}), "older is not newer");
  r.check(isNewer(parse("1.0"), T{0, 9, 9}), "1.0 > 0.9.9");
}

void digestGroup(Run& r, const std::string& scratch) {
  const std::string abc = sys::joinPath(scratch, "abc.txt");
  writeFile(abc, "abc");
  r.check(Versions::sha256(abc) ==
              std::optional<std::string>(
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
          "sha256(\"abc\")");
  const std::string big = sys::joinPath(scratch, "big.bin");
  // 3145735 bytes is 3 MiB plus 7, so reading in power-of-two chunks of 8 bytes to 1 MiB ends with
  // a partial chunk. Only the digest's length is checked: 32 bytes as 64 hex digits.
  writeFile(big, std::string(3145735, 'a'));
  const auto digest = Versions::sha256(big);
  r.check(digest && digest->size() == 64, "sha256 of a multi-chunk file");
}

// The steps build on each other, so their order is fixed: each expects the files left by the one
// before. write() returns an error or nothing, so `!store.write(...)` means the save was stored.
void saveGroup(Run& r, const std::string& scratch) {
  const std::string dir = sys::joinPath(scratch, "saves");
  const SaveStore store(dir);
  const auto read = [&] { return store.read(); };
  r.check(!read(), "no save yet \u2192 nil");
  r.check(!store.write(R"({"level":1})"), "write valid save (creates folder)");
  r.check(read() == std::optional<std::string>(R"({"level":1})"), "read it back");
  struct stat st;
  r.check(::stat(sys::joinPath(dir, "save.json.bak").c_str(), &st) != 0,
          "no .bak after the first save");
  r.check(!store.write(R"({"level":2})"), "write second save");
  // Read directly from disk, because store.read() would return the valid level 2 save and never
  // reach the backup.
  r.check(
      readFile(sys::joinPath(dir, "save.json.bak")) == std::optional<std::string>(R"({"level":1})"),
      ".bak holds the previous save");
  r.check(store.write("{level:3").has_value(), "invalid JSON rejected");
  r.check(store.write("42").has_value(), "bare JSON value rejected (object/array only)");
  r.check(read() == std::optional<std::string>(R"({"level":2})"),
          "rejected save leaves save.json untouched");
  // The brackets and quotes add 4 bytes, giving 5242884 against a limit of 5242880. The text is
  // otherwise valid JSON, so size alone causes the refusal.
  const std::string huge = "[\"" + std::string(5242880, 'x') + "\"]";
  r.check(store.write(huge).has_value(), "save over 5 MB rejected");
  // Bypasses the store, which would refuse this text and, for an accepted one, would first refresh
  // the backup. The backup therefore still holds level 1, the value expected next.
  writeFile(sys::joinPath(dir, "save.json"), "garbage{");
  r.check(read() == std::optional<std::string>(R"({"level":1})"),
          "damaged save.json falls back to .bak");
}

void mimeGroup(Run& r) {
  r.check(GameFiles::mimeType("js").starts_with("text/javascript"), "MIME js");
  r.check(GameFiles::mimeType("woff2") == "font/woff2", "MIME woff2");
  r.check(GameFiles::mimeType("MP3") == "audio/mpeg", "MIME mp3 (case-insensitive)");
}

void resolveGroup(Run& r, const std::string& scratch) {
  const std::string root = sys::joinPath(scratch, "game");
  makeDirs(sys::joinPath(root, "src"));
  writeFile(sys::joinPath(root, "index.html"), "<html>");
  writeFile(sys::joinPath(root, "src/main.js"), "export{}");
  const auto resolve = [&](std::string_view url) { return GameFiles::resolve(url, root); };
  r.check(lastComponent(resolve("kavo://game/src/main.js")) == "main.js", "resolve module path");
  r.check(lastComponent(resolve("kavo://game/")) == "index.html", "resolve / \u2192 index.html");
  r.check(!resolve("kavo://game/src"), "folder without index \u2192 nil");
  // This target exists, since saveGroup left saves/save.json beside the game folder. An empty
  // result thus comes from the path being refused, not from a missing file.
  r.check(!resolve("kavo://game/../saves/save.json"), "path traversal blocked");
  r.check(!resolve("kavo://game/%2E%2E/saves/save.json"), "encoded traversal blocked");
  r.check(!resolve("kavo://other/index.html"), "foreign host refused");
}

// Expected ranges are half-open: "bytes=0-9" names ten bytes and becomes 0 to 10, and the last
// five of 100 become 95 to 100.
void rangeGroup(Run& r) {
  const auto is = [](std::optional<GameFiles::ByteRange> range, int64_t lower, int64_t upper) {
    return range && range->lower == lower && range->upper == upper;
  };
  r.check(is(GameFiles::parseRange("bytes=0-9", 100), 0, 10), "range 0-9");
  r.check(is(GameFiles::parseRange("bytes=90-", 100), 90, 100), "range 90-");
  r.check(is(GameFiles::parseRange("bytes=-5", 100), 95, 100), "range -5");
  r.check(!GameFiles::parseRange("bytes=200-", 100), "unsatisfiable range");
}

void escapeGroup(Run& r) {
  // U+2028 counted as a line terminator inside JavaScript string literals before ES2019, so left
  // raw it could break a script there.
  r.check(jsString("a'b\"c\n\u2028") == "\"a'b\\\"c\\n\\u2028\"",
          "jsString escapes quotes/newlines/U+2028");
}

void relayGroup(Run& r) {
  const std::string host = StoreRelay::storeHost();
  const auto price = StoreRelay::request("GET", "/price?item=kavo.gems.450", std::nullopt, "0.3.1");
  r.check(price && price->url == "https://" + host + "/price?item=kavo.gems.450", "net: price URL");
  // The pointer is tested before use, and `price` is kept alive as long as `agent` is read.
  const std::string* agent = price ? price->header("User-Agent") : nullptr;
  r.check(agent && *agent == "KavoDash/0.3.1 (Mac)", "net: User-Agent set");
  const auto checkout = StoreRelay::request("post", "/checkout", R"({"app":"kavo"})", "0.3.1");
  r.check(checkout && checkout->method == "POST" && checkout->body.has_value(),
          "net: checkout is a POST with a body");
  const auto grant = StoreRelay::request("GET", "/grant?token=abcdefghijklmnop", std::nullopt, "1");
  r.check(grant && grant->url.starts_with("https://" + host + "/"), "net: grant URL");
  r.check(!StoreRelay::request("GET", "/admin", std::nullopt, "1"), "net: other paths refused");
  // Method and path are judged as a pair: /checkout passes with POST above, yet is refused with
  // GET.
  r.check(!StoreRelay::request("GET", "/checkout", std::nullopt, "1"),
          "net: GET /checkout refused");
  r.check(!StoreRelay::request("POST", "/grant?token=a", "{}", "1"), "net: POST /grant refused");
  r.check(!StoreRelay::request("GET", "@evil.example/price?item=x", std::nullopt, "1"),
          "net: other hosts refused");
  r.check(!StoreRelay::request("GET", "/price?item=x/../../x", std::nullopt, "1"),
          "net: traversal refused");
  r.check(!StoreRelay::request("DELETE", "/checkout", "{}", "1"), "net: other methods refused");
}

}  // namespace

int run() {
  Run r;
  std::fputs("Kavo Dash self-test\n", stdout);
  versionGroup(r);
  const std::string scratch = sys::joinPath(sys::tempDir(), "kavo-selftest-" + sys::newUuid());
  makeDirs(scratch);
  digestGroup(r, scratch);
  saveGroup(r, scratch);
  mimeGroup(r);
  resolveGroup(r, scratch);
  rangeGroup(r);
  escapeGroup(r);
  relayGroup(r);
  if (r.failed() == 0) {
    std::printf("All %d checks passed.\n", r.total());
  } else {
    std::printf("%d of %d checks FAILED.\n", r.failed(), r.total());
  }
  std::fflush(stdout);
  // A failed cleanup is ignored, so the exit status depends on the checks alone.
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return r.failed() == 0 ? 0 : 1;
}

}  // namespace kavo::SelfTest
