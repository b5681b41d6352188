/*
 * Measures, widens to UTF-16 or narrows from it a leading run of ASCII, a whole vector block at a
 * time. Each function stops before the first block that is partial or holds anything else, so its
 * count may fall short of the run: 40 ASCII bytes give 32 from the 32-byte loop.
 */
#include <bit>
#include <cstdint>

#include "codec/avx2.h"
#include "codec/avx2_pack.h"

namespace quindarel::codec::avx2 {

#ifdef QUINDAREL_AVX2

__attribute__((target("avx2"))) std::size_t AsciiBytes(const char* s, std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (_mm256_movemask_epi8(v) != 0) break;
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t WidenAscii(const char* s, std::size_t n,
                                                       char16_t* out) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    if (_mm_movemask_epi8(v) != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu8_epi16(v));
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t NarrowAscii(const char16_t* s, std::size_t n,
                                                        char* out) {
  // A unit with any of these bits set is 0x80 or more.
  const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    if (!_mm256_testz_si256(v, high)) break;
    // The saturating pack changes nothing here, since each unit is below 0x80.
    const __m128i packed =
        _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  return i;
}

#else

// Zero tells the caller that nothing was done.
std::size_t AsciiBytes(const char*, std::size_t) { return 0; }
std::size_t WidenAscii(const char*, std::size_t, char16_t*) { return 0; }
std::size_t NarrowAscii(const char16_t*, std::size_t, char*) { return 0; }

#endif

}  // namespace quindarel::codec::avx2
