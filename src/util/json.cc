#include "util/json.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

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
  bool hex[256];
  bool simpleEscape[256];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < 256; ++i) {
    const Byte c = static_cast<Byte>(i);
    t.plain[i] = isPlainStringByte(c);
    t.hex[i] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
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

inline bool isContinuation(Byte c) { return (c & 0xC0) == 0x80; }

// Checks one multi-byte UTF-8 sequence starting at p (whose first byte is >= 0x80) and gives the
// byte after it, or nothing. The second-byte ranges exclude overlong forms (C0, C1, E0 80..9F,
// F0 80..8F), UTF-16 surrogates (ED A0..BF) and code points past U+10FFFF (F4 90.., F5..FF).
inline const Byte* skipUtf8Sequence(const Byte* p, const Byte* end) {
  const Byte lead = *p;
  const std::ptrdiff_t left = end - p;
  if (lead < 0xC2) return nullptr;
  if (lead < 0xE0) {
    if (left < 2 || !isContinuation(p[1])) return nullptr;
    return p + 2;
  }
  if (lead < 0xF0) {
    if (left < 3) return nullptr;
    const Byte lo = lead == 0xE0 ? 0xA0 : 0x80;
    const Byte hi = lead == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi || !isContinuation(p[2])) return nullptr;
    return p + 3;
  }
  if (lead > 0xF4 || left < 4) return nullptr;
  const Byte lo = lead == 0xF0 ? 0x90 : 0x80;
  const Byte hi = lead == 0xF4 ? 0x8F : 0xBF;
  if (p[1] < lo || p[1] > hi || !isContinuation(p[2]) || !isContinuation(p[3])) return nullptr;
  return p + 4;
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
      } else if (e == 'u' && end - p >= 6 && kTables.hex[p[2]] && kTables.hex[p[3]] &&
                 kTables.hex[p[4]] && kTables.hex[p[5]]) {
        p += 6;
      } else {
        return nullptr;
      }
    } else if (c >= 0x80) {
      p = skipUtf8Sequence(p, end);
      if (p == nullptr) return nullptr;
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
// ended. The container stack says where a value that has ended belongs.
const Byte* scanOneValue(const Byte* p, const Byte* end) {
  ContainerStack stack;
  bool inObject = false;  // the innermost open container is an object

value:
  if (p == end) return nullptr;
  switch (*p) {
    case '{':
      p = skipSpace(p + 1, end);
      if (p != end && *p == '}') {
        ++p;
        goto valueEnded;
      }
      stack.push(true);
      inObject = true;
      goto key;
    case '[':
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

}  // namespace

std::optional<char> validate(std::string_view text) {
  const Byte* begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* end = begin + text.size();
  const Byte* start = skipSpace(begin, end);
  if (start == end) return std::nullopt;
  const Byte* after = scanOneValue(start, end);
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

}  // namespace kavo::json
