#include "util/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/log_text.h"

namespace kavo {

namespace {

void writeAllToStderr(std::string_view bytes) {
  // One write keeps a line whole when several processes share the stream; loop only on a short
  // write or an interruption.
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void writeRawLine(std::string_view line, bool toStderr) {
  std::string out;
  out.reserve(line.size() + 1);
  // Control characters in the text become visible escapes, so that text from the page or the
  // disk can neither end the line early nor reach the terminal as a control sequence.
  appendEscapedLogText(out, line);
  out.push_back('\n');
  if (toStderr) {
    writeAllToStderr(out);
  } else {
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
}

void logLine(std::string_view message, bool error) {
  std::string line;
  line.reserve(message.size() + 9);
  line.append("[native] ");
  line.append(message);
  writeRawLine(line, error);
}

}  // namespace kavo
