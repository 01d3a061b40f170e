// Starts the relaunch script as the updater does (Relaunch::start), for the swap tests that kill
// it halfway: relaunch_start NEW_APP CURRENT_APP TEMP_DIR PID. Exits 0 once the script runs.
#include <cstdio>
#include <cstdlib>

#include "updater/relaunch_script.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: relaunch_start NEW_APP CURRENT_APP TEMP_DIR PID\n", stderr);
    return 2;
  }
  if (auto error = kavo::Relaunch::start(argv[1], argv[2], argv[3], std::atol(argv[4]))) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return 0;
}
