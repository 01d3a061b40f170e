// The built-in self-check: runs the shell's own rules on fixed inputs and on real files in a
// private scratch folder, prints one line per check and a summary, removes the folder and gives
// the exit status (0 when every check passed, 1 otherwise). Needs no display and no network; two
// runs at once do not meet, since each has its own UUID-named folder.
#pragma once

namespace kavo::SelfTest {

int run();

}  // namespace kavo::SelfTest
