#include "bridge/bridge_message.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

#include "util/json.h"

namespace kavo {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && isJsonSpace(text[pos])) ++pos;
  return pos;
}

BridgeValue::Kind kindOf(char first) {
  switch (first) {
    case '"':
      return BridgeValue::Kind::kString;
    case '{':
      return BridgeValue::Kind::kObject;
    case '[':
      return BridgeValue::Kind::kArray;
    case 't':
    case 'f':
      return BridgeValue::Kind::kBool;
    case 'n':
      return BridgeValue::Kind::kNull;
    default:
      return BridgeValue::Kind::kNumber;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads the four hex digits at text[pos]; the text has been validated, so they are there.
uint32_t readHex4(std::string_view text, size_t pos) {
  uint32_t value = 0;
  for (size_t k = 0; k < 4; ++k)
    value = (value << 4) | static_cast<uint32_t>(hexValue(text[pos + k]));
  return value;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the content of a validated JSON string (the text between its quotation marks). Runs
// between escapes are copied in bulk.
std::string decodeString(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  size_t pos = 0;
  while (true) {
    const void* found = std::memchr(inner.data() + pos, '\\', inner.size() - pos);
    if (found == nullptr) break;
    const size_t slash = static_cast<size_t>(static_cast<const char*>(found) - inner.data());
    out.append(inner, pos, slash - pos);
    const char letter = inner[slash + 1];
    pos = slash + 2;
    switch (letter) {
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        uint32_t unit = readHex4(inner, pos);
        pos += 4;
        if (isHighSurrogate(unit) && inner.size() - pos >= 6 && inner[pos] == '\\' &&
            inner[pos + 1] == 'u') {
          const uint32_t next = readHex4(inner, pos + 2);
          if (isLowSurrogate(next)) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
            pos += 6;
          }
        }
        // A surrogate left over here has no partner; the following escape, if any, is read on
        // its own in the next round.
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) unit = 0xFFFD;
        appendUtf8(out, unit);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out.push_back(letter);
        break;
    }
  }
  out.append(inner, pos, std::string_view::npos);
  return out;
}

// Decides, for a validated JSON number that does not fit a double, whether it is too large
// (true) or too small (false). Its first significant digit stands for 10^k, with k one less than
// the number of integer digits, or minus one more than the zeros after the decimal point when the
// integer part is 0; the number is too large exactly when k plus its exponent is not negative.
bool overflowsDouble(std::string_view number) {
  size_t pos = number[0] == '-' ? 1 : 0;
  long long magnitude = -1;
  if (number[pos] == '0') {
    ++pos;
    if (pos < number.size() && number[pos] == '.') {
      ++pos;
      while (pos < number.size() && number[pos] == '0') {
        --magnitude;
        ++pos;
      }
    }
  } else {
    while (pos < number.size() && number[pos] >= '0' && number[pos] <= '9') {
      ++magnitude;
      ++pos;
    }
  }
  const size_t e = number.find_first_of("eE", pos);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    size_t k = e + 1;
    const bool negative = number[k] == '-';
    if (number[k] == '-' || number[k] == '+') ++k;
    // Held well inside the range of long long; an exponent this large decides the answer alone.
    for (; k < number.size(); ++k) {
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (number[k] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent >= 0;
}

// Removes the white space outside strings from validated JSON text.
std::string compactJson(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  size_t runStart = 0;
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (isJsonSpace(c)) {
      out.append(raw, runStart, i - runStart);
      runStart = i + 1;
    }
  }
  out.append(raw, runStart, std::string_view::npos);
  return out;
}

}  // namespace

std::optional<BridgeMessage> BridgeMessage::parse(std::string_view body) {
  // One pass over the body: the object's own punctuation is read here, and each name and value is
  // validated by json::scanValue as it is passed, which together is exactly json::validate with an
  // object at the top.
  size_t pos = skipSpace(body, 0);
  if (pos == body.size() || body[pos] != '{') return std::nullopt;
  BridgeMessage message;
  pos = skipSpace(body, pos + 1);
  if (pos < body.size() && body[pos] == '}') {
    ++pos;
  } else {
    while (true) {
      if (pos == body.size() || body[pos] != '"') return std::nullopt;
      const std::optional<size_t> nameEnd = json::scanValue(body, pos);
      if (!nameEnd) return std::nullopt;
      const std::string_view rawName = body.substr(pos + 1, *nameEnd - pos - 2);
      pos = skipSpace(body, *nameEnd);
      if (pos == body.size() || body[pos] != ':') return std::nullopt;
      pos = skipSpace(body, pos + 1);
      const std::optional<size_t> valueEnd = json::scanValue(body, pos);
      if (!valueEnd) return std::nullopt;

      size_t decodedName = kRawName;
      if (rawName.find('\\') != std::string_view::npos) {
        decodedName = message.decodedNames_.size();
        message.decodedNames_.push_back(decodeString(rawName));
      }
      message.members_.push_back(
          {rawName, decodedName, {kindOf(body[pos]), body.substr(pos, *valueEnd - pos)}});

      pos = skipSpace(body, *valueEnd);
      if (pos == body.size()) return std::nullopt;
      if (body[pos] == '}') {
        ++pos;
        break;
      }
      if (body[pos] != ',') return std::nullopt;
      pos = skipSpace(body, pos + 1);
    }
  }
  if (skipSpace(body, pos) != body.size()) return std::nullopt;
  return message;
}

const BridgeValue* BridgeMessage::member(std::string_view name) const {
  // Searching from the end makes the last of several members with one name count.
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    const std::string_view memberName = it->decodedName == kRawName
                                            ? it->rawName
                                            : std::string_view(decodedNames_[it->decodedName]);
    if (memberName == name) return &it->value;
  }
  return nullptr;
}

std::optional<std::string> BridgeMessage::text(const BridgeValue* value) {
  if (value == nullptr || value->kind != BridgeValue::Kind::kString) return std::nullopt;
  return decodeString(value->raw.substr(1, value->raw.size() - 2));
}

std::optional<double> BridgeMessage::number(const BridgeValue* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind == BridgeValue::Kind::kBool) return value->raw[0] == 't' ? 1.0 : 0.0;
  if (value->kind != BridgeValue::Kind::kNumber) return std::nullopt;
  const std::string_view raw = value->raw;
  double result = 0;
  const std::from_chars_result read = std::from_chars(raw.data(), raw.data() + raw.size(), result);
  if (read.ec == std::errc::result_out_of_range) {
    // from_chars leaves the result alone here; give what strtod would.
    const double magnitude = overflowsDouble(raw) ? std::numeric_limits<double>::infinity() : 0.0;
    return raw[0] == '-' ? -magnitude : magnitude;
  }
  if (read.ec != std::errc()) return std::nullopt;  // cannot happen for validated JSON numbers
  return result;
}

long long BridgeMessage::toId(const BridgeValue* value) {
  const std::optional<double> n = number(value);
  if (!n) return -1;
  // 2^63 is exact in a double; the comparisons keep the conversion below within range, where it
  // cuts the fraction toward zero.
  constexpr double kLimit = 9223372036854775808.0;
  if (*n >= kLimit) return std::numeric_limits<long long>::max();
  if (*n <= -kLimit) return std::numeric_limits<long long>::min();
  if (*n != *n) return -1;  // not a number; JSON cannot write one, kept for safety
  return static_cast<long long>(*n);
}

std::string BridgeMessage::textualForm(const BridgeValue* value) {
  if (value == nullptr) return std::string();
  if (value->kind == BridgeValue::Kind::kString) return *text(value);
  return compactJson(value->raw);
}

}  // namespace kavo
