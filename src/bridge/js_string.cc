#include "bridge/js_string.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/utf8.h"

namespace kavo {
namespace {

// For every ASCII byte that must be escaped, the letter of its two-character escape, or 'u' when
// it is written as \u00xx. Zero for bytes that are copied as they are (and for non-ASCII bytes,
// which are looked at separately).
constexpr std::array<char, 256> kEscapeLetter = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['\b'] = 'b';
  table['\f'] = 'f';
  return table;
}();

// True for bytes that end a run of bytes copied in bulk: those that need an escape and every
// non-ASCII byte, whose sequence has to be checked.
constexpr std::array<bool, 256> kStopsRun = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c >= 0x80 || kEscapeLetter[c] != 0;
  return table;
}();

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The escape of every ASCII byte that stops a run, padded to eight bytes so that it is written
// with one store, and its true length (two or six).
struct AsciiEscapes {
  char bytes[128][8];
  unsigned char length[128];
};

constexpr AsciiEscapes kAsciiEscapes = [] {
  AsciiEscapes table{};
  for (int c = 0; c < 128; ++c) {
    const char letter = kEscapeLetter[c];
    if (letter == 0) continue;
    table.bytes[c][0] = '\\';
    table.bytes[c][1] = letter;
    table.length[c] = 2;
    if (letter == 'u') {
      table.bytes[c][2] = '0';
      table.bytes[c][3] = '0';
      table.bytes[c][4] = kHexDigits[c >> 4];
      table.bytes[c][5] = kHexDigits[c & 0xF];
      table.length[c] = 6;
    }
  }
  return table;
}();

struct Written {
  char* d;       // the position after what was written
  size_t taken;  // input bytes taken, one to four
};

// Writes what stands for the sequence whose lead byte p[0] is 0x80 or above: the sequence itself,
// the escape of U+2028 or U+2029, or U+FFFD for an ill-formed part. Writes at most six bytes,
// never more than three for each byte taken, and may store four bytes however few it keeps.
inline Written writeSequence(char* d, const unsigned char* p, const unsigned char* end) {
  const size_t available = static_cast<size_t>(end - p);
  const Utf8Step seq = utf8Step(p, available);
  if (!seq.valid) {
    std::memcpy(d, kReplacementCharacter.data(), kReplacementCharacter.size());
    return {d + kReplacementCharacter.size(), seq.length};
  }
  if (seq.length == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
    // U+2028 and U+2029 end a line in older script engines, so they never appear raw.
    std::memcpy(d, p[2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
    return {d + 6, 3};
  }
  if (available >= 4) {
    std::memcpy(d, p, 4);  // one fixed-size copy; bytes past the sequence are overwritten later
  } else {
    std::memcpy(d, p, seq.length);
  }
  return {d + seq.length, seq.length};
}

// Writes what stands for the byte or sequence at p, which stops a run (see kStopsRun).
inline Written writeStop(char* d, const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  if (c < 0x80) {
    std::memcpy(d, kAsciiEscapes.bytes[c], 8);
    return {d + kAsciiEscapes.length[c], 1};
  }
  return writeSequence(d, p, end);
}

#if defined(__SSE2__)
inline void copy16(char* d, const unsigned char* src) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(src)));
}

// Copies `length` plain bytes in pieces of sixteen, storing up to fifteen bytes more than kept:
// one load and store is cheaper than a copy of variable length, and the bytes past those kept
// are overwritten later.
inline void copyRun(char* d, const unsigned char* src, size_t length) {
  copy16(d, src);
  for (size_t k = 16; k < length; k += 16) copy16(d + k, src + k);
}

// Bit i is set when byte i of the sixteen at p stops a run. The comparison with 0x20 is signed,
// so bytes from 0x80 up count as below it and stop runs too.
inline uint64_t stopMask16(const unsigned char* p) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                                     _mm_cmplt_epi8(block, _mm_set1_epi8(0x20)));
  return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(stops)));
}
#endif

// The vector loop below looks at 64 bytes in a round and may read up to 79 bytes from its start
// (the last piece of sixteen of a run), so it runs while this many bytes are left.
constexpr ptrdiff_t kVectorInput = 80;

// Each round of the loop below takes at most 67 input bytes (a block of 64, the last sequence of
// which may reach three bytes further), keeps at most six bytes for each and may store up to
// sixteen bytes past what it keeps; this much room is made before each round.
constexpr size_t kRoundRoom = 67 * 6 + 16 + 2;

}  // namespace

size_t jsStringRoom(size_t textSize) { return textSize + textSize / 8 + 2 * kRoundRoom; }

