#include "platform/text_codec.h"

#include <unicode/ucnv.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace quindarel::codec {
namespace {

using u8 = unsigned char;

// Bytes from i on that are ASCII, counted 16 at a time where possible.
inline size_t SkipAscii(const u8* s, size_t i, size_t n) {
#ifdef __SSE2__
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int mask = _mm_movemask_epi8(v);
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) ++i;
  return i;
}

// Widens the ASCII bytes from i on into out; returns the new i (out advances with it).
inline size_t WidenAscii(const u8* s, size_t i, size_t n, char16_t*& out) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    int mask = _mm_movemask_epi8(v);
    if (mask != 0) {
      // Widen the whole block anyway; only the ASCII prefix counts.
      size_t k = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
      out += k;
      return i + k;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    out += 16;
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) *out++ = s[i++];
  return i;
}

// Narrows the ASCII units from i on into out; returns the new i (out advances with it).
inline size_t NarrowAscii(const char16_t* s, size_t i, size_t n, char*& out) {
#ifdef __SSE2__
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero)) != 0xFFFF) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    out += 16;
    i += 16;
  }
#endif
  while (i < n && s[i] < 0x80) *out++ = static_cast<char>(s[i++]);
  return i;
}

inline bool IsCont(u8 c) { return (c & 0xC0) == 0x80; }

// Checks the multi-byte sequence at s[i] (s[i] >= 0x80). Returns its length, 0 when invalid,
// or -1 when it is cut off by the end of the bytes.
inline int SequenceLength(const u8* s, size_t i, size_t n) {
  u8 c = s[i];
  size_t left = n - i;
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (left < 2) return -1;
    return IsCont(s[i + 1]) ? 2 : 0;
  }
  if (c < 0xF0) {
    u8 lo = c == 0xE0 ? 0xA0 : 0x80;
    u8 hi = c == 0xED ? 0x9F : 0xBF;
    if (left < 2) return -1;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    if (left < 3) return -1;
    return IsCont(s[i + 2]) ? 3 : 0;
  }
  if (c < 0xF5) {
    u8 lo = c == 0xF0 ? 0x90 : 0x80;
    u8 hi = c == 0xF4 ? 0x8F : 0xBF;
    if (left < 2) return -1;
    if (s[i + 1] < lo || s[i + 1] > hi) return 0;
    if (left < 3) return -1;
    if (!IsCont(s[i + 2])) return 0;
    if (left < 4) return -1;
    return IsCont(s[i + 3]) ? 4 : 0;
  }
  return 0;
}

// Windows-31J tables, built once from ICU's converter.
struct Cp932Tables {
  enum Kind : u8 { kBad, kSingle, kLead };
  Kind kind[256];
  char16_t single[256];
  char16_t pair[0x10000];  // lead << 8 | trail; 0 = does not decode
  char16_t unit[0x10000];  // pair, with the single bytes at their own values (no lead is < 0x81)
  char16_t unitEnd;        // lets a 32-bit gather read the last unit
  uint16_t enc[0x10000];   // < 0x100: one byte; else lead << 8 | trail; 0 = unmapped
                           // (bytes and units below 0x80 map to themselves)
};

std::unique_ptr<Cp932Tables> BuildCp932() {
  auto t = std::make_unique<Cp932Tables>();
  std::memset(t.get(), 0, sizeof(Cp932Tables));
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open("windows-31j", &err);
  if (U_FAILURE(err)) throw std::runtime_error("ICU has no windows-31j converter");
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);

  auto decode = [&](const char* bytes, int len, UChar* out) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    int got = ucnv_toUChars(cnv, out, 4, bytes, len, &e);
    return U_SUCCESS(e) ? got : (e == U_TRUNCATED_CHAR_FOUND ? -1 : 0);
  };
  for (int b = 0; b < 256; ++b) {
    char in[1] = {static_cast<char>(b)};
    UChar out[4];
    int got = decode(in, 1, out);
    if (got == 1 && out[0] != 0xFFFD) {
      t->kind[b] = Cp932Tables::kSingle;
      t->single[b] = out[0];
    } else if (got == -1) {
      t->kind[b] = Cp932Tables::kLead;
    }
  }
  for (int lead = 0; lead < 256; ++lead) {
    if (t->kind[lead] != Cp932Tables::kLead) continue;
    for (int trail = 0; trail < 256; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar out[4];
      // ICU gives U+FFFD for some unassigned pairs instead of an error.
      if (decode(in, 2, out) == 1 && out[0] != 0 && out[0] != 0xFFFD)
        t->pair[lead << 8 | trail] = out[0];
    }
  }

  // The IBM table swaps some control codes (0x1A, 0x1C, 0x7F); Windows keeps every byte
  // below 0x80 as itself.
  for (int b = 0; b < 0x80; ++b) {
    t->kind[b] = Cp932Tables::kSingle;
    t->single[b] = static_cast<char16_t>(b);
  }

  std::memcpy(t->unit, t->pair, sizeof t->pair);
  for (int b = 0; b < 256; ++b) t->unit[b] = t->kind[b] == Cp932Tables::kSingle ? t->single[b] : 0;

  // Encoding: ICU's choice where several byte pairs decode to one character (the NEC and IBM
  // duplicates), else the only source.
  for (int b = 1; b < 256; ++b)
    if (t->kind[b] == Cp932Tables::kSingle && t->enc[t->single[b]] == 0)
      t->enc[t->single[b]] = static_cast<uint16_t>(b);
  for (int code = 0x100; code < 0x10000; ++code)
    if (char16_t u = t->pair[code]; u != 0 && t->enc[u] == 0)
      t->enc[u] = static_cast<uint16_t>(code);
  for (int u = 0x80; u < 0x10000; ++u) {
    if (t->enc[u] < 0x100) continue;
    UChar in[1] = {static_cast<UChar>(u)};
    char out[8];
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetFromUnicode(cnv);
    int got = ucnv_fromUChars(cnv, out, sizeof out, in, 1, &e);
    if (U_SUCCESS(e) && got == 2) {
      uint16_t code = static_cast<uint16_t>(static_cast<u8>(out[0]) << 8 | static_cast<u8>(out[1]));
      if (t->pair[code] == u) t->enc[u] = code;
    }
  }
  ucnv_close(cnv);

  return t;
}

