// The program's entry. "--selftest" anywhere in the arguments runs the self-check and exits with
// its status without touching the display; anything else starts the game.
#include <cstring>

#include "app/application.h"
#include "selftest/self_test.h"
#include "util/system.h"

int main(int argc, char** argv) {
  kavo::sys::raiseOpenFileLimit();
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--selftest") == 0) return kavo::SelfTest::run();
  }
  return kavo::runGtkApplication(argc, argv);
}
