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

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// What sets a form apart, as constants of the writer's instances.
struct FormTraits {
  char quote;
  bool asciiOnly;   // every character beyond ASCII as an escape
  bool hexEscapes;  // \xhh for control characters and U+0080..U+00FF, rather than \u00hh
};

constexpr FormTraits traitsOf(LiteralForm form) {
  switch (form) {
    case LiteralForm::kJson:
      return {'"', false, false};
    case LiteralForm::kAsciiJson:
      return {'"', true, false};
    case LiteralForm::kSave:
      break;
  }
  return {'\'', true, true};
}

// The escape of every ASCII byte that stops a run (the form's quotation mark, the backslash and
// the control characters), padded to eight bytes so that it is written with one store, and its
// true length (two, four or six); zero for the bytes copied as they are.
struct AsciiEscapes {
  char bytes[128][8];
  unsigned char length[128];
};

constexpr AsciiEscapes asciiEscapesOf(FormTraits form) {
  AsciiEscapes table{};
  for (int c = 0; c < 0x20; ++c) {
    char* e = table.bytes[c];
    e[0] = '\\';
    if (form.hexEscapes) {
      e[1] = 'x';
      e[2] = kHexDigits[c >> 4];
      e[3] = kHexDigits[c & 0xF];
      table.length[c] = 4;
    } else {
      e[1] = 'u';
      e[2] = '0';
      e[3] = '0';
      e[4] = kHexDigits[c >> 4];
      e[5] = kHexDigits[c & 0xF];
      table.length[c] = 6;
    }
  }
  const struct {
    char c;
    char letter;
  } letters[] = {{form.quote, form.quote},
                 {'\\', '\\'},
                 {'\n', 'n'},
                 {'\r', 'r'},
                 {'\t', 't'},
                 {'\b', 'b'},
                 {'\f', 'f'}};
  for (const auto& l : letters) {
    char* e = table.bytes[static_cast<unsigned char>(l.c)];
    e[0] = '\\';
    e[1] = l.letter;
    table.length[static_cast<unsigned char>(l.c)] = 2;
  }
  return table;
}

template <LiteralForm F>
constexpr AsciiEscapes kAsciiEscapes = asciiEscapesOf(traitsOf(F));

// True for bytes that end a run of bytes copied in bulk: those that need an escape and every
// non-ASCII byte, whose sequence has to be checked.
template <LiteralForm F>
constexpr std::array<bool, 256> kStopsRun = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = c >= 0x80 || kAsciiEscapes<F>.length[c] != 0;
  return table;
}();

struct Written {
  char* d;       // the position after what was written
  size_t taken;  // input bytes taken, one to four
};

inline char* putUnit(char* d, unsigned unit) {
  d[0] = '\\';
  d[1] = 'u';
  d[2] = kHexDigits[(unit >> 12) & 0xF];
  d[3] = kHexDigits[(unit >> 8) & 0xF];
  d[4] = kHexDigits[(unit >> 4) & 0xF];
  d[5] = kHexDigits[unit & 0xF];
  return d + 6;
}

// Writes the escape of the character `code` (U+0080 and up) in an ASCII form: \xhh up to U+00FF
// where the form has them, else \uxxxx, beyond U+FFFF the two escapes of its UTF-16 pair.
template <LiteralForm F>
inline char* putEscaped(char* d, char32_t code) {
  if (traitsOf(F).hexEscapes && code <= 0xFF) {
    d[0] = '\\';
    d[1] = 'x';
    d[2] = kHexDigits[code >> 4];
    d[3] = kHexDigits[code & 0xF];
    return d + 4;
  }
  if (code > 0xFFFF) {
    d = putUnit(d, 0xD800 + ((code - 0x10000) >> 10));
    return putUnit(d, 0xDC00 + ((code - 0x10000) & 0x3FF));
  }
  return putUnit(d, code);
}

