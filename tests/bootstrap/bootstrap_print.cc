// Prints the bootstrap script for a save file, so that bootstrap.test.js can run the script in
// Node and read back what the page would see; with --console, the debug mode's console script for
// console.test.js.
//
//   kavo_bootstrap_print SAVE_FILE|--no-save VERSION [--debug]
//   kavo_bootstrap_print --console
//
// The save file's bytes are the save text, as the save store would hand them over. The script
// goes to standard output without a final line feed.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bootstrap_scripts.h"
#include "bridge/console_script.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--console") {
    const std::string_view script = kavo::consoleScript();
    std::fwrite(script.data(), 1, script.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "--debug")) {
    std::cerr << "usage: kavo_bootstrap_print SAVE_FILE|--no-save VERSION [--debug]\n"
                 "       kavo_bootstrap_print --console\n";
    return 2;
  }
  std::optional<std::string> save;
  if (std::string(argv[1]) != "--no-save") {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << argv[1] << "\n";
      return 2;
    }
    save.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string script = kavo::bootstrapScript(
      save ? std::optional<std::string_view>(*save) : std::nullopt, argv[2], argc == 4);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