const Cp932Tables& Cp932() {
  static const std::unique_ptr<Cp932Tables> tables = BuildCp932();
  return *tables;
}

inline char16_t Load16(const char* s, bool bigEndian) {
  u8 a = static_cast<u8>(s[0]);
  u8 b = static_cast<u8>(s[1]);
  return bigEndian ? static_cast<char16_t>(a << 8 | b) : static_cast<char16_t>(b << 8 | a);
}

inline bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// ---- Vector paths (x86-64 with AVX2, chosen at run time) -----------------------------------

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUINDAREL_X86_SIMD 1

std::atomic<bool> vectorPaths{true};

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && vectorPaths.load(std::memory_order_relaxed);
}

// Error bits for a byte pair (previous byte, this byte); a pair is wrong when the bits that
// the previous byte's high nibble, its low nibble and this byte's high nibble allow meet.
constexpr uint8_t kTooShort = 1 << 0;      // lead, then no continuation
constexpr uint8_t kTooLong = 1 << 1;       // ASCII, then a continuation
constexpr uint8_t kOverlong3 = 1 << 2;     // E0 80..9F
constexpr uint8_t kTooLarge = 1 << 3;      // F4 90..BF, F5..FF continuation
constexpr uint8_t kSurrogate = 1 << 4;     // ED A0..BF
constexpr uint8_t kOverlong2 = 1 << 5;     // C0/C1 continuation
constexpr uint8_t kTooLarge1000 = 1 << 6;  // F5..FF 80..8F
constexpr uint8_t kOverlong4 = 1 << 6;     // F0 80..8F
constexpr uint8_t kTwoConts = 1 << 7;      // continuation, continuation
constexpr uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define Q_REPEAT16(...) __VA_ARGS__, __VA_ARGS__

__attribute__((target("avx2"))) inline __m256i Table16(const uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// Checks whole 32-byte blocks from s (a character boundary). Returns the bytes it covered;
// ok is false when they hold an error. A sequence cut by the end of the covered bytes is
// not an error here: the caller checks from its start on.
__attribute__((target("avx2"))) size_t ValidateUtf8Avx2(const u8* s, size_t n, bool& ok) {
  static constexpr uint8_t kByte1High[16] = {kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTooLong,
                                             kTwoConts,
                                             kTwoConts,
                                             kTwoConts,
                                             kTwoConts,
                                             kTooShort | kOverlong2,
                                             kTooShort,
                                             kTooShort | kOverlong3 | kSurrogate,
                                             kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
  static constexpr uint8_t kByte1Low[16] = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                            kCarry | kOverlong2,
                                            kCarry,
                                            kCarry,
                                            kCarry | kTooLarge,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
                                            kCarry | kTooLarge | kTooLarge1000,
                                            kCarry | kTooLarge | kTooLarge1000};
  static constexpr uint8_t kByte2High[16] = {
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
      kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
      kTooShort,
      kTooShort,
      kTooShort,
      kTooShort};
  const __m256i byte1High = Table16(kByte1High);
  const __m256i byte1Low = Table16(kByte1Low);
  const __m256i byte2High = Table16(kByte2High);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i third = _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m256i fourth = _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m256i high = _mm256_set1_epi8(static_cast<char>(0x80));
  // The last three bytes of a block start a sequence that the next block must finish.
  const __m256i lastLeads =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));

  __m256i prev = _mm256_setzero_si256();
  __m256i error = _mm256_setzero_si256();
  __m256i incomplete = _mm256_setzero_si256();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_movemask_epi8(in) == 0) {
      error = _mm256_or_si256(error, incomplete);
      incomplete = _mm256_setzero_si256();
      prev = in;
      continue;
    }
    __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
    __m256i prev1 = _mm256_alignr_epi8(in, joined, 15);
    __m256i prev2 = _mm256_alignr_epi8(in, joined, 14);
    __m256i prev3 = _mm256_alignr_epi8(in, joined, 13);
    __m256i b1h =
        _mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    __m256i b1l = _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, nibble));
    __m256i b2h =
        _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
    __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);
    __m256i must23 =
        _mm256_or_si256(_mm256_subs_epu8(prev2, third), _mm256_subs_epu8(prev3, fourth));
    error = _mm256_or_si256(error, _mm256_xor_si256(_mm256_and_si256(must23, high), special));
    incomplete = _mm256_subs_epu8(in, lastLeads);
    prev = in;
  }
  ok = _mm256_testz_si256(error, error) != 0;
  return i;
}

// One character of valid UTF-8 at s (at least one byte before end), the way the scalar
// decoder reads it; for other bytes a U+FFFD, never reading at or past end. Returns the bytes
// used.
inline size_t DecodeOneChar(const u8* s, const u8* end, char16_t*& out) {
  u8 c = s[0];
  size_t left = static_cast<size_t>(end - s);
  if (c < 0x80) {
    *out++ = c;
    return 1;
  }
  if (c >= 0xF0 && left >= 4) {
    uint32_t cp = static_cast<uint32_t>((c & 0x07) << 18 | (s[1] & 0x3F) << 12 |
                                        (s[2] & 0x3F) << 6 | (s[3] & 0x3F));
    cp = (cp - 0x10000) & 0xFFFFF;
    *out++ = static_cast<char16_t>(0xD800 | cp >> 10);
    *out++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
    return 4;
  }
  if (c >= 0xE0 && c < 0xF0 && left >= 3) {
    *out++ = static_cast<char16_t>((c & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F));
    return 3;
  }
  if (c >= 0xC0 && c < 0xE0 && left >= 2) {
    *out++ = static_cast<char16_t>((c & 0x1F) << 6 | (s[1] & 0x3F));
    return 2;
  }
  *out++ = u'\uFFFD';
  return 1;
}

