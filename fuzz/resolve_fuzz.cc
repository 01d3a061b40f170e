// Feeds arbitrary bytes to GameFiles::resolve as the requested URL against a small game folder made
// once under /tmp, and checks that every answer stays inside the root: it starts with the real
// root followed by "/", and it is normalised (no empty, "." or ".." components). Inputs whose first
// byte is odd get "kavo://game/" put in front, so most runs exercise the path rules rather than the
// scheme test.
//
// The same bytes then go to the two readers of game files, which share one path check: the
// scheme's handler, as a URL, and readFile's finder, both as that URL and as a page's path
// (GameFiles::urlForPath). Whatever readFile opens lies inside the root by text, the scheme serves
// it too, and nothing the scheme refuses is opened for readFile.

#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "content/game_file_finder.h"
#include "content/game_files.h"
#include "content/game_scheme_handler.h"

namespace {

std::string gBase;
std::string gRoot;
std::string gRealRootSlash;

void removeFixture() {
  std::error_code ignored;
  if (!gBase.empty()) std::filesystem::remove_all(gBase, ignored);
}

void writeFile(const std::string& path, const char* text) { std::ofstream(path) << text; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kavo-resolve-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  gBase = pattern;
  gRoot = gBase + "/game";
  namespace fs = std::filesystem;
  fs::create_directories(gRoot + "/src");
  fs::create_directories(gRoot + "/levels/one");
  fs::create_directories(gBase + "/saves");
  writeFile(gRoot + "/index.html", "<html>");
  writeFile(gRoot + "/src/main.js", "export{}");
  writeFile(gRoot + "/levels/index.html", "levels");
  writeFile(gBase + "/saves/save.json", "{}");
  fs::create_directory_symlink("../saves", gRoot + "/outside");
  char real[PATH_MAX];
  if (::realpath(gRoot.c_str(), real) == nullptr) std::abort();
  gRealRootSlash = std::string(real) + "/";
  std::atexit(removeFixture);
  return 0;
}

namespace {

void checkReadFile(const std::string& url) {
  static const kavo::GameFileFinder finder(gRoot);
  static const kavo::GameSchemeHandler handler(gRoot);
  const kavo::GameFileFinder::Result found =
      finder.find(url, kavo::GameFileFinder::Folders::kRefuse);
  const std::optional<kavo::SchemeResponse> served = handler.respond(url.c_str(), nullptr);
  if (found.file && (!found.path.starts_with(gRealRootSlash) || !served || served->status != 200)) {
    std::fprintf(stderr, "readFile opened what the scheme does not serve: %s\n", url.c_str());
    std::abort();
  }
  if (found.file == nullptr && found.miss == kavo::GameFileFinder::Miss::kNone) {
    std::fprintf(stderr, "readFile neither opened nor refused: %s\n", url.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string url;
  if (data[0] & 1) url = "kavo://game/";
  url.append(reinterpret_cast<const char*>(data + 1), size - 1);

  checkReadFile(url);
  checkReadFile(kavo::GameFiles::urlForPath(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)));

  const auto answer = kavo::GameFiles::resolve(url, gRoot);
  if (!answer) return 0;
  const std::string_view path = *answer;
  if (!path.starts_with(gRealRootSlash)) {
    std::fprintf(stderr, "escaped the root: %s\n", answer->c_str());
    std::abort();
  }
  const std::string_view inside = path.substr(gRealRootSlash.size());
  size_t pos = 0;
  while (pos <= inside.size()) {
    size_t end = inside.find('/', pos);
    if (end == std::string_view::npos) end = inside.size();
    const std::string_view part = inside.substr(pos, end - pos);
    if (part.empty() || part == "." || part == "..") {
      std::fprintf(stderr, "answer not normalised: %s\n", answer->c_str());
      std::abort();
    }
    pos = end + 1;
  }
  return 0;
}
