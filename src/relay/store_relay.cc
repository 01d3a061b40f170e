#include "relay/store_relay.h"

#include <utility>

#include "build_config.h"
#include "util/fixed_names.h"
#include "util/url.h"
#include "util/utf8.h"

namespace kavo::StoreRelay {
namespace {

constexpr size_t kMaxPathCharacters = 200;
constexpr size_t kMaxBodyBytes = 4096;

// Upper-cases a method name the way full Unicode upper-casing would, as far as it can matter:
// ASCII letters, plus the few characters whose upper-case form is made of ASCII letters only
// ("ſ" becomes "S", "ﬆ" becomes "ST"). Every other character is kept; it could never turn into a
// method the relay accepts anyway.
std::string upperCaseMethod(std::string_view method) {
  std::string out;
  out.reserve(method.size());
  size_t pos = 0;
  while (pos < method.size()) {
    const size_t start = pos;
    const auto c = decodeUtf8(method, &pos);
    if (!c) {
      out.append(method.substr(start, pos - start));
      continue;
    }
    switch (*c) {
      case 0x0131:
        out += "I";
        break;  // dotless i
      case 0x017F:
        out += "S";
        break;  // long s
      case 0xFB00:
        out += "FF";
        break;  // the Latin ligatures
      case 0xFB01:
        out += "FI";
        break;
      case 0xFB02:
        out += "FL";
        break;
      case 0xFB03:
        out += "FFI";
        break;
      case 0xFB04:
        out += "FFL";
        break;
      case 0xFB05:
      case 0xFB06:
        out += "ST";
        break;
      default:
        if (*c >= 'a' && *c <= 'z') {
          out.push_back(static_cast<char>(*c - 'a' + 'A'));
        } else {
          out.append(method.substr(start, pos - start));
        }
    }
  }
  return out;
}

bool extendsPrevious(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) ||  // combining diacritical marks
         (c >= 0x1AB0 && c <= 0x1AFF) ||  // ... extended
         (c >= 0x1DC0 && c <= 0x1DFF) ||  // ... supplement
         (c >= 0x20D0 && c <= 0x20FF) ||  // ... for symbols
         (c >= 0xFE20 && c <= 0xFE2F) ||  // combining half marks
         (c >= 0xFE00 && c <= 0xFE0F);    // variation selectors
}

// The number of characters a reader sees in `text`, approximating extended grapheme clusters:
// combining marks and variation selectors belong to the character before them, and a zero-width
// joiner glues the next code point to the one before it (as in joined emoji). Other clustering
// rules (Hangul syllables, regional indicator pairs, emoji modifiers) are left out; they can only
// make the count larger, and the relay refuses any non-ASCII path anyway. A byte that is not
// well-formed UTF-8 counts as one character.
size_t characterCount(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  bool joined = false;
  while (pos < text.size()) {
    const auto c = decodeUtf8(text, &pos);
    if (joined) {
      joined = false;
      continue;
    }
    if (c && *c == 0x200D) {
      joined = true;
      continue;
    }
    if (c && extendsPrevious(*c)) continue;
    ++count;
  }
  return count;
}

// Control characters (line breaks and NUL included) and blanks are refused outright, before the
// URL is even formed: nothing in the path may end a header line or split the request line, and no
// endpoint of the store needs them.
bool hasControlOrBlank(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool allowedShape(std::string_view method, std::string_view path) {
  if (method == "GET") return path.starts_with("/price?item=") || path.starts_with("/grant?token=");
  if (method == "POST") return path == "/checkout";
  return false;
}

}  // namespace

std::string storeHost() { return build::kStoreHost; }

std::optional<HttpRequest> request(std::string_view method, std::string_view path,
                                   std::optional<std::string_view> body, std::string_view version) {
  std::string verb = upperCaseMethod(method);
  if (!allowedShape(verb, path)) return std::nullopt;
  if (hasControlOrBlank(path)) return std::nullopt;
  if (characterCount(path) > kMaxPathCharacters) return std::nullopt;
  if (path.find("..") != std::string_view::npos ||
      path.find_first_of("#@") != std::string_view::npos) {
    return std::nullopt;
  }

  // The filter above already pins the host; the parsed form is checked again so that the request
  // can only ever go to the store.
  const std::string host = storeHost();
  auto url = parseUrl("https://" + host + std::string(path));
  if (!url || url->scheme != "https" || url->host != host || url->port || !url->userinfo.empty()) {
    return std::nullopt;
  }

  HttpRequest out;
  out.url = std::move(url->text);
  out.timeouts.idle = kIdleTimeout;
  out.timeouts.whole = kWholeTimeout;
  out.service = HttpService::kStore;
  out.ignoreLocalCache = true;
  out.bodyLimit = kReplyBodyLimit;
  out.headers.emplace_back("User-Agent",
                           "KavoDash/" + std::string(version) + fixed::kUserAgentSuffix);
  out.headers.emplace_back("Accept", "application/json");
  if (verb == "POST") {
    // The body is text; bytes that are not UTF-8 are no text and are not sent on the page's behalf.
    if (!body || body->size() > kMaxBodyBytes || !isValidUtf8(*body)) return std::nullopt;
    out.body = std::string(*body);
    out.headers.emplace_back("Content-Type", "application/json");
  }
  out.method = std::move(verb);
  return out;
}

void perform(HttpClient& client, MainLoop& loop, std::optional<HttpRequest> request,
             std::function<void(int status, std::string text)> done) {
  if (!request) {
    // A refusal is answered on a later turn, like any reply, never inside the caller's own work.
    loop.post([done = std::move(done)] { done(0, std::string()); });
    return;
  }
  request->bodyLimit = kReplyBodyLimit;
  request->saveTo.clear();
  client.send(*request, nullptr, [done = std::move(done)](HttpResult result) {
    std::string text;
    if (result.body) {
      std::string_view bytes = *result.body;
      if (bytes.size() > kReplyBodyLimit) bytes = bytes.substr(0, kReplyBodyLimit);
      if (isValidUtf8(bytes)) text.assign(bytes);
    }
    done(result.status, std::move(text));
  });
}

}  // namespace kavo::StoreRelay
