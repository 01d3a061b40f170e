/*
 * Turns the argument list into one mode and builds the texts that two of the modes print. Nothing
 * here prints, exits or keeps state: the caller switches on the mode and writes out the string it
 * gets back. An argument that matches no option is passed over without an error, so a mistyped
 * option still starts the game.
 */
#include "app/command_line.h"

namespace kavo::CommandLine {

Mode modeOf(const std::vector<std::string_view>& args) {
  bool help = false;
  bool version = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Returns at once while the other options only set flags, so the order typed doesn't matter:
    // "--help --selftest" sets help, then still gives kSelfTest.
    if (arg == "--selftest") return Mode::kSelfTest;
    if (arg == "--help" || arg == "-h") help = true;
    if (arg == "--version") version = true;
  }
  if (help) return Mode::kHelp;
  if (version) return Mode::kVersion;
  return Mode::kGame;
}

std::string usage() {
  // Ends with its own line feed, unlike versionLine; printLine in main.cc adds one only where it
  // is lacking.
  return "Usage: kavo-dash [--selftest | --help | --version]\n"
         "\n"
         "Starts the game Kavo Dash. A second start for the same save folder brings the\n"
         "running game to the front and ends.\n"
         "\n"
         "Options:\n"
         "  --selftest   run the built-in self-check and exit with 0 (all passed) or 1\n"
         "  --help, -h   show this text and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "Environment:\n"
         "  KAVO_DEBUG=1              web inspector, page context menu, the page's console\n"
         "                            in the log, command and visibility log lines\n"
         "  KAVO_GAME_DIR             serve the game from this folder instead of\n"
         "                            Resources/game\n"
         "  KAVO_START_QUERY          query text appended to the first page's URL\n"
         "  KAVO_SAVE_DIR             keep the save here instead of\n"
         "                            ~/.local/share/Kavo Dash\n"
         "  TOLLWICK_UPDATE_FEED      another update feed base URL, or a full feed URL\n"
         "                            ending in .json\n"
         "  KAVO_UPDATE_AUTOACCEPT=1  with KAVO_DEBUG=1, an ordinary update is accepted\n"
         "                            without asking\n";
}

std::string versionLine(std::string_view version) { return "Kavo Dash " + std::string(version); }

}  // namespace kavo::CommandLine
