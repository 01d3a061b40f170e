// Feeds arbitrary bytes to UpdateFeed::fromJson. Any input must end without a crash, a hang or a
// sanitizer report; the feed reader must agree with the strict validator (it accepts only a valid
// document with an object on top, and every such document that has a "version" member); and an
// accepted feed must keep the record's promises: valid UTF-8 text, no empty note, a lower-case
// checksum, and the same answer when read twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "updater/update_feed.h"
#include "util/json.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto feed = kavo::UpdateFeed::fromJson(text);

  std::string_view document = text;
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  const bool objectOnTop = kavo::json::validate(document) == std::optional<char>('{');
  if (feed && !objectOnTop) std::abort();
  if (objectOnTop) {
    bool hasVersion = false;
    const auto members = kavo::json::readObject(document);
    for (const auto& member : *members) {
      if (kavo::json::decodeString(member.name) == "version") hasVersion = true;
    }
    if (feed.has_value() != hasVersion) std::abort();
  }
  if (!feed) return 0;

  if (!kavo::isValidUtf8(feed->version) || !kavo::isValidUtf8(feed->url)) std::abort();
  for (const auto& note : feed->notes) {
    if (note.empty() || !kavo::isValidUtf8(note)) std::abort();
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
