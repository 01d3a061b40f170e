// Feeds arbitrary bytes to the URL helpers. parseUrl decides the store relay's host check and the
// https rule for pages opened in the browser, so what it accepts must put its parts back together
// into exactly the input, with no byte that could end a header line or hide a host: only printable
// ASCII, a host without "/", "?", "#" or "@", and a port of digits only. Percent-encoding must
// always give a valid query that decodes back to the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "util/url.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<kavo::Url> url = kavo::parseUrl(text)) {
    check(url->text == text);
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      check(c > 0x20 && c < 0x7F);
    }
    // Puts the parts back together; `emptyUserinfo` writes the "@" of an empty user
    // information, which the parts cannot tell from none.
    auto rebuild = [&](bool emptyUserinfo) {
      std::string out;
      if (!url->scheme.empty()) out += url->scheme + ":";
      if (url->hasAuthority) {
        out += "//";
        if (!url->userinfo.empty() || emptyUserinfo) out += url->userinfo + "@";
        out += url->host;
        if (url->port) out += ":" + *url->port;
      }
      out += url->path;
      if (url->query) out += "?" + *url->query;
      if (url->fragment) out += "#" + *url->fragment;
      return out;
    };
    check(rebuild(false) == text ||
          (url->hasAuthority && url->userinfo.empty() && rebuild(true) == text));
    check(url->host.find_first_of("/?#@") == std::string::npos);
    if (url->port) check(url->port->find_first_not_of("0123456789") == std::string::npos);
    check(url->hasAuthority || url->host.empty());
    if (url->hasAuthority) check(url->path.empty() || url->path.front() == '/');
  }

  if (const std::optional<std::string> decoded = kavo::percentDecode(text)) {
    check(decoded->find('\0') == std::string::npos);
    check(decoded->size() <= text.size());
  }

  const std::string query = kavo::percentEncode(text, kavo::UrlCharset::kQuery);
  const std::optional<kavo::Url> withQuery = kavo::parseUrl("https://h/?" + query);
  check(withQuery.has_value() && withQuery->query == query);
  if (text.find('\0') == std::string_view::npos) check(kavo::percentDecode(query) == text);
  return 0;
}
