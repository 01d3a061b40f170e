// Runs a system tool and collects what it says. The tool is started directly from its absolute
// path, without a shell, so arguments need no quoting; it inherits the program's environment,
// working folder and standard input, and writes its standard output and standard error into one
// pipe, so the text keeps the order in which the tool wrote it. Used by the update install, which
// unpacks, copies and removes folders with the system's own tools, and by the relaunch, which
// starts its script through /bin/sh. Blocks the calling thread until the tool exits; safe to call
// from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo::Process {

struct Result {
  // The tool's exit status; 128 + the signal number when a signal ended it; -1 when it could not
  // be started at all.
  int status = -1;
  // Everything the tool wrote to either stream, decoded as UTF-8 (empty when the bytes are not
  // valid UTF-8); when the tool could not be started, a sentence saying why.
  std::string output;
};

// Starts `tool` (an absolute path) with `args` (not counting the tool's own name), reads the pipe
// to its end and then waits for the tool to exit.
Result run(const std::string& tool, const std::vector<std::string>& args);

// The same for a tool whose output is watched as it comes: every piece read from the pipe is
// handed to `watch` in order, and once `watch` gives false the tool is killed (SIGKILL) and
// `watch` is not called again. Only the first kKeptOutput bytes go into the result's output.
inline constexpr size_t kKeptOutput = 64 * 1024;
Result run(const std::string& tool, const std::vector<std::string>& args,
           const std::function<bool(std::string_view piece)>& watch);

}  // namespace kavo::Process