// Picks the 16-bit lanes whose bit is set in an 8-bit mask, in order, to the front.
struct CompressTable {
  uint8_t shuffle[256][16];
};

std::unique_ptr<CompressTable> BuildCompressTable() {
  auto t = std::make_unique<CompressTable>();
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::memset(t->shuffle[mask], 0x80, 16);
    unsigned k = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (!(mask >> lane & 1)) continue;
      t->shuffle[mask][2 * k] = static_cast<uint8_t>(2 * lane);
      t->shuffle[mask][2 * k + 1] = static_cast<uint8_t>(2 * lane + 1);
      ++k;
    }
  }
  return t;
}

const CompressTable& Compress() {
  static const std::unique_ptr<CompressTable> table = BuildCompressTable();
  return *table;
}

// Packs the lanes of u whose bit is set in ends (16 bits) to out; returns how many.
// Writes up to 8 units past them.
__attribute__((target("avx2"))) inline size_t PackUnits(__m256i u, unsigned ends,
                                                        const CompressTable& ct, char16_t* out) {
  unsigned lo = ends & 0xFF, hi = ends >> 8 & 0xFF;
  __m256i shuffle = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ct.shuffle[lo]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(ct.shuffle[hi])), 1);
  __m256i packed = _mm256_shuffle_epi8(u, shuffle);
  size_t nlo = static_cast<size_t>(__builtin_popcount(lo));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + nlo), _mm256_extracti128_si256(packed, 1));
  return nlo + static_cast<size_t>(__builtin_popcount(hi));
}

// The units of 16 bytes, one per byte: its payload, and for a continuation also those of the
// one or two bytes before, already masked to the bytes that take part.
__attribute__((target("avx2"))) inline __m256i Units16(__m128i pay, __m128i mid, __m128i lead) {
  return _mm256_or_si256(_mm256_cvtepu8_epi16(pay),
                         _mm256_or_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(mid), 6),
                                         _mm256_slli_epi16(_mm256_cvtepu8_epi16(lead), 12)));
}

// Decodes valid UTF-8 32 bytes at a time: every byte gets the unit it would end if it were a
// character's last byte, and the units of the bytes that do end one are packed. Padded: s may
// be read up to 64 bytes past n and out written up to 16 units past the result; otherwise the
// last bytes go through a padded copy. Other bytes than valid UTF-8 give unspecified units,
// never more than n.
__attribute__((target("avx2"))) size_t DecodeGather(const u8* s, size_t n, char16_t* const start,
                                                    bool padded) {
  const CompressTable& ct = Compress();
  // Payload bits by high nibble: ASCII 7, continuation 6, leads of two and three bytes 5 and 4.
  const __m256i payloadMasks =
      _mm256_setr_epi8(0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1F,
                       0x1F, 0x0F, 0x07, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F,
                       0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i contLimit = _mm256_set1_epi8(-64);
  const __m256i fourLead = _mm256_set1_epi8(static_cast<char>(0xF0));
  char16_t* out = start;
  __m256i prevPay = _mm256_setzero_si256();
  __m256i prevCont = _mm256_setzero_si256();
  size_t b = 0;
  alignas(32) u8 pad[96];
  alignas(32) char16_t units[48];
  while (b < n) {
    size_t valid = n - b < 32 ? n - b : 32;
    bool last = b + 32 >= n;
    const u8* p = s + b;
    char16_t* to = out;
    if (last && !padded) {
      // The end of the line from a zero-padded copy, into scratch units.
      std::memset(pad, 0, sizeof pad);
      std::memcpy(pad, p, valid);
      p = pad;
      to = units;
    }
    __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    uint32_t mask = valid == 32 ? 0xFFFFFFFFu : (uint32_t{1} << valid) - 1;
    uint32_t four = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(in, fourLead), fourLead)));
    if ((four & mask) != 0) {
      // Four-byte characters (or bytes that lead nothing): one character at a time from the
      // start of the one that holds byte b, to the end of this block.
      size_t q = b;
      for (int back = 0; back < 3 && q > 0 && IsCont(s[q]); ++back) --q;
      size_t stop = b + valid;
      while (q < stop) q += DecodeOneChar(s + q, s + n, out);
      b = q;
      prevPay = prevCont = _mm256_setzero_si256();  // b is a character boundary
      continue;
    }
    if (!last && _mm256_movemask_epi8(in) == 0) {
      // All ASCII: the units are the bytes.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                          _mm256_cvtepu8_epi16(_mm256_castsi256_si128(in)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(in, 1)));
      out += 32;
      prevPay = in;
      prevCont = _mm256_setzero_si256();
      b += 32;
      continue;
    }
    __m256i pay = _mm256_and_si256(
        in, _mm256_shuffle_epi8(payloadMasks, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    __m256i cont = _mm256_cmpgt_epi8(contLimit, in);
    __m256i joinedPay = _mm256_permute2x128_si256(prevPay, pay, 0x21);
    __m256i joinedCont = _mm256_permute2x128_si256(prevCont, cont, 0x21);
    __m256i pay1 = _mm256_alignr_epi8(pay, joinedPay, 15);
    __m256i pay2 = _mm256_alignr_epi8(pay, joinedPay, 14);
    __m256i cont1 = _mm256_alignr_epi8(cont, joinedCont, 15);
    __m256i mid = _mm256_and_si256(pay1, cont);
    __m256i lead = _mm256_and_si256(pay2, _mm256_and_si256(cont, cont1));
    // Bit k: byte k ends a character (the byte after it is no continuation).
    uint32_t notCont = ~static_cast<uint32_t>(_mm256_movemask_epi8(cont));
    uint32_t next = (p[32] & 0xC0) != 0x80;
    uint32_t ends = notCont >> 1 | next << 31;
    // The line ends with a character; nothing past it counts.
    if (last) ends = (ends & (mask >> 1)) | (uint32_t{1} << (valid - 1));
    size_t made = PackUnits(Units16(_mm256_castsi256_si128(pay), _mm256_castsi256_si128(mid),
                                    _mm256_castsi256_si128(lead)),
                            ends & 0xFFFF, ct, to);
    made += PackUnits(Units16(_mm256_extracti128_si256(pay, 1), _mm256_extracti128_si256(mid, 1),
                              _mm256_extracti128_si256(lead, 1)),
                      ends >> 16, ct, to + made);
    if (to == units) std::memcpy(out, units, made * sizeof(char16_t));
    out += made;
    prevPay = pay;
    prevCont = cont;
    b += 32;
  }
  size_t result = static_cast<size_t>(out - start);
  return result < n ? result : n;
}

