// A strict parser for absolute URLs and relative references (RFC 3986), with the percent-encoding
// helpers the shell needs. It accepts only text that is already a valid URL: blanks, non-ASCII
// bytes, control characters and malformed percent escapes are refused, as a browser's "is this a
// URL?" test would. Pure functions; usable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo {

struct Url {
  std::string scheme;  // as written; empty for a relative reference
  bool hasAuthority = false;
  std::string userinfo;              // as written, without the "@"
  std::string host;                  // as written (an IP literal keeps its brackets)
  std::optional<std::string> port;   // the digits after ":" (possibly empty) when a ":" was given
  std::string path;                  // as written, still percent-encoded
  std::optional<std::string> query;  // without the "?"
  std::optional<std::string> fragment;  // without the "#"
  std::string text;                     // the whole URL as parsed

  // True when the written path ends in "/" (the URL names a folder).
  bool hasDirectoryPath() const { return !path.empty() && path.back() == '/'; }
};

// The parts of a URL or relative reference, split at its delimiters (RFC 3986's generic syntax)
// without judging the characters between them: views into the text that was split.
struct UrlParts {
  std::string_view scheme;  // empty for a relative reference
  bool hasAuthority = false;
  std::string_view authority;                // between "//" and the path
  std::string_view path;                     // still percent-encoded
  std::optional<std::string_view> query;     // without the "?"
  std::optional<std::string_view> fragment;  // without the "#"
};

// Splits `text` into its parts; nothing when it starts with ":" (an empty scheme). The split is
// lenient about the characters in each part: parseUrl checks them, while a caller that only
// needs the parts of a URL in the web engine's own canonical form (which may keep bytes such as
// "[" or "|" raw in a path) takes them as they are.
std::optional<UrlParts> splitUrl(std::string_view text);

// Whether `text` is a URL scheme: a letter, then letters, digits, "+", "-" or "." (RFC 3986).
bool isScheme(std::string_view text);

// Parses `text` as a URL or relative reference; nothing when it is not valid URL text.
std::optional<Url> parseUrl(std::string_view text);

// Decodes every %XX escape. Gives nothing when an escape is malformed or decodes to a NUL byte,
// which no file-system path or header may carry.
std::optional<std::string> percentDecode(std::string_view text);

// Character sets for percentEncode. Letters, digits and "-._~" are always kept.
enum class UrlCharset {
  kQuery,                    // + sub-delims ! $ & ' ( ) * + , ; =  and  : @ / ?
  kFragmentPlusHashPercent,  // the query set plus "#" and "%"
};

// Writes every byte outside `charset` as "%" and two upper-case hex digits.
std::string percentEncode(std::string_view text, UrlCharset charset);

// Lower-cases ASCII letters only.
std::string asciiLower(std::string_view text);

}  // namespace kavo
