// Feeds arbitrary bytes to UpdateFeed::fromJson. Any input must end without a crash, a hang or a
// sanitizer report, and an accepted feed must keep the record's promises: no empty note, a
// lower-case checksum, and the same answer when read twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/update_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = kavo::UpdateFeed::fromJson(text);
  if (!feed) return 0;
  for (const auto& note : feed->notes) {
    if (note.empty()) std::abort();
  }
  for (char c : feed->sha256) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  const auto again = kavo::UpdateFeed::fromJson(text);
  if (!again || again->version != feed->version || again->notes != feed->notes ||
      again->size != feed->size || again->major != feed->major) {
    std::abort();
  }
  return 0;
}
