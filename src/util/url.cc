/*
 * Splits, checks and escapes URLs, with one 256-entry table telling which bytes may stand
 * unescaped. splitUrl only cuts the text at its delimiters; parseUrl calls it, then checks the
 * pieces against the characters allowed in them and gives nothing at the first bad one. Escapes
 * are checked for form but kept as written, so a caller that wants the bytes behind them uses
 * percentDecode.
 */
#include "util/url.h"

#include <array>
#include <cstdint>

#include "util/hex.h"

namespace kavo {
namespace {

enum : std::uint8_t {
  kUnreserved = 1,  // ALPHA DIGIT - . _ ~
  kSubDelim = 2,    // ! $ & ' ( ) * + , ; =
  kSchemeChar = 4,  // ALPHA DIGIT + - .
};

// Letters and digits are assigned first and the marks are then added with |=, because "-" and "."
// belong to two classes and end as 1 | 4 = 5. Bytes from 0x80 up stay 0, so non-ASCII text passes
// only as percent escapes.
constexpr std::array<std::uint8_t, 256> makeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kUnreserved | kSchemeChar;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kUnreserved | kSchemeChar;
  for (int c = '0'; c <= '9'; ++c) t[c] = kUnreserved | kSchemeChar;
  for (char c : std::string_view("-._~")) t[static_cast<unsigned char>(c)] |= kUnreserved;
  for (char c : std::string_view("+-.")) t[static_cast<unsigned char>(c)] |= kSchemeChar;
  for (char c : std::string_view("!$&'()*+,;=")) t[static_cast<unsigned char>(c)] |= kSubDelim;
  return t;
}
constexpr auto kClasses = makeClasses();

bool isHex(char c) { return hexDigitValue(c) >= 0; }

// Checks that every byte of `s` is unreserved, a sub-delimiter, one of `extra`, or part of a
// well-formed percent escape.
bool validComponent(std::string_view s, std::string_view extra) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kClasses[c] & (kUnreserved | kSubDelim)) continue;
    if (c == '%') {
      // Both digits must lie inside the text: for "%4" i + 2 is 2, the size, so it fails before
      // hexByteValue can read past the end.
      if (i + 2 >= s.size() || hexByteValue(s.data() + i + 1) < 0) return false;
      i += 2;
      continue;
    }
    if (extra.find(static_cast<char>(c)) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool validHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    // IP literal: hex digits, ":", "." and an optional version prefix; nothing fancier is needed.
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2)) {
      if (!(isHex(c) || c == ':' || c == '.' || c == 'v' || c == 'V')) return false;
    }
    return true;
  }
  return validComponent(host, "");
}

}  // namespace

bool isScheme(std::string_view text) {
  if (text.empty()) return false;
  const auto first = static_cast<unsigned char>(text[0]);
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (char c : text) {
    if (!(kClasses[static_cast<unsigned char>(c)] & kSchemeChar)) return false;
  }
  return true;
}

std::optional<UrlParts> splitUrl(std::string_view text) {
  UrlParts parts;
  std::string_view rest = text;
  // A scheme ends at a ":" that comes before any "/?#".
  const size_t colon = rest.find_first_of(":/?#");
  if (colon != std::string_view::npos && rest[colon] == ':') {
    // ":x" has an empty scheme and is refused; "/a:b" is not, since its first delimiter is "/".
    if (colon == 0) return std::nullopt;
    parts.scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  // The fragment is cut first because it may hold a "?": "p?a#b?c" has the query "a" and the
  // fragment "b?c".
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    parts.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    parts.hasAuthority = true;
    rest.remove_prefix(2);
    const size_t end = rest.find('/');
    parts.authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  parts.path = rest;
  return parts;
}

std::optional<Url> parseUrl(std::string_view text) {
  const std::optional<UrlParts> parts = splitUrl(text);
  if (!parts) return std::nullopt;
  Url url;
  url.text = std::string(text);

  // A ":" in the first segment of a relative path is invalid too, and lands here as a scheme
  // that fails this check.
  if (!parts->scheme.empty()) {
    if (!isScheme(parts->scheme)) return std::nullopt;
    url.scheme = std::string(parts->scheme);
  }
  if (parts->fragment) {
    if (!validComponent(*parts->fragment, ":@/?")) return std::nullopt;
    url.fragment = std::string(*parts->fragment);
  }
  if (parts->query) {
    if (!validComponent(*parts->query, ":@/?")) return std::nullopt;
    url.query = std::string(*parts->query);
  }

  if (parts->hasAuthority) {
    url.hasAuthority = true;
    std::string_view authority = parts->authority;
    // The last "@" splits, and an earlier one then fails the userinfo check, which allows only ":"
    // as an extra.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      if (!validComponent(userinfo, ":")) return std::nullopt;
      url.userinfo = std::string(userinfo);
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    // A colon with a "]" after it belongs to an IP literal: "[::1]" has no port, "[::1]:80" has
    // port 80. A port may be empty, as in "h:".
    const size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos &&
        authority.find(']', portColon) == std::string_view::npos) {
      std::string_view port = authority.substr(portColon + 1);
      for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
      }
      url.port = std::string(port);
      host = authority.substr(0, portColon);
    }
    // A colon still left in a host without brackets, as in "a:b:80", is refused here.
    if (!validHost(host)) return std::nullopt;
    url.host = std::string(host);
  }

  if (!validComponent(parts->path, ":@/")) return std::nullopt;
  url.path = std::string(parts->path);
  return url;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int value = hexByteValue(text.data() + i + 1);
      if (value < 0) return std::nullopt;
      c = static_cast<char>(value);
      i += 2;
    }
    // Tested after decoding, so a raw zero byte and "%00" are both refused. Decoded bytes are not
    // scanned again: "%2541" gives "%41", not "A".
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string percentEncode(std::string_view text, UrlCharset charset) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // For kQuery "#" and "%" are escaped, so "a%20b" becomes "a%2520b"; otherwise they are kept, and
  // escapes already in the text survive. "&" and "=" stay bare either way.
  std::string_view extra = charset == UrlCharset::kQuery ? ":@/?" : ":@/?#%";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((kClasses[c] & (kUnreserved | kSubDelim)) || extra.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  // Only the ASCII capitals change, whatever the locale, so UTF-8 sequences stay whole.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kavo
