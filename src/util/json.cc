#include "util/json.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <vector>

#include "util/hex.h"
#include "util/utf8.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace kavo::json {
namespace {

using Byte = unsigned char;

// Byte classes for the inside of a string. A "plain" byte is one that needs no further look: not
// the closing quote, not a backslash, not a control character and not the start of a multi-byte
// UTF-8 sequence. The vector path below makes the same split with three compares.
constexpr bool isPlainStringByte(Byte c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

struct Tables {
  bool plain[256];
  bool simpleEscape[256];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const Byte c = static_cast<Byte>(i);
    t.plain[i] = isPlainStringByte(c);
  }
  for (const char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'})
    t.simpleEscape[static_cast<Byte>(c)] = true;
  return t;
}

constexpr Tables kTables = makeTables();

inline bool isDigit(Byte c) { return static_cast<Byte>(c - '0') < 10; }

// RFC 8259 white space is exactly space, tab, line feed and carriage return. Minified documents
// have none, so the first compare usually ends the loop.
inline const Byte* skipSpace(const Byte* p, const Byte* end) {
  while (p != end && *p <= ' ' && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
  return p;
}

// Gives the first byte at or after p that is not plain string content, or end.
[[gnu::always_inline]] inline const Byte* findStringStop(const Byte* p, const Byte* end) {
#ifdef __SSE2__
  // Sixteen bytes at a time while sixteen remain; a signed compare against 0x20 catches both the
  // control characters and every byte >= 0x80 (negative as signed) in one instruction.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmplt_epi8(v, space));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p != end && kTables.plain[*p]) ++p;
  return p;
}

// Scans the rest of a string whose opening quote is just before p; gives the byte after the
// closing quote, or nothing. Escapes are checked for form only: a \u escape needs four hex digits
// and may name a lone surrogate, which the grammar allows and JSON.stringify can produce.
[[gnu::always_inline]] inline const Byte* scanString(const Byte* p, const Byte* end) {
  for (;;) {
    p = findStringStop(p, end);
    if (p == end) return nullptr;
    const Byte c = *p;
    if (c == '"') return p + 1;
    if (c == '\\') {
      if (end - p < 2) return nullptr;
      const Byte e = p[1];
      if (kTables.simpleEscape[e]) {
        p += 2;
      } else if (e == 'u' && end - p >= 6 &&
                 hexUnitValue(reinterpret_cast<const char*>(p + 2)) >= 0) {
        p += 6;
      } else {
        return nullptr;
      }
    } else if (c >= 0x80) {
      const Utf8Step step = utf8Step(p, static_cast<size_t>(end - p));
      if (!step.valid) return nullptr;
      p += step.length;
    } else {
      return nullptr;  // a raw control character
    }
  }
}

// Gives the first byte at or after p that is not a decimal digit, or end. Runs of digits have
// unpredictable lengths, so a byte-at-a-time loop would pay a mispredicted branch at the end of
// almost every run; eight bytes at a time it pays at most one per eight digits.
inline const Byte* skipDigits(const Byte* p, const Byte* end) {
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    // A byte is a digit when its high half is 3 and adding 6 keeps it so (0x30..0x39). A carry
    // out of a byte only happens for bytes >= 0xFA, which are not digits, so it can only spoil
    // bytes after the first non-digit.
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    constexpr uint64_t kThrees = 0x3030303030303030ull;
    constexpr uint64_t kSixes = 0x0606060606060606ull;
    const uint64_t notDigit = ((v & kHigh) ^ kThrees) | (((v + kSixes) & kHigh) ^ kThrees);
    if (notDigit != 0) {
      const int bit = std::endian::native == std::endian::little ? __builtin_ctzll(notDigit)
                                                                 : __builtin_clzll(notDigit);
      return p + (bit >> 3);
    }
    p += 8;
  }
  while (p != end && isDigit(*p)) ++p;
  return p;
}

// Scans a number starting at p ('-' or a digit): -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// with any count of digits. Gives the byte after it, or nothing.
inline const Byte* scanNumber(const Byte* p, const Byte* end) {
  if (*p == '-') {
    ++p;
    if (p == end) return nullptr;
  }
  if (*p == '0') {
    ++p;
  } else if (isDigit(*p)) {
    p = skipDigits(p + 1, end);
  } else {
    return nullptr;
  }
  if (p != end && *p == '.') {
    ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    p = skipDigits(p + 1, end);
  }
  if (p != end && (*p | 0x20) == 'e') {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    p = skipDigits(p + 1, end);
  }
  return p;
}

// The open containers, one bit each (set for an object), so that nesting of any depth costs one
// bit per level and no recursion. The first 1024 levels live inside the object; deeper documents
// move the bits to the heap, doubling as they grow.
class ContainerStack {
 public:
  ContainerStack() = default;
  ContainerStack(const ContainerStack&) = delete;
  ContainerStack& operator=(const ContainerStack&) = delete;

  bool empty() const { return depth_ == 0; }
  size_t depth() const { return depth_; }

  void push(bool object) {
    const size_t word = depth_ >> 6;
    if (word == capacity_) grow();
    const uint64_t bit = uint64_t{1} << (depth_ & 63);
    words_[word] = object ? (words_[word] | bit) : (words_[word] & ~bit);
    ++depth_;
  }

  // Leaves the innermost container and tells whether the one around it is an object (false when
  // the top level has been reached).
  bool pop() {
    --depth_;
    if (depth_ == 0) return false;
    const size_t i = depth_ - 1;
    return ((words_[i >> 6] >> (i & 63)) & 1) != 0;
  }

 private:
  static constexpr size_t kInlineWords = 16;

  void grow() {
    if (heap_.empty()) heap_.assign(inline_, inline_ + kInlineWords);
    heap_.resize(heap_.size() * 2);
    words_ = heap_.data();
    capacity_ = heap_.size();
  }

  uint64_t inline_[kInlineWords];
  std::vector<uint64_t> heap_;
  uint64_t* words_ = inline_;
  size_t capacity_ = kInlineWords;
  size_t depth_ = 0;
};

// Scans the one value that starts exactly at p and gives the byte after it, or nothing. A state
// machine over three states: a value is expected, an object key is expected, a value has just
// ended. The container stack says where a value that has ended belongs. A container that would
// open more than `maxDepth` levels deep (the top-level container is level 1, and an empty one
// counts too) ends the scan as a failure.
const Byte* scanOneValue(const Byte* p, const Byte* end, size_t maxDepth = SIZE_MAX) {
  ContainerStack stack;
  bool inObject = false;  // the innermost open container is an object

value:
  if (p == end) return nullptr;
  switch (*p) {
    case '{':
      if (stack.depth() >= maxDepth) return nullptr;
      p = skipSpace(p + 1, end);
      if (p != end && *p == '}') {
        ++p;
        goto valueEnded;
      }
      stack.push(true);
      inObject = true;
      goto key;
    case '[':
      if (stack.depth() >= maxDepth) return nullptr;
      p = skipSpace(p + 1, end);
      if (p != end && *p == ']') {
        ++p;
        goto valueEnded;
      }
      stack.push(false);
      inObject = false;
      goto value;
    case '"':
      p = scanString(p + 1, end);
      if (p == nullptr) return nullptr;
      goto valueEnded;
    case 't':
      if (end - p < 4 || std::memcmp(p, "true", 4) != 0) return nullptr;
      p += 4;
      goto valueEnded;
    case 'f':
      if (end - p < 5 || std::memcmp(p, "false", 5) != 0) return nullptr;
      p += 5;
      goto valueEnded;
    case 'n':
      if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return nullptr;
      p += 4;
      goto valueEnded;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      p = scanNumber(p, end);
      if (p == nullptr) return nullptr;
      goto valueEnded;
    default:
      return nullptr;
  }

key:  // p is past any white space where an object key must start
  if (p == end || *p != '"') return nullptr;
  p = scanString(p + 1, end);
  if (p == nullptr) return nullptr;
  p = skipSpace(p, end);
  if (p == end || *p != ':') return nullptr;
  p = skipSpace(p + 1, end);
  goto value;

valueEnded:
  if (stack.empty()) return p;
  p = skipSpace(p, end);
  if (p == end) return nullptr;
  if (*p == ',') {
    p = skipSpace(p + 1, end);
    if (inObject) goto key;
    goto value;
  }
  if (*p != (inObject ? '}' : ']')) return nullptr;
  ++p;
  inObject = stack.pop();
  goto valueEnded;
}

// Reads the top-level container of a document that must open with `open` and hands each member
// (name and value, for an object) or element (value only, name empty) to `take`. The container's
// own punctuation is read here and every name and value goes through the scanner above, which
// together is exactly validate() with that container at the top.
template <typename Take>
bool readContainer(std::string_view text, Byte open, Take&& take) {
  const Byte* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const bool object = open == '{';
  const Byte close = object ? '}' : ']';
  auto view = [](const Byte* from, const Byte* to) {
    return std::string_view(reinterpret_cast<const char*>(from), static_cast<size_t>(to - from));
  };

  const Byte* p = skipSpace(begin, end);
  if (p == end || *p != open) return false;
  p = skipSpace(p + 1, end);
  if (p != end && *p == close) {
    ++p;
  } else {
    for (;;) {
      std::string_view name;
      if (object) {
        if (p == end || *p != '"') return false;
        const Byte* const nameEnd = scanString(p + 1, end);
        if (nameEnd == nullptr) return false;
        name = view(p + 1, nameEnd - 1);
        p = skipSpace(nameEnd, end);
        if (p == end || *p != ':') return false;
        p = skipSpace(p + 1, end);
      }
      if (p == end) return false;
      const Byte* const valueEnd = scanOneValue(p, end);
      if (valueEnd == nullptr) return false;
      take(name, view(p, valueEnd));
      p = skipSpace(valueEnd, end);
      if (p == end) return false;
      if (*p == close) {
        ++p;
        break;
      }
      if (*p != ',') return false;
      p = skipSpace(p + 1, end);
    }
  }
  return skipSpace(p, end) == end;
}

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-16 unit of the four hex digits at inner[pos], already checked by the scanner.
uint32_t unitAt(std::string_view inner, size_t pos) {
  return static_cast<uint32_t>(hexUnitValue(inner.data() + pos));
}

// Decides, for a valid JSON number that does not fit a double, whether it is too large (true) or
// too small (false). Its first significant digit stands for 10^k, with k one less than the number
// of integer digits, or minus one more than the zeros after the decimal point when the integer
// part is 0; the number is too large exactly when k plus its exponent is not negative.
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
    while (pos < number.size() && isDigit(static_cast<Byte>(number[pos]))) {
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

}  // namespace

std::optional<char> validate(std::string_view text, size_t maxDepth) {
  const Byte* begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* end = begin + text.size();
  const Byte* start = skipSpace(begin, end);
  if (start == end) return std::nullopt;
  const Byte* after = scanOneValue(start, end, maxDepth);
  if (after == nullptr || skipSpace(after, end) != end) return std::nullopt;
  return static_cast<char>(*start);
}

std::optional<size_t> scanValue(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const Byte* begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* after = scanOneValue(begin + pos, begin + text.size());
  if (after == nullptr) return std::nullopt;
  return static_cast<size_t>(after - begin);
}

Kind kindOf(std::string_view value) {
  switch (value.front()) {
    case '"':
      return Kind::kString;
    case '{':
      return Kind::kObject;
    case '[':
      return Kind::kArray;
    case 't':
    case 'f':
      return Kind::kBool;
    case 'n':
      return Kind::kNull;
    default:
      return Kind::kNumber;
  }
}

std::optional<std::vector<Member>> readObject(std::string_view text) {
  std::vector<Member> members;
  if (!readContainer(text, '{', [&](std::string_view name, std::string_view value) {
        members.push_back({name, value});
      })) {
    return std::nullopt;
  }
  return members;
}

std::optional<std::vector<std::string_view>> readArray(std::string_view text) {
  std::vector<std::string_view> elements;
  if (!readContainer(text, '[', [&](std::string_view, std::string_view value) {
        elements.push_back(value);
      })) {
    return std::nullopt;
  }
  return elements;
}

std::string decodeString(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  size_t pos = 0;
  for (;;) {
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
        uint32_t unit = unitAt(inner, pos);
        pos += 4;
        if (isHighSurrogate(unit) && inner.size() - pos >= 6 && inner[pos] == '\\' &&
            inner[pos + 1] == 'u') {
          const uint32_t next = unitAt(inner, pos + 2);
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

std::string compact(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  size_t runStart = 0;
  bool inString = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      out.append(value, runStart, i - runStart);
      runStart = i + 1;
    }
  }
  out.append(value, runStart, std::string_view::npos);
  return out;
}

double numberValue(std::string_view number) {
  double result = 0;
  const std::from_chars_result read =
      std::from_chars(number.data(), number.data() + number.size(), result);
  if (read.ec == std::errc::result_out_of_range) {
    // from_chars leaves the result alone here; give what strtod would.
    const double magnitude =
        overflowsDouble(number) ? std::numeric_limits<double>::infinity() : 0.0;
    return number[0] == '-' ? -magnitude : magnitude;
  }
  return result;
}

int64_t integerPart(std::string_view number) {
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number.remove_prefix(1);
  const size_t e = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = number.substr(e + 1);
    const bool expNegative = !exp.empty() && exp.front() == '-';
    if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
    for (const char c : exp) {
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

}  // namespace kavo::json