// Byte shuffles that pack four 32-bit lanes of [lead, middle, last, 0] to the 1, 2 or 3 bytes
// of each unit, indexed by two bits a unit (bit 0: 0x80 and up, bit 1: 0x800 and up).
struct PackBytes {
  uint8_t shuffle[16];
  uint8_t length;
};

std::unique_ptr<PackBytes[]> BuildPackBytes() {
  std::unique_ptr<PackBytes[]> t(new PackBytes[256]);
  for (unsigned idx = 0; idx < 256; ++idx) {
    PackBytes& e = t[idx];
    std::memset(e.shuffle, 0x80, 16);
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      unsigned code = idx >> (2 * lane) & 3;
      unsigned len = code == 0 ? 1 : code == 1 ? 2 : 3;
      for (unsigned k = 0; k < len; ++k) e.shuffle[at++] = static_cast<uint8_t>(4 * lane + k);
    }
    e.length = static_cast<uint8_t>(at);
  }
  return t;
}

const PackBytes* PackBytesTable() {
  static const std::unique_ptr<PackBytes[]> table = BuildPackBytes();
  return table.get();
}

// Encodes UTF-16 without surrogates to UTF-8, eight units a step while at least 16 are left;
// returns the units used (out advances). Stops before a block that holds a surrogate. Never
// writes past 3 bytes a unit of the whole text.
__attribute__((target("avx2"))) size_t EncodeUtf8Blocks(const char16_t* s, size_t n,
                                                        char*& outRef) {
  const PackBytes* pack = PackBytesTable();
  char* out = outRef;
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i notTwo = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i six = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    if (_mm_testz_si128(_mm_or_si128(u, v), notAscii)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(u, v));
      out += 16;
      i += 16;
      continue;
    }
    __m128i top = _mm_and_si128(u, notTwo);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top, surrogate)) != 0) break;
    __m128i ge80 =
        _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(u, notAscii), zero), _mm_set1_epi32(-1));
    __m128i ge800 = _mm_xor_si128(_mm_cmpeq_epi16(top, zero), _mm_set1_epi32(-1));
    __m128i lead2 = _mm_or_si128(_mm_set1_epi16(0xC0), _mm_srli_epi16(u, 6));
    __m128i lead3 = _mm_or_si128(_mm_set1_epi16(0xE0), _mm_srli_epi16(u, 12));
    __m128i lead = _mm_blendv_epi8(_mm_blendv_epi8(u, lead2, ge80), lead3, ge800);
    __m128i mid =
        _mm_or_si128(cont, _mm_and_si128(_mm_blendv_epi8(u, _mm_srli_epi16(u, 6), ge800), six));
    __m128i last = _mm_or_si128(cont, _mm_and_si128(u, six));
    __m128i lo = _mm_or_si128(_mm_and_si128(lead, lowByte), _mm_slli_epi16(mid, 8));
    __m128i w0 = _mm_unpacklo_epi16(lo, last);
    __m128i w1 = _mm_unpackhi_epi16(lo, last);
    unsigned m80 = static_cast<unsigned>(_mm_movemask_epi8(ge80));
    unsigned m800 = static_cast<unsigned>(_mm_movemask_epi8(ge800));
    const PackBytes& e0 = pack[(m80 & 0x55) | (m800 & 0x55) << 1];
    const PackBytes& e1 = pack[(m80 >> 8 & 0x55) | (m800 >> 8 & 0x55) << 1];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(w0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e0.shuffle))));
    out += e0.length;
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_shuffle_epi8(w1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e1.shuffle))));
    out += e1.length;
    i += 8;
  }
  outRef = out;
  return i;
}

// Windows-31J in blocks of 64 bytes. A byte in the lead range (0x81-0x9F, 0xE0-0xFC) leads a
// pair unless it is the trail of the byte before; within a run of such bytes that starts a
// character, every other one is a lead. Bit arithmetic finds them for the whole block at once,
// so that the characters can be decoded without waiting for each other.
struct Cp932Block {
  uint64_t high;    // bytes 0x80 and up
  uint64_t leads;   // bytes that lead a pair
  uint64_t starts;  // bytes that start a character
};

__attribute__((target("avx2"))) inline uint32_t InRange32(__m256i v, char lo, char hi) {
  __m256i a = _mm256_cmpeq_epi8(_mm256_max_epu8(v, _mm256_set1_epi8(lo)), v);
  __m256i b = _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(hi)), v);
  return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(a, b)));
}

