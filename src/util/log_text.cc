#include "util/log_text.h"

namespace kavo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for the bytes that start an escape: C0 controls other than tab, DEL, and 0xC2, the first
// byte of every C1 control's UTF-8 form (it is also the first byte of U+00A0-U+00BF, which stay).
constexpr bool mayStartEscape(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F || c == 0xC2;
}

}  // namespace

void appendEscapedLogText(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the bytes not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!mayStartEscape(c)) continue;
    if (c == 0xC2) {
      if (i + 1 >= text.size()) break;
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next < 0x80 || next > 0x9F) continue;
      out.append(text.substr(run, i - run));
      out.append("\\u00");
      out.push_back(kHex[next >> 4]);
      out.push_back(kHex[next & 0xF]);
      ++i;
      run = i + 1;
      continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
}

std::string escapeLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscapedLogText(out, text);
  return out;
}

}  // namespace kavo
