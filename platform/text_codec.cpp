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
  size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      i = SkipAscii(s, i, n);
      continue;
    }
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
  while (i + 2 <= n) {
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
  size_t i = 0;
  while (i < n) {
    u8 c = s[i];
    if (c < 0x80) {
      i = WidenAscii(s, i, n, out);
      continue;
    }
    if (t.kind[c] == Cp932Tables::kSingle) {
      *out++ = t.single[c];
      ++i;
    } else if (t.kind[c] == Cp932Tables::kLead && i + 1 < n) {
      char16_t u = t.pair[c << 8 | s[i + 1]];
      if (u == 0) return -1;
      *out++ = u;
      i += 2;
    } else {
      return -1;
    }
  }
  return out - start;
}

ptrdiff_t DecodeUtf16(const char* s, size_t n, bool bigEndian, char16_t* out) {
  if (n % 2 != 0) return -1;
  size_t units = n / 2;
  if (!bigEndian && std::endian::native == std::endian::little) {
    std::memcpy(out, s, n);
  } else {
    for (size_t k = 0; k < units; ++k) out[k] = Load16(s + 2 * k, bigEndian);
  }
  for (size_t k = 0; k < units; ++k) {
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
  while (i < n) {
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

ptrdiff_t EncodeCp932(std::u16string_view text, char* out) {
  const Cp932Tables& t = Cp932();
  const char16_t* s = text.data();
  const size_t n = text.size();
  char* const start = out;
  size_t i = 0;
  while (i < n) {
    char16_t u = s[i];
    if (u < 0x80) {
      i = NarrowAscii(s, i, n, out);
      continue;
    }
    uint16_t code = t.enc[u];
    if (code == 0 && u != 0) return -static_cast<ptrdiff_t>(i + 1);
    if (code >= 0x100) *out++ = static_cast<char>(code >> 8);
    *out++ = static_cast<char>(code & 0xFF);
    ++i;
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