// All ones in the 16-bit lanes whose bit is set.
__attribute__((target("avx2"))) inline __m256i ExpandBits16(unsigned bits) {
  const __m256i lane = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                         8192, 16384, static_cast<short>(0x8000));
  return _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), lane),
                            lane);
}

// trail: in, whether byte 0 is the trail of the block before; out, the same for the next.
__attribute__((target("avx2"))) inline Cp932Block SplitCp932(const u8* p, uint64_t valid,
                                                             uint64_t& trail) {
  constexpr uint64_t kEven = 0x5555555555555555ull, kOdd = ~kEven;
  __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  Cp932Block blk;
  blk.high = (static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
              static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32) &
             valid;
  uint64_t range =
      (InRange32(lo, static_cast<char>(0x81), static_cast<char>(0x9F)) |
       InRange32(lo, static_cast<char>(0xE0), static_cast<char>(0xFC)) |
       static_cast<uint64_t>(InRange32(hi, static_cast<char>(0x81), static_cast<char>(0x9F)) |
                             InRange32(hi, static_cast<char>(0xE0), static_cast<char>(0xFC)))
           << 32) &
      valid;
  uint64_t candidates = range & ~trail;
  uint64_t runStarts = candidates & ~(candidates << 1);
  uint64_t oddRuns = (candidates + (runStarts & kEven)) & candidates;  // runs from odd bytes
  uint64_t evenRuns = candidates & ~oddRuns;
  blk.leads = (evenRuns & kEven) | (oddRuns & kOdd);
  uint64_t trails = blk.leads << 1 | trail;
  trail = blk.leads >> 63;
  blk.starts = ~trails & valid;
  return blk;
}

// Decodes (out != nullptr) or only checks Windows-31J with the block split. Returns false on
// a byte that does not decode; truncated (when not null) is set instead for a lead byte that
// ends the input.
__attribute__((target("avx2"))) bool Cp932Blocks(const u8* s, size_t n, char16_t*& outRef,
                                                 bool decode, bool* truncated, bool padded) {
  const Cp932Tables& t = Cp932();
  const CompressTable& ct = Compress();
  char16_t* out = outRef;
  uint64_t trail = 0;
  bool bad = false;
  alignas(32) u8 pad[128];
  alignas(32) char16_t scratch[80];
  for (size_t b = 0; b < n; b += 64) {
    const u8* p = s + b;
    size_t count = n - b < 64 ? n - b : 64;
    // The last block (and a full one that ends the input, whose last lead has no trail here)
    // from a zero-padded copy.
    bool last = b + 64 >= n;
    bool copied = last && !padded;
    if (copied) {
      std::memset(pad, 0, sizeof pad);
      std::memcpy(pad, p, count);
      p = pad;
    }
    uint64_t valid = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
    // A block that starts with the trail of a pair cut by its start is not plain ASCII, even
    // when that trail byte is below 0x80: the pair's unit is already out.
    const bool startsCharacter = trail == 0;
    Cp932Block blk = SplitCp932(p, valid, trail);
    if (blk.high == 0 && startsCharacter && !last) {
      if (decode) {
        const __m256i zero = _mm256_setzero_si256();
        for (int k = 0; k < 64; k += 16) {
          __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_cvtepu8_epi16(v));
        }
        (void)zero;
        out += 64;
      }
      continue;
    }
    // A lead byte that ends the input: its character is cut (checked after the others).
    bool cut = last && (blk.leads >> (count - 1) & 1);
    if (cut) blk.starts &= ~(uint64_t{1} << (count - 1));
    // Per 16 bytes: each byte's table index (a lead with its trail, else the byte alone),
    // the units gathered for all of them, and those of the bytes that start a character
    // packed to out.
    char16_t* to = copied ? scratch : out;
    for (int g = 0; g < 64 && g < static_cast<int>(count); g += 16) {
      if (((blk.high >> g) & 0xFFFF) == 0 && ((blk.starts >> g) & 0xFFFF) == 0xFFFF) {
        // Sixteen ASCII characters: the units are the bytes.
        if (decode) {
          _mm256_storeu_si256(
              reinterpret_cast<__m256i*>(to),
              _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g))));
          to += 16;
        }
        continue;
      }
      __m256i wv = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g)));
      __m256i wn =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + g + 1)));
      unsigned leadBits = static_cast<unsigned>(blk.leads >> g) & 0xFFFF;
      unsigned startBits = static_cast<unsigned>(blk.starts >> g) & 0xFFFF;
      __m256i lead16 = ExpandBits16(leadBits);
      __m256i index = _mm256_blendv_epi8(wv, _mm256_or_si256(_mm256_slli_epi16(wv, 8), wn), lead16);
      __m256i gLo = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.unit),
                                           _mm256_cvtepu16_epi32(_mm256_castsi256_si128(index)), 2);
      __m256i gHi =
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.unit),
                                 _mm256_cvtepu16_epi32(_mm256_extracti128_si256(index, 1)), 2);
      const __m256i low16 = _mm256_set1_epi32(0xFFFF);
      __m256i units = _mm256_permute4x64_epi64(
          _mm256_packus_epi32(_mm256_and_si256(gLo, low16), _mm256_and_si256(gHi, low16)), 0xD8);
      // A zero unit from anything but the byte 0x00 does not decode.
      __m256i zeroUnit = _mm256_cmpeq_epi16(units, _mm256_setzero_si256());
      __m256i zeroIndex = _mm256_cmpeq_epi16(index, _mm256_setzero_si256());
      __m256i wrong =
          _mm256_andnot_si256(zeroIndex, _mm256_and_si256(zeroUnit, ExpandBits16(startBits)));
      bad |= !_mm256_testz_si256(wrong, wrong);
      if (decode) to += PackUnits(units, startBits, ct, to);
    }
    if (decode && copied) {
      size_t made = static_cast<size_t>(to - scratch);
      std::memcpy(out, scratch, made * sizeof(char16_t));
      out += made;
    } else if (decode) {
      out = to;
    }
    if (cut) {
      if (truncated != nullptr && !bad) *truncated = true;
      return false;
    }
  }
  outRef = out;
  return !bad;
}

