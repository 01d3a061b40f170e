/*
 * Judges the record of one bwrap trial: no value means the sandbox can run, otherwise a one-line
 * reason comes back, which unavailableLine wraps into a full sentence. Text taken from outside
 * passes through firstLine first. Nothing is kept between calls.
 */
#include "gtk/web_sandbox.h"

#include <cstddef>

namespace kavo::WebSandbox {

namespace {

constexpr std::size_t kReasonLimit = 160;

// The first line of `text` that holds more than blanks, without control characters, cut to the
// limit at a character boundary.
std::string firstLine(std::string_view text) {
  std::string line;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      if (line.find_first_not_of(' ') != std::string::npos) break;
      line.clear();
      continue;
    }
    // Bytes from 0x80 up pass, so UTF-8 text survives.
    if (c < 0x20 || c == 0x7f) continue;
    line.push_back(ch);
  }
  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  line.erase(0, start);
  line.erase(line.find_last_not_of(' ') + 1);
  if (line.size() > kReasonLimit) {
    // With a two-byte character at offsets 159 and 160, line[160] is a continuation byte, so cut
    // drops to 159 and the whole character goes.
    std::size_t cut = kReasonLimit;
    // Never inside a UTF-8 sequence: back off over its continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  return line;
}

}  // namespace

std::vector<std::string> trialArguments() {
  return {"--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev", "--unshare-all", "true"};
}

// The order matters: Trial's defaults describe a success, so a record with only toolFound false
// would pass the exit status test if that came first.
std::optional<std::string> problem(const Trial& trial) {
  if (!trial.toolFound) return std::string("bubblewrap is not installed: no ") + kToolPath;
  if (!trial.proxyFound) return std::string("xdg-dbus-proxy is not installed: no ") + kProxyPath;
  if (!trial.spawnError.empty())
    return "bwrap could not be started: " + firstLine(trial.spawnError);
  if (!trial.finished) return std::string("bwrap did not finish in time");
  if (trial.exited && trial.exitStatus == 0) return std::nullopt;
  // Blank error output gives an empty string, and the status or signal is reported instead.
  std::string said = firstLine(trial.errorOutput);
  if (!said.empty()) return said;
  if (trial.exited) return "bwrap failed with status " + std::to_string(trial.exitStatus);
  return "bwrap was ended by signal " + std::to_string(trial.signal);
}

std::string unavailableLine(std::string_view reason) {
  return "the web content sandbox is unavailable here (" + std::string(reason) +
         "); the game runs without it";
}

}  // namespace kavo::WebSandbox
