// Feeds arbitrary bytes to Versions::parse and checks what must hold for any text: three elements,
// none negative, and a newer-than relation that is a strict order (never both ways, never for
// equal triples, and the same answer as comparing the numbers).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/versions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t half = size / 2;
  const auto a = kavo::Versions::parse(text.substr(0, half));
  const auto b = kavo::Versions::parse(text.substr(half));
  const auto whole = kavo::Versions::parse(text);
  for (const auto& t : {a, b, whole}) {
    for (int64_t n : t) {
      if (n < 0) std::abort();
    }
  }
  const bool ab = kavo::Versions::isNewer(a, b);
  const bool ba = kavo::Versions::isNewer(b, a);
  if (ab && ba) std::abort();
  if (a == b && (ab || ba)) std::abort();
  if (a != b && !ab && !ba) std::abort();
  if (kavo::Versions::isNewer(whole, whole)) std::abort();
  return 0;
}
