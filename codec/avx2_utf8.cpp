#include <cstdint>
#include <cstring>

#include "codec/avx2.h"
#include "codec/avx2_pack.h"
#include "codec/utf8_check.h"

#ifdef QUINDAREL_AVX2
#ifdef __clang__
#define _Bool bool  // the C library's header spells its C type, which clang's C++ lacks
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif

namespace quindarel::codec::avx2 {

#ifdef QUINDAREL_AVX2
namespace {

using u8 = unsigned char;

inline bool IsCont(u8 c) { return (c & 0xC0) == 0x80; }

__attribute__((target("avx2"))) inline __m256i Table16(const std::uint8_t (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// One character of valid UTF-8 at s (at least one byte before end); for other bytes a
// U+FFFD, never reading at or past end. Returns the bytes used.
inline std::size_t DecodeOneChar(const u8* s, const u8* end, char16_t*& out) {
  const u8 c = s[0];
  const auto left = static_cast<std::size_t>(end - s);
  if (c < 0x80) {
    *out++ = c;
    return 1;
  }
  if (c >= 0xF0 && left >= 4) {
    std::uint32_t cp = static_cast<std::uint32_t>((c & 0x07) << 18 | (s[1] & 0x3F) << 12 |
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

// The units of 16 bytes, one per byte: its payload, and for a continuation also those of the
// one or two bytes before, already masked to the bytes that take part.
__attribute__((target("avx2"))) inline __m256i Units16(__m128i pay, __m128i mid, __m128i lead) {
  return _mm256_or_si256(_mm256_cvtepu8_epi16(pay),
                         _mm256_or_si256(_mm256_slli_epi16(_mm256_cvtepu8_epi16(mid), 6),
                                         _mm256_slli_epi16(_mm256_cvtepu8_epi16(lead), 12)));
}

}  // namespace

bool Available() {
  // The C library's own probe, made once at its start; asking the processor again (cpuid)
  // costs a trap to the hypervisor per question on a virtual machine.
  static const bool has = CPU_FEATURE_ACTIVE(AVX2);
  return has;
}

__attribute__((target("avx2"))) std::size_t ValidateUtf8(const char* cs, std::size_t n, bool& ok) {
  using namespace utf8check;
  auto s = reinterpret_cast<const u8*>(cs);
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
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_movemask_epi8(in) == 0) {
      error = _mm256_or_si256(error, incomplete);
      incomplete = _mm256_setzero_si256();
      prev = in;
      continue;
    }
    const __m256i joined = _mm256_permute2x128_si256(prev, in, 0x21);
    const __m256i prev1 = _mm256_alignr_epi8(in, joined, 15);
    const __m256i prev2 = _mm256_alignr_epi8(in, joined, 14);
    const __m256i prev3 = _mm256_alignr_epi8(in, joined, 13);
    const __m256i b1h =
        _mm256_shuffle_epi8(byte1High, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble));
    const __m256i b1l = _mm256_shuffle_epi8(byte1Low, _mm256_and_si256(prev1, nibble));
    const __m256i b2h =
        _mm256_shuffle_epi8(byte2High, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(b1h, b1l), b2h);
    const __m256i must23 =
        _mm256_or_si256(_mm256_subs_epu8(prev2, third), _mm256_subs_epu8(prev3, fourth));
    error = _mm256_or_si256(error, _mm256_xor_si256(_mm256_and_si256(must23, high), special));
    incomplete = _mm256_subs_epu8(in, lastLeads);
    prev = in;
  }
  ok = _mm256_testz_si256(error, error) != 0;
  // A character cut by the end of the blocks is not an error here: back to its start.
  return utf8check::WholeCharactersIn(s, i);
}

__attribute__((target("avx2"))) Progress DecodeValidUtf8(const char* cs, std::size_t n,
                                                         std::size_t readable,
                                                         char16_t* const start) {
  auto s = reinterpret_cast<const u8*>(cs);
  const CompressTable& ct = Compress();
  // Payload bits by high nibble: ASCII 7, continuation 6, leads of two and three bytes 5 and 4.
  const __m256i payloadMasks =
      _mm256_setr_epi8(0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1F,
                       0x1F, 0x0F, 0x07, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x3F, 0x3F,
                       0x3F, 0x3F, 0x1F, 0x1F, 0x0F, 0x07);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i contLimit = _mm256_set1_epi8(-64);
  const __m256i fourLead = _mm256_set1_epi8(static_cast<char>(0xF0));
  // With the padding the last, partial block is decoded too; without it a block is only
  // taken with its next byte and room for the units its packing writes past the result.
  const bool whole = readable >= n + 64;
  char16_t* out = start;
  __m256i prevPay = _mm256_setzero_si256();
  __m256i prevCont = _mm256_setzero_si256();
  std::size_t b = 0;
  // Whether b is where a character starts, as the one-at-a-time path leaves it: then nothing
  // before b is still to be decoded, even when s[b] is a stray continuation byte.
  bool boundary = true;
  while (b < n && (whole || b + 64 <= n)) {
    const std::size_t valid = n - b < 32 ? n - b : 32;
    const bool last = b + 32 >= n;
    const u8* p = s + b;
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const std::uint32_t mask = valid == 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << valid) - 1;
    const auto four = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(in, fourLead), fourLead)));
    if ((four & mask) != 0) {
      // Four-byte characters (or bytes that lead nothing): one character at a time from the
      // start of the one that holds byte b, to the end of this block.
      std::size_t q = b;
      for (int back = 0; !boundary && back < 3 && q > 0 && IsCont(s[q]); ++back) --q;
      const std::size_t stop = b + valid;
      while (q < stop) q += DecodeOneChar(s + q, s + n, out);
      b = q;
      prevPay = prevCont = _mm256_setzero_si256();
      boundary = true;
      continue;
    }
    boundary = false;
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
    const __m256i pay = _mm256_and_si256(
        in, _mm256_shuffle_epi8(payloadMasks, _mm256_and_si256(_mm256_srli_epi16(in, 4), nibble)));
    const __m256i cont = _mm256_cmpgt_epi8(contLimit, in);
    const __m256i joinedPay = _mm256_permute2x128_si256(prevPay, pay, 0x21);
    const __m256i joinedCont = _mm256_permute2x128_si256(prevCont, cont, 0x21);
    const __m256i pay1 = _mm256_alignr_epi8(pay, joinedPay, 15);
    const __m256i pay2 = _mm256_alignr_epi8(pay, joinedPay, 14);
    const __m256i cont1 = _mm256_alignr_epi8(cont, joinedCont, 15);
    const __m256i mid = _mm256_and_si256(pay1, cont);
    const __m256i lead = _mm256_and_si256(pay2, _mm256_and_si256(cont, cont1));
    // Bit k: byte k ends a character (the byte after it is no continuation).
    const std::uint32_t notCont = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(cont));
    const std::uint32_t next = (p[32] & 0xC0) != 0x80;
    std::uint32_t ends = notCont >> 1 | next << 31;
    // The bytes end with a character; nothing past them counts.
    if (last) ends = (ends & (mask >> 1)) | (std::uint32_t{1} << (valid - 1));
    std::size_t made = PackUnits(Units16(_mm256_castsi256_si128(pay), _mm256_castsi256_si128(mid),
                                         _mm256_castsi256_si128(lead)),
                                 ends & 0xFFFF, ct, out);
    made += PackUnits(Units16(_mm256_extracti128_si256(pay, 1), _mm256_extracti128_si256(mid, 1),
                              _mm256_extracti128_si256(lead, 1)),
                      ends >> 16, ct, out + made);
    out += made;
    prevPay = pay;
    prevCont = cont;
    b += 32;
  }
  if (b >= n) {
    const auto units = static_cast<std::size_t>(out - start);
    return {n, units < n ? units : n};
  }
  // A character that the last block began is left to the caller, from its start.
  for (int back = 0; !boundary && back < 3 && b > 0 && IsCont(s[b]); ++back) --b;
  return {b, static_cast<std::size_t>(out - start)};
}

