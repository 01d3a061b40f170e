// The program's entry. "--selftest" anywhere in the arguments runs the self-check and exits with
// its status without touching the display; "--exchange STAGED CURRENT" as the first argument is
// the swap step of the relaunch script (updater/exchange.h) and does nothing else; anything else
// starts the game.
#include <cstring>

#include "app/application.h"
#include "selftest/self_test.h"
#include "updater/exchange.h"
#include "util/system.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--exchange") == 0) {
    return kavo::Exchange::runMode(argc - 2, argv + 2);
  }
  kavo::sys::raiseOpenFileLimit();
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--selftest") == 0) return kavo::SelfTest::run();
  }
  return kavo::runGtkApplication(argc, argv);
}
