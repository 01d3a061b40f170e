// Feeds arbitrary "Range" header bytes and file sizes to GameFiles::parseRange and checks that
// every range it gives lies inside the file: 0 <= lower < upper <= count. The first byte picks the
// size: odd means the next eight bytes are a raw signed 64-bit count (any value, negative and huge
// included), even means a small count from the next byte, where clamping is easiest to get wrong.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "content/game_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int64_t count;
  size_t used;
  if (data[0] & 1) {
    if (size < 9) return 0;
    std::memcpy(&count, data + 1, sizeof count);
    used = 9;
  } else {
    count = data[1];
    used = 2;
  }
  const std::string_view header(reinterpret_cast<const char*>(data + used), size - used);
  const auto range = kavo::GameFiles::parseRange(header, count);
  if (range && !(0 <= range->lower && range->lower < range->upper && range->upper <= count)) {
    std::fprintf(stderr, "bad range [%lld, %lld) for count %lld\n",
                 static_cast<long long>(range->lower), static_cast<long long>(range->upper),
                 static_cast<long long>(count));
    std::abort();
  }
  return 0;
}
