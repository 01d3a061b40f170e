#include "updater/versions.h"

#include <limits>

#include "util/sha256.h"
#include "util/utf8.h"

namespace kavo::Versions {
namespace {

// The digits of one piece read as a signed 64-bit number; 0 when there are none or the value does
// not fit. Leading zeros are harmless: "007" is 7.
int64_t pieceValue(std::string_view piece) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') continue;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

Triple parse(std::string_view text) {
  text = trimUnicodeSpace(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);

  // Multi-byte UTF-8 sequences never contain the bytes "." or "0"-"9", so working on bytes drops
  // every non-ASCII character exactly as a character-level reading would.
  Triple triple{0, 0, 0};
  size_t index = 0;
  size_t start = 0;
  while (index < triple.size()) {
    const size_t dot = text.find('.', start);
    triple[index++] =
        pieceValue(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return triple;
}

bool isNewer(const Triple& a, const Triple& b) { return b < a; }

std::optional<std::string> sha256(const std::string& path, std::string* error) {
  return sha256File(path, error);
}

}  // namespace kavo::Versions
