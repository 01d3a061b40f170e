#include "updater/update_feed.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/url.h"
#include "util/utf8.h"

namespace kavo {
namespace {

// A small strict JSON reader (RFC 8259) over one text. It checks a whole document without
// recursion, then lets the feed reader walk the top-level object and decode just the values it
// needs. Numbers are kept as their source text, so no size of number is ever refused. The feed is
// read by hand rather than through a general DOM because a DOM would refuse integers beyond 64 bits
// in keys the feed does not even use.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text, size_t pos = 0) : text_(text), pos_(pos) {}

  size_t pos() const { return pos_; }
  bool atEnd() const { return pos_ >= text_.size(); }
  char peek() const { return atEnd() ? '\0' : text_[pos_]; }

  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // Checks the value starting at the current position and moves past it. Containers are tracked
  // on an explicit stack, so deep nesting costs memory in proportion to the text, never the
  // thread's stack.
  bool skipValue() {
    std::vector<char> open;  // the closing bracket of every container we are inside
    for (;;) {
      skipSpace();
      const char c = peek();
      if (c == '{' || c == '[') {
        ++pos_;
        skipSpace();
        const char close = c == '{' ? '}' : ']';
        if (!consume(close)) {
          open.push_back(close);
          if (close == '}' && !skipKey()) return false;
          continue;  // the first member's value or element comes next
        }
      } else if (!skipScalar()) {
        return false;
      }
      // A value is complete: close what ends here, or step to the next member or element.
      for (;;) {
        if (open.empty()) return true;
        skipSpace();
        if (consume(open.back())) {
          open.pop_back();
          continue;
        }
        if (!consume(',')) return false;
        if (open.back() == '}' && !skipKey()) return false;
        break;
      }
    }
  }

  // Reads a string starting at the current '"' and moves past it. Appends the decoded text to *out
  // when given. Escaped lone surrogates, which no UTF-8 text can carry, become U+FFFD.
  bool readString(std::string* out) {
    if (!consume('"')) return false;
    for (;;) {
      if (atEnd()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!readEscape(out)) return false;
        continue;
      }
      const size_t start = pos_;
      if (c < 0x80) {
        ++pos_;
      } else if (!decodeUtf8(text_, &pos_)) {
        return false;
      }
      if (out != nullptr) out->append(text_.substr(start, pos_ - start));
    }
  }

  // Moves past a number and gives its text, or nothing when no valid number starts here.
  std::optional<std::string_view> readNumber() {
    const size_t start = pos_;
    consume('-');
    if (consume('0')) {
      // A leading zero stands alone.
    } else if (!skipDigits()) {
      return std::nullopt;
    }
    if (consume('.') && !skipDigits()) return std::nullopt;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (!consume('+')) consume('-');
      if (!skipDigits()) return std::nullopt;
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  bool skipDigits() {
    const size_t start = pos_;
    while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool skipKey() {
    skipSpace();
    if (peek() != '"' || !readString(nullptr)) return false;
    skipSpace();
    return consume(':');
  }

  bool skipScalar() {
    switch (peek()) {
      case '"':
        return readString(nullptr);
      case 't':
        return skipLiteral("true");
      case 'f':
        return skipLiteral("false");
      case 'n':
        return skipLiteral("null");
      default:
        return readNumber().has_value();
    }
  }

  bool skipLiteral(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<unsigned> readHex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    unsigned value = 0;
    for (size_t i = 0; i < 4; ++i) {
      const char h = text_[pos_ + i];
      unsigned digit = 0;
      if (h >= '0' && h <= '9') {
        digit = static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<unsigned>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
    }
    pos_ += 4;
    return value;
  }

  bool readEscape(std::string* out) {
    ++pos_;  // the backslash
    if (atEnd()) return false;
    const char e = text_[pos_++];
    char plain = '\0';
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        const auto unit = readHex4();
        if (!unit) return false;
        char32_t cp = *unit;
        if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          // A high surrogate pairs with an escaped low surrogate right after it; anything else
          // leaves it alone and the next escape is read on its own.
          JsonReader ahead(text_, pos_ + 2);
          const auto low = ahead.readHex4();
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            pos_ = ahead.pos_;
          }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (out != nullptr) appendUtf8(cp, out);
        return true;
      }
      default:
        return false;
    }
    if (out != nullptr) out->push_back(plain);
    return true;
  }

  static void appendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  std::string_view text_;
  size_t pos_;
};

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