__attribute__((target("avx2"))) std::size_t EncodeUtf8(const char16_t* s, std::size_t n,
                                                       char*& outRef) {
  const PackBytes* pack = Utf8Bytes();
  char* out = outRef;
  const __m128i zero = _mm_setzero_si128();
  const __m128i notAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i notTwo = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i six = _mm_set1_epi16(0x3F);
  const __m128i cont = _mm_set1_epi16(0x80);
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  std::size_t i = 0;
  while (i + 16 <= n) {
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 8));
    if (NarrowAscii16(u, v, out)) {
      out += 16;
      i += 16;
      continue;
    }
    const __m128i top = _mm_and_si128(u, notTwo);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(top, surrogate)) != 0) break;
    const __m128i ge80 =
        _mm_xor_si128(_mm_cmpeq_epi16(_mm_and_si128(u, notAscii), zero), _mm_set1_epi32(-1));
    const __m128i ge800 = _mm_xor_si128(_mm_cmpeq_epi16(top, zero), _mm_set1_epi32(-1));
    const __m128i lead2 = _mm_or_si128(_mm_set1_epi16(0xC0), _mm_srli_epi16(u, 6));
    const __m128i lead3 = _mm_or_si128(_mm_set1_epi16(0xE0), _mm_srli_epi16(u, 12));
    const __m128i lead = _mm_blendv_epi8(_mm_blendv_epi8(u, lead2, ge80), lead3, ge800);
    const __m128i mid =
        _mm_or_si128(cont, _mm_and_si128(_mm_blendv_epi8(u, _mm_srli_epi16(u, 6), ge800), six));
    const __m128i last = _mm_or_si128(cont, _mm_and_si128(u, six));
    const __m128i lo = _mm_or_si128(_mm_and_si128(lead, lowByte), _mm_slli_epi16(mid, 8));
    const __m128i w0 = _mm_unpacklo_epi16(lo, last);
    const __m128i w1 = _mm_unpackhi_epi16(lo, last);
    const auto m80 = static_cast<unsigned>(_mm_movemask_epi8(ge80));
    const auto m800 = static_cast<unsigned>(_mm_movemask_epi8(ge800));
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

#else

bool Available() { return false; }
std::size_t ValidateUtf8(const char*, std::size_t, bool& ok) {
  ok = true;
  return 0;
}
Progress DecodeValidUtf8(const char*, std::size_t, std::size_t, char16_t*) { return {0, 0}; }
std::size_t EncodeUtf8(const char16_t*, std::size_t, char*&) { return 0; }

#endif

}  // namespace quindarel::codec::avx2
