// A throw-away game folder for the content tests, made under the temporary folder and removed with
// everything in it when the fixture ends:
//
//   <base>/game/index.html        "<html>"
//   <base>/game/src/main.js       "export{}"             (src has no index.html)
//   <base>/game/theme.mp3         1000 bytes, byte i == i % 251
//   <base>/game/empty.txt         0 bytes
//   <base>/game/levels/index.html "levels"
//   <base>/game/odd/index.html/   a folder named like the index page
//   <base>/game/outside -> ../saves   a link that leaves the root
//   <base>/saves/save.json        "{}"                   (a sibling the game must not reach)
//   <base>/link-to-game -> game   a root reached through a symbolic link
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fakes/scoped_env.h"
#include "util/system.h"

namespace kavo::content_test {

class GameFolder {
 public:
  GameFolder() {
    std::string pattern = sys::joinPath(sys::tempDir(), "kavo-content-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed under " << sys::tempDir();
      return;
    }
    base_ = pattern;
    namespace fs = std::filesystem;
    fs::create_directories(game() + "/src");
    fs::create_directories(game() + "/levels");
    fs::create_directories(game() + "/odd/index.html");
    fs::create_directories(base_ + "/saves");
    write("game/index.html", "<html>");
    write("game/src/main.js", "export{}");
    write("game/levels/index.html", "levels");
    write("game/empty.txt", "");
    write("saves/save.json", "{}");
    std::string theme(1000, '\0');
    for (size_t i = 0; i < theme.size(); ++i) theme[i] = static_cast<char>(i % 251);
    write("game/theme.mp3", theme);
    fs::create_directory_symlink("../saves", game() + "/outside");
    fs::create_directory_symlink("game", base_ + "/link-to-game");
  }
  ~GameFolder() {
    if (!base_.empty()) std::filesystem::remove_all(base_);
  }
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  const std::string& base() const { return base_; }
  std::string game() const { return base_ + "/game"; }
  // The game folder as resolution sees it: with the temporary folder's own links resolved.
  std::string realGame() const {
    char buf[PATH_MAX];
    return ::realpath(game().c_str(), buf) != nullptr ? std::string(buf) : game();
  }

  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream out(base_ + "/" + relative, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << relative;
  }

 private:
  std::string base_;
};

using test::ScopedEnv;

}  // namespace kavo::content_test
