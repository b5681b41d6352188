#include "codec/avx512.h"

#include <cstdint>

#include "codec/utf8_check.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUINDAREL_AVX512 1
#ifdef __clang__
#define _Bool bool  // the C library's header spells its C type, which clang's C++ lacks
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#include <immintrin.h>
#endif

namespace quindarel::codec::avx512 {

#ifdef QUINDAREL_AVX512
namespace {

#define QUINDAREL_WIDE __attribute__((target("avx512f,avx512bw,avx512vbmi")))

QUINDAREL_WIDE inline __m512i Table16(const std::uint8_t (&t)[16]) {
  // (The zeroing form: the plain one leaves GCC's header warning of an unset value.)
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// Lane j of the result: the byte k before lane j of `in`, from `before` below k.
struct Back {
  std::uint8_t by[3][64];
};

constexpr Back MakeBack() {
  Back b{};
  for (unsigned k = 1; k <= 3; ++k) {
    for (unsigned j = 0; j < 64; ++j) b.by[k - 1][j] = static_cast<std::uint8_t>(64 - k + j);
  }
  return b;
}

alignas(64) constexpr Back kBack = MakeBack();

inline bool IsCont(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

QUINDAREL_WIDE std::size_t ValidateUtf8(const char* cs, std::size_t n, bool& ok) {
  using namespace utf8check;
  auto s = reinterpret_cast<const unsigned char*>(cs);
  const __m512i byte1High = Table16(kByte1High);
  const __m512i byte1Low = Table16(kByte1Low);
  const __m512i byte2High = Table16(kByte2High);
  const __m512i back1 = _mm512_loadu_si512(kBack.by[0]), back2 = _mm512_loadu_si512(kBack.by[1]),
                back3 = _mm512_loadu_si512(kBack.by[2]);
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i third = _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m512i fourth = _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m512i high = _mm512_set1_epi8(static_cast<char>(0x80));
  // The last three bytes of a block start a sequence that the next block must finish.
  const __m512i lastLeads =
      _mm512_set_epi64(static_cast<long long>(0xBFDFEFFF'FFFFFFFFull), -1, -1, -1, -1, -1, -1, -1);
  __m512i prev = _mm512_setzero_si512();
  __m512i error = _mm512_setzero_si512();
  __m512i incomplete = _mm512_setzero_si512();
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m512i in = _mm512_loadu_si512(s + i);
    if (_mm512_movepi8_mask(in) == 0) {
      error = _mm512_or_si512(error, incomplete);
      incomplete = _mm512_setzero_si512();
      prev = in;
      continue;
    }
    const __m512i prev1 = _mm512_permutex2var_epi8(prev, back1, in);
    const __m512i prev2 = _mm512_permutex2var_epi8(prev, back2, in);
    const __m512i prev3 = _mm512_permutex2var_epi8(prev, back3, in);
    const __m512i b1h =
        _mm512_shuffle_epi8(byte1High, _mm512_and_si512(_mm512_srli_epi16(prev1, 4), nibble));
    const __m512i b1l = _mm512_shuffle_epi8(byte1Low, _mm512_and_si512(prev1, nibble));
    const __m512i b2h =
        _mm512_shuffle_epi8(byte2High, _mm512_and_si512(_mm512_srli_epi16(in, 4), nibble));
    const __m512i special = _mm512_and_si512(_mm512_and_si512(b1h, b1l), b2h);
    const __m512i must23 =
        _mm512_or_si512(_mm512_subs_epu8(prev2, third), _mm512_subs_epu8(prev3, fourth));
    error = _mm512_or_si512(error, _mm512_xor_si512(_mm512_and_si512(must23, high), special));
    incomplete = _mm512_subs_epu8(in, lastLeads);
    prev = in;
  }
  ok = _mm512_test_epi8_mask(error, error) == 0;
  // A character cut by the end of the blocks is not an error here: back to its start.
  std::size_t at = i;
  while (at > 0 && i - at < 3 && IsCont(s[at - 1])) --at;
  if (at > 0 && s[at - 1] >= 0xC0) --at;
  return at;
}

#undef QUINDAREL_WIDE
#endif

bool Available() {
#ifdef QUINDAREL_AVX512
  // The C library's probe, made once at its start: a feature is active only where the
  // processor has it and the system has turned its state on (XCR0's mask and 512-bit register
  // bits for these), so that nothing here asks the processor again.
  static const bool has = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
                          CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) &&
                          CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT) &&
                          CPU_FEATURE_ACTIVE(POPCNT);
  return has;
#else
  return false;
#endif
}

#ifndef QUINDAREL_AVX512
std::size_t ValidateUtf8(const char*, std::size_t, bool& ok) {
  ok = true;
  return 0;
}
#endif

}  // namespace quindarel::codec::avx512
