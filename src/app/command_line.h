// What a start of the program is asked to do, read from its arguments before anything else runs.
// Modes that end without the game (the self-check, the usage, the version) are decided here and
// run before the single-instance check, without a display and without touching a save; every
// other start plays the game. Arguments this file does not name are left alone: GTK reads its own
// (--display, --gtk-debug, ...).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kavo::CommandLine {

enum class Mode {
  kGame,      // start (or bring forward) the game
  kSelfTest,  // "--selftest": the built-in self-check
  kHelp,      // "--help" or "-h": the usage on standard output
  kVersion,   // "--version": the version on standard output
};

// The mode of an argument list (element 0, the program's path, included and never read as an
// option). Whole-element, case-sensitive matches anywhere in the list; when several are there,
// the self-check wins, then the usage, then the version.
Mode modeOf(const std::vector<std::string_view>& args);

// The usage text: how to start the program, its options and the environment variables it reads.
std::string usage();

// The version line: "Kavo Dash " + version.
std::string versionLine(std::string_view version);

}  // namespace kavo::CommandLine
