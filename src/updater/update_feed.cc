#include "updater/update_feed.h"

#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "util/json.h"
#include "util/url.h"

namespace kavo {
namespace {

bool isIntegerToken(std::string_view number) {
  return number.find_first_of(".eE") == std::string_view::npos;
}

// The text of a number token: an integer exactly as written, so that no size of integer loses a
// digit; any other number in the shortest form that reads back to the same double, written the
// way JavaScript writes numbers (plain digits from 1e-7 up to 1e21, else an exponent). A number
// beyond the double range keeps its source text.
std::string numberText(std::string_view number) {
  if (isIntegerToken(number)) return std::string(number);
  double value = 0;
  const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
  if (parsed.ec != std::errc() || !std::isfinite(value)) return std::string(number);
  if (value == 0) return "0";
  char buffer[64];
  const double magnitude = std::fabs(value);
  const bool plain = magnitude >= 1e-7 && magnitude < 1e21;
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, written.ptr);
  if (!plain) {
    // "1.5e-08" becomes "1.5e-8": the exponent without padding zeros.
    const size_t e = text.find('e');
    size_t digits = e + 2;
    while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
  }
  return text;
}

// A base-10 integer with an optional sign and nothing else; 0 when the text is anything else or
// does not fit in 64 bits.
int64_t strictInteger(std::string_view text) {
  const bool hasSign = text.starts_with('+') || text.starts_with('-');
  const std::string_view digits = hasSign ? text.substr(1) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  if (text.starts_with('+')) text.remove_prefix(1);  // from_chars takes "-" only
  int64_t value = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) return 0;
  return value;
}

// The text of one already-checked value: see UpdateFeed::fromJson for the rule.
std::string valueText(std::string_view value) {
  switch (json::kindOf(value)) {
    case json::Kind::kString:
      return json::decodeString(value.substr(1, value.size() - 2));
    case json::Kind::kArray:
    case json::Kind::kObject:
      return json::compact(value);
    case json::Kind::kBool:
    case json::Kind::kNull:
      return std::string(value);
    case json::Kind::kNumber:
      break;
  }
  return numberText(value);
}

bool isNumber(std::string_view value) { return json::kindOf(value) == json::Kind::kNumber; }
bool isString(std::string_view value) { return json::kindOf(value) == json::Kind::kString; }

}  // namespace

std::optional<UpdateFeed> UpdateFeed::fromJson(std::string_view jsonText) {
  if (jsonText.starts_with("\xEF\xBB\xBF")) jsonText.remove_prefix(3);

  // The reader checks the whole document before anything is read from it.
  const std::optional<std::vector<json::Member>> members = json::readObject(jsonText);
  if (!members) return std::nullopt;

  // The keys of interest among the top-level members; the last of a repeated key counts. Names
  // are compared decoded, so a key written with escapes still counts.
  std::optional<std::string_view> version, url, sha256, size, notes, major, signature;
  for (const json::Member& member : *members) {
    std::string decoded;
    std::string_view key = member.name;
    if (key.find('\\') != std::string_view::npos) {
      decoded = json::decodeString(key);
      key = decoded;
    }
    if (key == "version") {
      version = member.value;
    } else if (key == "url") {
      url = member.value;
    } else if (key == "sha256") {
      sha256 = member.value;
    } else if (key == "size") {
      size = member.value;
    } else if (key == "notes") {
      notes = member.value;
    } else if (key == "major") {
      major = member.value;
    } else if (key == "signature") {
      signature = member.value;
    }
  }
  if (!version) return std::nullopt;

  UpdateFeed feed;
  feed.version = valueText(*version);
  if (url && isString(*url)) feed.url = valueText(*url);
  // Only ASCII letters are lower-cased: no other character lower-cases to a hex digit, so the
  // comparison with a computed digest comes out the same as with full Unicode lower-casing.
  if (sha256 && isString(*sha256)) feed.sha256 = asciiLower(valueText(*sha256));
  if (size) {
    if (isNumber(*size)) {
      feed.size = json::integerPart(*size);
    } else if (isString(*size)) {
      feed.size = strictInteger(valueText(*size));
    }
  }
  if (notes && json::kindOf(*notes) == json::Kind::kArray) {
    const std::vector<std::string_view> elements =
        json::readArray(*notes).value_or(std::vector<std::string_view>());
    for (const std::string_view element : elements) {
      std::string line = valueText(element);
      if (!line.empty()) feed.notes.push_back(std::move(line));
    }
  }
  if (major && isNumber(*major)) feed.major = json::integerPart(*major);
  if (signature && isString(*signature)) feed.signature = valueText(*signature);
  return feed;
}

}  // namespace kavo