// Writes what stands for the sequence whose lead byte p[0] is 0x80 or above: the sequence itself,
// the escape of U+2028 or U+2029, or U+FFFD for an ill-formed part (and then clears *utf8), or in
// an ASCII form the character's escape. Writes at most twelve bytes, never more than six for each
// byte taken, and may store four bytes however few it keeps.
template <LiteralForm F>
inline Written writeSequence(char* d, const unsigned char* p, const unsigned char* end,
                             bool* utf8) {
  const size_t available = static_cast<size_t>(end - p);
  const Utf8Step seq = utf8Step(p, available);
  if constexpr (traitsOf(F).asciiOnly) {
    if (!seq.valid) {
      *utf8 = false;
      return {putUnit(d, 0xFFFD), seq.length};
    }
    char32_t code = p[0] & (0x7F >> seq.length);
    for (size_t k = 1; k < seq.length; ++k) code = code << 6 | (p[k] & 0x3F);
    return {putEscaped<F>(d, code), seq.length};
  } else {
    if (!seq.valid) {
      *utf8 = false;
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
}

// Writes what stands for the byte or sequence at p, which stops a run (see kStopsRun).
template <LiteralForm F>
inline Written writeStop(char* d, const unsigned char* p, const unsigned char* end, bool* utf8) {
  const unsigned char c = *p;
  if (c < 0x80) {
    std::memcpy(d, kAsciiEscapes<F>.bytes[c], 8);
    return {d + kAsciiEscapes<F>.length[c], 1};
  }
  return writeSequence<F>(d, p, end, utf8);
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
template <char Quote>
inline uint64_t stopMask16(const unsigned char* p) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(Quote)),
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

// The writer, one instance for each form, so that each form's tables and branches are constants.
template <LiteralForm F>
bool appendLiteral(std::string& out, std::string_view text) {
  constexpr FormTraits kForm = traitsOf(F);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  bool utf8 = true;

  // The literal is written through a raw pointer into the string, sized ahead and cut back at the
  // end, so that its many short pieces cost plain stores rather than a call each. Typical texts
  // grow by a few escapes; then the first sizing is the only one.
  size_t used = out.size();
  out.resize(used + jsStringRoom(text.size()));
  char* d = out.data() + used;
  char* limit = out.data() + out.size() - kRoundRoom;
  *d++ = kForm.quote;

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
      uint64_t mask = stopMask16<kForm.quote>(p) | stopMask16<kForm.quote>(p + 16) << 16 |
                      stopMask16<kForm.quote>(p + 32) << 32 | stopMask16<kForm.quote>(p + 48) << 48;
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
          std::memcpy(d, kAsciiEscapes<F>.bytes[c], 8);
          d += kAsciiEscapes<F>.length[c];
          pos = stop + 1;
          mask &= mask - 1;
        } else if (!kForm.asciiOnly && c >= 0xC2 && c <= 0xDF && (p[stop + 1] & 0xC0) == 0x80) {
          // The common well-formed sequences of two and three bytes take a short way: leads
          // that any continuation bytes may follow, a subset of what utf8Step accepts (every
          // other lead, and E2 for U+2028 and U+2029, goes through writeSequence). Their
          // continuation bytes stop runs too, so they are the next bits of the mask.
          std::memcpy(d, p + stop, 4);
          d += 2;
          pos = stop + 2;
          mask &= mask - 1;
          mask &= mask - 1;
        } else if (!kForm.asciiOnly && c >= 0xE1 && c <= 0xEC && c != 0xE2 &&
                   (p[stop + 1] & 0xC0) == 0x80 && (p[stop + 2] & 0xC0) == 0x80) {
          std::memcpy(d, p + stop, 4);
          d += 3;
          pos = stop + 3;
          mask &= mask - 1;
          mask &= mask - 1;
          mask &= mask - 1;
        } else {
          const Written written = writeSequence<F>(d, p + stop, end, &utf8);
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
    while (p != roundEnd && !kStopsRun<F>[*p]) *d++ = static_cast<char>(*p++);
    if (p == end) break;
    if (p != roundEnd) {
      const Written written = writeStop<F>(d, p, end, &utf8);
      d = written.d;
      p += written.taken;
    }
  }

  *d++ = kForm.quote;  // the round that ended the loop left room for it
  out.resize(static_cast<size_t>(d - out.data()));
  return utf8;
}

}  // namespace

size_t jsStringRoom(size_t textSize) { return textSize + textSize / 8 + 2 * kRoundRoom; }

bool appendScriptLiteral(std::string& out, std::string_view text, LiteralForm form) {
  switch (form) {
    case LiteralForm::kJson:
      return appendLiteral<LiteralForm::kJson>(out, text);
    case LiteralForm::kAsciiJson:
      return appendLiteral<LiteralForm::kAsciiJson>(out, text);
    case LiteralForm::kSave:
      break;
  }
  return appendLiteral<LiteralForm::kSave>(out, text);
}

void appendJsString(std::string& out, std::string_view text) {
  appendLiteral<LiteralForm::kJson>(out, text);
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