// Byte shuffles that keep, of eight [high, low] byte pairs, both bytes where the bit is set
// and the low one elsewhere.
std::unique_ptr<PackBytes[]> BuildPairBytes() {
  std::unique_ptr<PackBytes[]> t(new PackBytes[256]);
  for (unsigned mask = 0; mask < 256; ++mask) {
    PackBytes& e = t[mask];
    std::memset(e.shuffle, 0x80, 16);
    unsigned at = 0;
    for (unsigned k = 0; k < 8; ++k) {
      if (mask >> k & 1) e.shuffle[at++] = static_cast<uint8_t>(2 * k);
      e.shuffle[at++] = static_cast<uint8_t>(2 * k + 1);
    }
    e.length = static_cast<uint8_t>(at);
  }
  return t;
}

const PackBytes* PairBytesTable() {
  static const std::unique_ptr<PackBytes[]> table = BuildPairBytes();
  return table.get();
}

// Encodes to Windows-31J eight units a step (gathering their codes) while at least 16 are
// left; returns the units used, out advanced. bad is set for a unit without a code.
__attribute__((target("avx2"))) size_t EncodeCp932Blocks(const char16_t* s, size_t n, char*& outRef,
                                                         bool& bad) {
  const Cp932Tables& t = Cp932();
  const PackBytes* pack = PairBytesTable();
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i highByte = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  char* out = outRef;
  __m128i wrong = _mm_setzero_si128();
  size_t i = 0;
  while (i + 16 <= n) {
    __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    if (_mm_testz_si128(_mm_or_si128(u, v), notAscii)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(u, v));
      out += 16;
      i += 16;
      continue;
    }
    for (__m128i w : {u, v}) {
      __m256i codes32 = _mm256_and_si256(
          _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.enc), _mm256_cvtepu16_epi32(w), 2),
          low16);
      __m128i codes =
          _mm_packus_epi32(_mm256_castsi256_si128(codes32), _mm256_extracti128_si256(codes32, 1));
      // No code (0) for anything but U+0000.
      __m128i zero = _mm_setzero_si128();
      wrong = _mm_or_si128(
          wrong, _mm_andnot_si128(_mm_cmpeq_epi16(w, zero), _mm_cmpeq_epi16(codes, zero)));
      __m128i one = _mm_cmpeq_epi16(_mm_and_si128(codes, highByte), zero);
      unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(one, zero))) & 0xFF;
      __m128i swapped = _mm_or_si128(_mm_srli_epi16(codes, 8), _mm_slli_epi16(codes, 8));
      const PackBytes& e = pack[mask];
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(out),
          _mm_shuffle_epi8(swapped, _mm_loadu_si128(reinterpret_cast<const __m128i*>(e.shuffle))));
      out += e.length;
    }
    i += 16;
  }
  bad |= !_mm_testz_si128(wrong, wrong);
  outRef = out;
  return i;
}

// Bytes from s on (a unit boundary) in which no UTF-16 unit is a surrogate, 32 at a time.
__attribute__((target("avx2"))) size_t SkipNonSurrogates(const char* s, size_t n, bool bigEndian) {
  const __m256i top = _mm256_set1_epi8(static_cast<char>(0xF8));
  const __m256i surrogate = _mm256_set1_epi8(static_cast<char>(0xD8));
  const uint32_t highBytes = bigEndian ? 0x55555555u : 0xAAAAAAAAu;
  size_t i = 0;
  while (i + 32 <= n) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    uint32_t m = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, top), surrogate)));
    if ((m & highBytes) != 0) break;
    i += 32;
  }
  return i;
}
#endif

}  // namespace

namespace {

Scan ScanUtf8From(const u8* s, size_t i, size_t n) {
  while (i < n) {
    if (s[i] < 0x80) {
      i = SkipAscii(s, i, n);
      continue;
    }
    int len = SequenceLength(s, i, n);
    if (len <= 0) return {len < 0 ? Scan::Truncated : Scan::Invalid, i};
    i += static_cast<size_t>(len);
  }
  return {Scan::Ok, n};
}

}  // namespace

Scan ScanUtf8(const char* cs, size_t n) {
  auto s = reinterpret_cast<const u8*>(cs);
  size_t i = 0;
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2() && n >= 32) {
    bool ok = false;
    size_t covered = ValidateUtf8Avx2(s, n, ok);
    // An error somewhere: the scalar scan finds exactly where.
    if (!ok) return ScanUtf8From(s, 0, n);
    // Resume at the start of the character that the covered bytes may have cut.
    i = covered;
    while (i > 0 && covered - i < 3 && IsCont(s[i - 1])) --i;
    if (i > 0 && s[i - 1] >= 0xC0) --i;
  }
#endif
  return ScanUtf8From(s, i, n);
}

Scan ScanCp932(const char* cs, size_t n) {
  const Cp932Tables& t = Cp932();
  auto s = reinterpret_cast<const u8*>(cs);
  // A quick pass that only learns whether anything is wrong...
  size_t i = 0;
  bool bad = false;
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2()) {
    bool truncated = false;
    char16_t* none = nullptr;
    if (Cp932Blocks(s, n, none, false, &truncated, false)) return {Scan::Ok, n};
    if (truncated) return {Scan::Truncated, n - 1};
    i = n;
    bad = true;
  }