// The integer part of a number token (the fraction dropped, towards zero), saturated to the signed
// 64-bit range. Worked out on the decimal text itself, so 1e300 saturates instead of overflowing
// and 1.9999999999999999999 stays 1.
int64_t integerPart(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number.remove_prefix(1);
  const size_t e = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = number.substr(e + 1);
    const bool expNegative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
    for (char c : exp) {
      exponent = std::min<int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    }
    if (expNegative) exponent = -exponent;
  }
  const size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);

  // The digits before the decimal point once the exponent has moved it.
  const int64_t count = static_cast<int64_t>(whole.size()) + exponent;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // the magnitude of the most negative value
  uint64_t magnitude = 0;
  for (int64_t i = 0; i < count && magnitude < kLimit; ++i) {
    const auto at = static_cast<size_t>(i);
    char c = '0';
    if (at < whole.size()) {
      c = whole[at];
    } else if (at - whole.size() < fraction.size()) {
      c = fraction[at - whole.size()];
    } else if (magnitude == 0) {
      break;  // only zeros are left to append to zero
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    magnitude = magnitude > (kLimit - digit) / 10 ? kLimit : magnitude * 10 + digit;
  }
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
  }
  return magnitude >= kLimit ? std::numeric_limits<int64_t>::max()
                             : static_cast<int64_t>(magnitude);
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

// A value's text without the white space between tokens; strings keep their escapes as written.
std::string compactJson(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool inString = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\') {
        out.push_back(value[++i]);
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

// The text of one already-checked value: see UpdateFeed::fromJson for the rule.
std::string valueText(std::string_view value) {
  switch (value.front()) {
    case '"': {
      std::string text;
      JsonReader(value).readString(&text);
      return text;
    }
    case '[':
    case '{':
      return compactJson(value);
    case 't':
    case 'f':
    case 'n':
      return std::string(value);
    default:
      return numberText(value);
  }
}

bool isNumber(std::string_view value) {
  return value.front() == '-' || (value.front() >= '0' && value.front() <= '9');
}

}  // namespace

std::optional<UpdateFeed> UpdateFeed::fromJson(std::string_view jsonText) {
  if (jsonText.starts_with("\xEF\xBB\xBF")) jsonText.remove_prefix(3);

  // First check the whole document, so that nothing is read from text that is not JSON.
  JsonReader document(jsonText);
  document.skipSpace();
  const size_t top = document.pos();
  if (!document.skipValue()) return std::nullopt;
  document.skipSpace();
  if (!document.atEnd() || jsonText[top] != '{') return std::nullopt;

  // Then find the keys of interest among the top-level members; the last of a repeated key counts.
  std::optional<std::string_view> version, url, sha256, size, notes, major;
  JsonReader reader(jsonText, top + 1);
  reader.skipSpace();
  while (reader.peek() == '"') {
    std::string key;
    reader.readString(&key);
    reader.skipSpace();
    reader.consume(':');
    reader.skipSpace();
    const size_t start = reader.pos();
    if (!reader.skipValue()) return std::nullopt;  // cannot happen after the check above
    const std::string_view value = jsonText.substr(start, reader.pos() - start);
    if (key == "version") {
      version = value;
    } else if (key == "url") {
      url = value;
    } else if (key == "sha256") {
      sha256 = value;
    } else if (key == "size") {
      size = value;
    } else if (key == "notes") {
      notes = value;
    } else if (key == "major") {
      major = value;
    }
    reader.skipSpace();
    reader.consume(',');
    reader.skipSpace();
  }
  if (!version) return std::nullopt;

  UpdateFeed feed;
  feed.version = valueText(*version);
  if (url && url->front() == '"') feed.url = valueText(*url);
  // Only ASCII letters are lower-cased: no other character lower-cases to a hex digit, so the
  // comparison with a computed digest comes out the same as with full Unicode lower-casing.
  if (sha256 && sha256->front() == '"') feed.sha256 = asciiLower(valueText(*sha256));
  if (size) {
    if (isNumber(*size)) {
      feed.size = integerPart(*size);
    } else if (size->front() == '"') {
      feed.size = strictInteger(valueText(*size));
    }
  }
  if (notes && notes->front() == '[') {
    JsonReader elements(*notes, 1);
    elements.skipSpace();
    while (elements.peek() != ']') {
      const size_t start = elements.pos();
      if (!elements.skipValue()) break;  // cannot happen after the check above
      std::string line = valueText(notes->substr(start, elements.pos() - start));
      if (!line.empty()) feed.notes.push_back(std::move(line));
      elements.skipSpace();
      elements.consume(',');
      elements.skipSpace();
    }
  }
  if (major && isNumber(*major)) feed.major = integerPart(*major);
  return feed;
}

}  // namespace kavo
