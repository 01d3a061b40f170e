// The program's entry. The modes that end without the game come first, in this order, each
// without a display and without touching a save: "--exchange STAGED CURRENT" as the first argument
// is the swap step of the relaunch script (updater/exchange.h) and does nothing else; "--selftest"
// anywhere in the arguments runs the self-check and exits with its status, "--help" prints the
// usage and "--version" the version. Anything else is the game's start (application.h), which first
// claims its save folder: a second start for a folder that a running copy plays hands over to it
// and ends.
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/command_line.h"
#include "selftest/self_test.h"
#include "updater/exchange.h"
#include "util/system.h"

namespace {

// Writes `text` and a line feed to standard output; the status tells whether it got there.
int printLine(const std::string& text) {
  const bool ok = std::fputs(text.c_str(), stdout) >= 0 &&
                  (text.ends_with('\n') || std::fputc('\n', stdout) != EOF) &&
                  std::fflush(stdout) == 0;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--exchange") == 0) {
    return kavo::Exchange::runMode(argc - 2, argv + 2);
  }
  kavo::sys::raiseOpenFileLimit();
  using kavo::CommandLine::Mode;
  const std::vector<std::string_view> args(argv, argv + argc);
  switch (kavo::CommandLine::modeOf(args)) {
    case Mode::kSelfTest:
      return kavo::SelfTest::run();
    case Mode::kHelp:
      return printLine(kavo::CommandLine::usage());
    case Mode::kVersion:
      return printLine(kavo::CommandLine::versionLine(kavo::sys::appVersion().value_or("0.0.0")));
    case Mode::kGame:
      break;
  }
  return kavo::runGtkApplication(argc, argv);
}