#endif
  while (i < n) {
    if (s[i] < 0x80) {
      i = SkipAscii(s, i, n);
      continue;
    }
    for (; i + 1 < n && s[i] >= 0x80;) {
      u8 c = s[i];
      bool lead = t.kind[c] == Cp932Tables::kLead;
      bad |= t.kind[c] == Cp932Tables::kBad || (lead && t.pair[c << 8 | s[i + 1]] == 0);
      i += 1 + lead;
    }
    if (i + 1 == n && s[i] >= 0x80) {
      // A lead byte at the end: the next buffer may hold its trail byte.
      if (!bad && t.kind[s[i]] == Cp932Tables::kLead) return {Scan::Truncated, i};
      bad |= t.kind[s[i]] != Cp932Tables::kSingle;
      ++i;
    }
    if (bad) break;
  }
  if (!bad) return {Scan::Ok, n};
  // ...and, rarely, a careful one that finds where.
  i = 0;
  while (i < n) {
    u8 c = s[i];
    if (t.kind[c] == Cp932Tables::kSingle) {
      ++i;
    } else if (t.kind[c] == Cp932Tables::kLead) {
      if (i + 1 >= n) return {Scan::Truncated, i};
      if (t.pair[c << 8 | s[i + 1]] == 0) return {Scan::Invalid, i};
      i += 2;
    } else {
      return {Scan::Invalid, i};
    }
  }
  return {Scan::Ok, n};
}

Scan ScanUtf16(const char* s, size_t n, bool bigEndian) {
  size_t i = 0;
#ifdef QUINDAREL_X86_SIMD
  const bool vector = HasAvx2();
#endif
  while (i + 2 <= n) {
#ifdef QUINDAREL_X86_SIMD
    if (vector) {
      i += SkipNonSurrogates(s + i, n - i, bigEndian);
      if (i + 2 > n) break;
    }
#endif
    char16_t u = Load16(s + i, bigEndian);
    if (IsHigh(u)) {
      if (i + 4 > n) return {Scan::Truncated, i};
      if (!IsLow(Load16(s + i + 2, bigEndian))) return {Scan::Invalid, i};
      i += 4;
    } else if (IsLow(u)) {
      return {Scan::Invalid, i};
    } else {
      i += 2;
    }
  }
  return i == n ? Scan{Scan::Ok, n} : Scan{Scan::Truncated, i};
}

ptrdiff_t DecodeUtf8(const char* cs, size_t n, char16_t* out) {
  if (ScanUtf8(cs, n).status != Scan::Ok) return -1;
  return static_cast<ptrdiff_t>(DecodeValidUtf8(cs, n, out));
}

size_t DecodeValidUtf8(const char* cs, size_t n, char16_t* out) {
  auto s = reinterpret_cast<const u8*>(cs);
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2()) return DecodeGather(s, n, out, false);
#endif
  char16_t* const start = out;
  size_t i = 0;
  while (i < n) {
    u8 c = s[i];
    if (c < 0x80) {
      i = WidenAscii(s, i, n, out);
      continue;
    }
    // Lengths by lead byte; whatever the continuation bytes hold, nothing past n is read.
    if (c >= 0xF0 && i + 3 < n) {
      uint32_t cp = static_cast<uint32_t>((c & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 |
                                          (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F));
      cp = (cp - 0x10000) & 0xFFFFF;
      *out++ = static_cast<char16_t>(0xD800 | cp >> 10);
      *out++ = static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
      i += 4;
    } else if (c >= 0xE0 && i + 2 < n) {
      *out++ = static_cast<char16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
      i += 3;
    } else if (c >= 0xC0 && i + 1 < n) {
      *out++ = static_cast<char16_t>((c & 0x1F) << 6 | (s[i + 1] & 0x3F));
      i += 2;
    } else {
      *out++ = u'\uFFFD';
      ++i;
    }
  }
  return static_cast<size_t>(out - start);
}

size_t DecodeValidUtf8Padded(const char* cs, size_t n, char16_t* out) {
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2()) return DecodeGather(reinterpret_cast<const u8*>(cs), n, out, true);
#endif
  return DecodeValidUtf8(cs, n, out);
}

ptrdiff_t DecodeCp932(const char* cs, size_t n, char16_t* out) {
  const Cp932Tables& t = Cp932();
  auto s = reinterpret_cast<const u8*>(cs);
  char16_t* const start = out;
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2()) {
    if (!Cp932Blocks(s, n, out, true, nullptr, false)) return -1;
    return out - start;
  }
#endif
  size_t i = 0;
  bool bad = false;
  while (i < n) {
    if (s[i] < 0x80) {
      i = WidenAscii(s, i, n, out);
      continue;
    }
    // One or two bytes a character without branches on which; an error only sets a flag.
    for (; i + 1 < n && s[i] >= 0x80;) {
      u8 c = s[i];
      bool lead = t.kind[c] == Cp932Tables::kLead;
      char16_t u = lead ? t.pair[c << 8 | s[i + 1]] : t.single[c];
      bad |= t.kind[c] == Cp932Tables::kBad || (lead && u == 0);
      *out++ = u;
      i += 1 + lead;
    }
    if (i + 1 == n && s[i] >= 0x80) {
      if (t.kind[s[i]] != Cp932Tables::kSingle) return -1;
      *out++ = t.single[s[i]];
      ++i;
    }
  }
  if (bad) return -1;
  return out - start;
}

ptrdiff_t DecodeCp932Padded(const char* cs, size_t n, char16_t* out) {
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2()) {
    char16_t* const start = out;
    if (!Cp932Blocks(reinterpret_cast<const u8*>(cs), n, out, true, nullptr, true)) return -1;
    return out - start;
  }
#endif
  return DecodeCp932(cs, n, out);
}