void appendJsString(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();

  // The literal is written through a raw pointer into the string, sized ahead and cut back at the
  // end, so that its many short pieces cost plain stores rather than a call each. Typical texts
  // grow by a few escapes; then the first sizing is the only one.
  size_t used = out.size();
  out.resize(used + jsStringRoom(text.size()));
  char* d = out.data() + used;
  char* limit = out.data() + out.size() - kRoundRoom;
  *d++ = '"';

  while (true) {
    if (d > limit) {
      used = static_cast<size_t>(d - out.data());
      out.resize(std::max(out.size() * 2, used + 2 * kRoundRoom));
      d = out.data() + used;
      limit = out.data() + out.size() - kRoundRoom;
    }
#if defined(__SSE2__)
    // Sixteen bytes are tested at a time, 64 in a round, and every stop in the round is handled
    // from the one mask. How many stops a stretch of text holds is irregular; looking at 64 bytes
    // at once keeps the mispredicted loop exits to one for every 64 bytes, and the position of the
    // next round does not wait on the escapes of this one.
    if (end - p >= kVectorInput) {
      uint64_t mask = stopMask16(p) | stopMask16(p + 16) << 16 | stopMask16(p + 32) << 32 |
                      stopMask16(p + 48) << 48;
      if (mask == 0) {
        copyRun(d, p, 64);
        p += 64;
        d += 64;
        continue;
      }
      size_t pos = 0;  // first byte of the round not yet written
      do {
        const size_t stop = static_cast<size_t>(__builtin_ctzll(mask));
        copyRun(d, p + pos, stop - pos);
        d += stop - pos;
        const unsigned char c = p[stop];
        if (c < 0x80) {
          // Written apart from sequences so that the next stop is found without waiting for
          // this byte to be read.
          std::memcpy(d, kAsciiEscapes.bytes[c], 8);
          d += kAsciiEscapes.length[c];
          pos = stop + 1;
          mask &= mask - 1;
        } else if (c >= 0xC2 && c <= 0xDF && (p[stop + 1] & 0xC0) == 0x80) {
          // The common well-formed sequences of two and three bytes take a short way: leads
          // that any continuation bytes may follow, a subset of what utf8Step accepts (every
          // other lead, and E2 for U+2028 and U+2029, goes through writeSequence). Their
          // continuation bytes stop runs too, so they are the next bits of the mask.
          std::memcpy(d, p + stop, 4);
          d += 2;
          pos = stop + 2;
          mask &= mask - 1;
          mask &= mask - 1;
        } else if (c >= 0xE1 && c <= 0xEC && c != 0xE2 && (p[stop + 1] & 0xC0) == 0x80 &&
                   (p[stop + 2] & 0xC0) == 0x80) {
          std::memcpy(d, p + stop, 4);
          d += 3;
          pos = stop + 3;
          mask &= mask - 1;
          mask &= mask - 1;
          mask &= mask - 1;
        } else {
          const Written written = writeSequence(d, p + stop, end);
          d = written.d;
          pos = stop + written.taken;
          // Drops the continuation bytes of the sequence too; pos is at most 67.
          mask = pos < 64 ? mask & (~uint64_t{0} << pos) : 0;
        }
      } while (mask != 0);
      if (pos < 64) {
        copyRun(d, p + pos, 64 - pos);
        d += 64 - pos;
        p += 64;
      } else {
        p += pos;
      }
      continue;
    }
#endif
    // The last bytes (or all of them, without SSE2): one byte at a time, at most 64 in a round.
    const unsigned char* const roundEnd = p + std::min<ptrdiff_t>(end - p, 64);
    while (p != roundEnd && !kStopsRun[*p]) *d++ = static_cast<char>(*p++);
    if (p == end) break;
    if (p != roundEnd) {
      const Written written = writeStop(d, p, end);
      d = written.d;
      p += written.taken;
    }
  }

  *d++ = '"';  // the round that ended the loop left room for it
  out.resize(static_cast<size_t>(d - out.data()));
}

std::string jsString(std::string_view text) {
  std::string out;
  appendJsString(out, text);
  return out;
}

std::string commandScript(std::string_view word) {
  static constexpr std::string_view kPrefix = "window.KavoGame && window.KavoGame.command(";
  std::string script;
  script.reserve(kPrefix.size() + jsStringRoom(word.size()) + 1);
  script.append(kPrefix);
  appendJsString(script, word);
  script.push_back(')');
  return script;
}

std::string relayReplyScript(long long id, long long status, std::string_view text) {
  static constexpr std::string_view kPrefix = "window.KavoNet && window.KavoNet.reply(";
  const std::string idText = std::to_string(id);
  const std::string statusText = std::to_string(status);
  std::string script;
  script.reserve(kPrefix.size() + idText.size() + statusText.size() + 4 +
                 jsStringRoom(text.size()) + 1);
  script.append(kPrefix);
  script.append(idText);
  script.append(", ");
  script.append(statusText);
  script.append(", ");
  appendJsString(script, text);
  script.push_back(')');
  return script;
}

}  // namespace kavo
