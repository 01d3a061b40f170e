// The swap itself, as the relaunch script runs it: "kavo-dash --exchange STAGED CURRENT" trades
// the verified new copy in the staging folder and the running application folder in one step
// (renameat2 with RENAME_EXCHANGE), so that a whole program sits at CURRENT at every moment, also
// when the machine loses power or every process of the update is killed halfway. The staged tree
// is made durable (fsync of each of its files and folders) before the exchange and both folders
// whose entries changed after it. After the exchange the old copy sits at STAGED, inside the
// staging folder that the script then removes.
//
// A file system that cannot exchange (EINVAL, ENOSYS, EOPNOTSUPP or EPERM for the exchange) gets
// the older two renames instead: CURRENT to CURRENT + ".old", then STAGED to CURRENT, moving the
// old copy back when the second rename fails.
//
// The mode runs before anything else in the program, with no display. Its two paths come from a
// script on the player's machine, so they are checked before anything moves: both absolute and
// plain (no ".", "..", empty pieces or trailing slash), CURRENT a folder ending in ".app", STAGED
// a folder ending in ".app" directly inside CURRENT's own staging folder (Installer::
// stagingFolder), neither of them nor the staging folder a symbolic link.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kavo::Exchange {

// The file-system calls of the swap, replaceable so that a test can refuse the exchange the way a
// file system without one does.
struct Calls {
  // renameat2(2): 0, or -1 with errno set.
  std::function<int(int fromDir, const char* from, int toDir, const char* to, unsigned flags)>
      renameat2;
  // Runs right before and right after every rename (test builds slow the swap down with it).
  std::function<void()> aroundRename;
};
// The kernel's own calls and no pause.
Calls realCalls();

// Why `staged` and `current` may not be swapped (see above); nothing when they may.
std::optional<std::string> checkPaths(const std::string& staged, const std::string& current);

// How a swap went.
struct Result {
  std::optional<std::string> error;  // nothing when the new copy is at `current`
  bool exchanged = false;            // true when done in one step, false after the two renames
};

// Checks the paths, makes the staged tree durable and swaps. On failure `current` holds what it
// held before (the old copy, put back when the second of the two renames failed).
Result swap(const std::string& staged, const std::string& current, const Calls& calls);

// The "--exchange" mode: `args` are the arguments after it. Gives the exit status (0 when the new
// copy is in place) and says on standard error why not.
int runMode(int argc, char** argv);

}  // namespace kavo::Exchange