ptrdiff_t DecodeUtf16(const char* s, size_t n, bool bigEndian, char16_t* out) {
  if (n % 2 != 0) return -1;
  if (n == 0) return 0;
  size_t units = n / 2;
  if (!bigEndian && std::endian::native == std::endian::little) {
    std::memcpy(out, s, n);
  } else {
    for (size_t k = 0; k < units; ++k) out[k] = Load16(s + 2 * k, bigEndian);
  }
  size_t k = 0;
#ifdef QUINDAREL_X86_SIMD
  // Most text holds no surrogate at all: skip it a block at a time.
  if (HasAvx2()) k = SkipNonSurrogates(s, n, bigEndian) / 2;
#endif
  for (; k < units; ++k) {
    char16_t u = out[k];
    if ((u & 0xF800) != 0xD800) continue;
    if (!IsHigh(u) || k + 1 >= units || !IsLow(out[k + 1])) return -1;
    ++k;
  }
  return static_cast<ptrdiff_t>(units);
}

ptrdiff_t EncodeUtf8(std::u16string_view text, char* out) {
  const char16_t* s = text.data();
  const size_t n = text.size();
  char* const start = out;
  size_t i = 0;
#ifdef QUINDAREL_X86_SIMD
  const bool vector = HasAvx2();
#endif
  while (i < n) {
#ifdef QUINDAREL_X86_SIMD
    if (vector && i + 16 <= n) {
      size_t used = EncodeUtf8Blocks(s + i, n - i, out);
      i += used;
      if (i >= n) break;
      // A surrogate ahead: the plain loop takes the next unit, then the blocks go on.
    }
    if (vector && i + 16 > n) {
      // The last few units from a zero-padded copy; each zero adds one byte at the end.
      alignas(16) char16_t tail[24] = {};
      alignas(16) char bytes[80];
      size_t rest = n - i;
      std::memcpy(tail, s + i, rest * sizeof(char16_t));
      char* b = bytes;
      size_t done = EncodeUtf8Blocks(tail, 24, b);
      if (done >= rest) {
        size_t length = static_cast<size_t>(b - bytes) - (done - rest);
        std::memcpy(out, bytes, length);
        out += length;
        break;
      }
    }
#endif
    char16_t u = s[i];
    if (u < 0x80) {
      i = NarrowAscii(s, i, n, out);
      continue;
    }
    if (u < 0x800) {
      *out++ = static_cast<char>(0xC0 | u >> 6);
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
      ++i;
    } else if ((u & 0xF800) != 0xD800) {
      *out++ = static_cast<char>(0xE0 | u >> 12);
      *out++ = static_cast<char>(0x80 | (u >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
      ++i;
    } else {
      if (!IsHigh(u) || i + 1 >= n || !IsLow(s[i + 1])) return -static_cast<ptrdiff_t>(i + 1);
      uint32_t cp = 0x10000 + (static_cast<uint32_t>(u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      *out++ = static_cast<char>(0xF0 | cp >> 18);
      *out++ = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      *out++ = static_cast<char>(0x80 | (cp & 0x3F));
      i += 2;
    }
  }
  return out - start;
}

size_t EncodeUtf8Replacing(std::u16string_view text, char* out) {
  char* const start = out;
  while (!text.empty()) {
    const ptrdiff_t n = EncodeUtf8(text, out);
    if (n >= 0) {
      out += n;
      break;
    }
    const auto bad = static_cast<size_t>(-n - 1);
    out += EncodeUtf8(text.substr(0, bad), out);
    std::memcpy(out, "\xEF\xBF\xBD", 3);
    out += 3;
    text.remove_prefix(bad + 1);
  }
  return static_cast<size_t>(out - start);
}

ptrdiff_t EncodeCp932(std::u16string_view text, char* out) {
  const Cp932Tables& t = Cp932();
  const char16_t* s = text.data();
  const size_t n = text.size();
  char* const start = out;
  size_t i = 0;
  bool bad = false;
#ifdef QUINDAREL_X86_SIMD
  if (HasAvx2()) {
    if (n >= 16) i = EncodeCp932Blocks(s, n, out, bad);
  }
#endif
  while (i < n) {
    if (s[i] < 0x80) {
      i = NarrowAscii(s, i, n, out);
      continue;
    }
    // Without branches on the length: both bytes are written, the second one is overwritten
    // when the code has one byte only (room for two a unit is there anyway).
    for (; i < n && s[i] >= 0x80; ++i) {
      uint16_t code = t.enc[s[i]];
      bad |= code == 0;
      bool two = code >= 0x100;
      out[0] = static_cast<char>(two ? code >> 8 : code);
      out[1] = static_cast<char>(code & 0xFF);
      out += 1 + two;
    }
  }
  if (bad) {
    for (size_t k = 0; k < n; ++k)
      if (s[k] >= 0x80 && t.enc[s[k]] == 0) return -static_cast<ptrdiff_t>(k + 1);
  }
  return out - start;
}

ptrdiff_t EncodeUtf16(std::u16string_view text, bool bigEndian, char* out) {
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t u = text[i];
    if ((u & 0xF800) != 0xD800) continue;
    if (!IsHigh(u) || i + 1 >= n || !IsLow(text[i + 1])) return -static_cast<ptrdiff_t>(i + 1);
    ++i;
  }
  if (n == 0) return 0;
  if (!bigEndian && std::endian::native == std::endian::little) {
    std::memcpy(out, text.data(), 2 * n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      char16_t u = text[i];
      u8 hi = static_cast<u8>(u >> 8), lo = static_cast<u8>(u & 0xFF);
      out[2 * i] = static_cast<char>(bigEndian ? hi : lo);
      out[2 * i + 1] = static_cast<char>(bigEndian ? lo : hi);
    }
  }
  return static_cast<ptrdiff_t>(2 * n);
}

void UseVectorPaths(bool use) {
#ifdef QUINDAREL_X86_SIMD
  vectorPaths = use;
#else
  (void)use;
#endif
}

}  // namespace quindarel::codec
