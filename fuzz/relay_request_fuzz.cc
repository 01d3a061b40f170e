// Feeds arbitrary method, path and body texts to StoreRelay::request and checks that whatever it
// accepts can only reach the store: an https URL on the store host, nothing in it that could end a
// header line or split the request line, a method of GET or POST, and a body only on a POST.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "relay/store_relay.h"

namespace {

// Splits the input at its first two NUL bytes into method, path and body; without a second NUL
// there is no body.
void split(std::string_view in, std::string_view* method, std::string_view* path,
           std::optional<std::string_view>* body) {
  const size_t first = in.find('\0');
  *method = in.substr(0, first);
  if (first == std::string_view::npos) {
    *path = {};
    return;
  }
  const std::string_view rest = in.substr(first + 1);
  const size_t second = rest.find('\0');
  *path = rest.substr(0, second);
  if (second != std::string_view::npos) *body = rest.substr(second + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view method;
  std::string_view path;
  std::optional<std::string_view> body;
  split(std::string_view(reinterpret_cast<const char*>(data), size), &method, &path, &body);

  // Also try the path behind fixed good prefixes, so the fuzzer need not find them first.
  for (std::string prefix : {"", "/price?item=", "/grant?token="}) {
    const std::string fullPath = prefix + std::string(path);
    for (std::string_view verb : {method, std::string_view("GET"), std::string_view("post")}) {
      const auto request = kavo::StoreRelay::request(verb, fullPath, body, "1.0");
      if (!request) continue;
      const std::string base = "https://" + kavo::StoreRelay::storeHost() + "/";
      if (request->url.compare(0, base.size(), base) != 0) std::abort();
      if (request->url != base.substr(0, base.size() - 1) + fullPath) std::abort();
      for (char ch : request->url) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) std::abort();
      }
      if (request->method != "GET" && request->method != "POST") std::abort();
      if (request->method == "GET" && request->body) std::abort();
      if (request->method == "POST" && (!request->body || request->body->size() > 4096)) {
        std::abort();
      }
      if (fullPath.size() > 200 || fullPath.find("..") != std::string::npos ||
          fullPath.find_first_of("#@") != std::string::npos) {
        std::abort();
      }
    }
  }
  return 0;
}
